#include "flamelux2/simulator/compile_programs.h"

#include <SDL2/SDL.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/simulator/simulator_run.h"
#include "flamelux2/simulator/shader_sources.h"
#include "flamelux2/simulator/worker_contexts.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "gl/gl.h"
#include "qio/context.h"
#include "qts/context.h"
#include "qts/runtime.h"

namespace flamelux_simulator {

namespace {

// What the driver's vendor string said, read the first time a compile error
// is reported.
bool g_vendor_tested = false;
bool g_vendor_is_nvidia = false;

// Defines added to the device's while `program_variant` builds one row.
std::string g_variant_defines;

enum class Pending_State { Compiling = 0, Linking = 1 };

struct Pending_Program {
  Program_Type type = Program_Type::Invalid;
  Pending_State state = Pending_State::Compiling;
  std::array<Shader_Compile_Result, 2> shaders;  // compute or vertex; fragment or none
  GLuint program = 0;
};

void delete_stages(Pending_Program& p) {
  for (Shader_Compile_Result& s : p.shaders) {
    if (s.shader == 0) continue;
    if (p.state == Pending_State::Linking) gl::api.DetachShader(p.program, s.shader);
    gl::api.DeleteShader(s.shader);
    s = {};
  }
  if (p.program != 0) gl::api.DeleteProgram(p.program);
  p.program = 0;
}

// Signed integer with an optional 0x, 0o, 0b or 0d prefix; a text that is
// not wholly a number gives the value of its leading digits, 0 without any.
int64_t parse_line_number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0') {
    switch (s[1]) {
      case 'x': case 'X': base = 16; break;
      case 'o': case 'O': base = 8; break;
      case 'b': case 'B': base = 2; break;
      case 'd': case 'D': base = 10; break;
      default: break;
    }
    if (std::string_view("xXoObBdD").find(s[1]) != std::string_view::npos) s.remove_prefix(2);
  }
  int64_t value = 0;
  for (char c : s) {
    int digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    if (digit >= base) break;
    value = value * base + digit;
  }
  return negative ? -value : value;
}

void set_row_result(Program& row, GLuint handle, Uniform_Map uniforms) {
  std::visit(
      [&](auto& r) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(r)>, std::monostate>) {
          r.handle = handle;
          r.uniforms = std::move(uniforms);
        }
      },
      row);
}

// Submits the stages of one compute or raster row; false (with the row's
// objects deleted) when a stage fails to preprocess.
bool submit(const Program& row, Program_Type type, std::string_view defines, Pending_Program& out) {
  out = {};
  out.type = type;
  bool ok = false;
  out.program = gl::api.CreateProgram();
  if (const auto* c = std::get_if<Program_Compute>(&row)) {
    out.shaders[0] = shader_compile_file(GL_COMPUTE_SHADER, c->filename_compute,
                                         std::span(c->consts.data(), size_t(c->consts_cnt)), defines);
    ok = out.shaders[0].ok;
  } else if (const auto* r = std::get_if<Program_Raster>(&row)) {
    const std::span consts(r->consts.data(), size_t(r->consts_cnt));
    out.shaders[0] = shader_compile_file(GL_VERTEX_SHADER, r->filename_vertex, consts, defines);
    ok = out.shaders[0].ok;
    if (ok) {
      out.shaders[1] = shader_compile_file(GL_FRAGMENT_SHADER, r->filename_fragment, consts, defines);
      ok = out.shaders[1].ok;
    }
  }
  if (!ok) delete_stages(out);
  return ok;
}

bool stages_complete(const Pending_Program& p) {
  for (const Shader_Compile_Result& s : p.shaders) {
    if (s.shader == 0) continue;
    GLint done = 0;
    gl::api.GetShaderiv(s.shader, GL_COMPLETION_STATUS_ARB, &done);
    if (done == 0) return false;
  }
  return true;
}

}  // namespace

void compile_programs_noop() {}

bool detect_parallel_compile() {
  GLint count = 0;
  gl::api.GetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const auto* name = reinterpret_cast<const char*>(gl::api.GetStringi(GL_EXTENSIONS, GLuint(i)));
    if (name == nullptr || std::string_view(name) != "GL_ARB_parallel_shader_compile") continue;
    auto max_threads =
        reinterpret_cast<PFNGLMAXSHADERCOMPILERTHREADSARBPROC>(SDL_GL_GetProcAddress("glMaxShaderCompilerThreadsARB"));
    if (max_threads == nullptr) return false;
    max_threads(0xFFFFFFFFu);  // the implementation chooses the thread count
    return true;
  }
  return false;
}

bool is_cpu_rasteriser(std::string_view renderer) {
  for (std::string_view name : {"llvmpipe", "softpipe", "SWR"})
    if (renderer.find(name) != std::string_view::npos) return true;
  return false;
}

std::string device_defines(std::string_view renderer) {
  return is_cpu_rasteriser(renderer) ? "#define CPU_RASTERISER 1\n" : "";
}

namespace {

// One stage preprocessed, with the text the driver is given: the defines go
// after the version line (nothing but comments may come before it),
// followed by a #line that gives the next line its own number, so the
// driver's messages name the lines of the text kept for the error listing.
struct Prepared_Stage {
  Shader_Compile_Result result;  // filename, source and local size; shader 0
  uint32_t kind = 0;
  std::string submitted;  // empty: `result.source` as it is
};

std::optional<Prepared_Stage> prepare_stage(uint32_t kind, std::string_view filename, std::span<const int64_t> consts,
                                            std::string_view defines) {
  Prepared_Stage stage;
  stage.kind = kind;
  Included_Set included;
  included.reserve(64);
  std::optional<std::string> text = shader_preprocess(filename, consts, included, stage.result.local_size);
  if (!text) return std::nullopt;
  if (!defines.empty()) {
    const size_t version = text->find("#version");
    const size_t line_end = version == std::string::npos ? std::string::npos : text->find('\n', version);
    const size_t at = line_end == std::string::npos ? 0 : line_end + 1;
    const auto next_line = size_t(std::count(text->begin(), text->begin() + ptrdiff_t(at), '\n')) + 1;
    stage.submitted =
        text->substr(0, at) + std::string(defines) + fmt::format("#line {}\n", next_line) + text->substr(at);
  }
  stage.result.filename = filename;
  stage.result.source = std::move(*text);
  stage.result.ok = true;
  return stage;
}

void submit_stage(Prepared_Stage& stage) {
  const std::string& text = stage.submitted.empty() ? stage.result.source : stage.submitted;
  stage.result.shader = gl::api.CreateShader(stage.kind);
  const GLchar* data = text.data();
  const GLint length = GLint(text.size());
  gl::api.ShaderSource(stage.result.shader, 1, &data, &length);
  gl::api.CompileShader(stage.result.shader);
}

// The driver's log of a shader or program whose `status` (compile or link)
// is not set, through that object's own getters (empty when it gave none);
// nothing when the step succeeded.
template <auto Get_Iv, auto Get_Log>
std::optional<std::string> failure_log(uint32_t object, GLenum status_name) {
  GLint status = 0;
  Get_Iv(object, status_name, &status);
  if (status == 1) return std::nullopt;
  GLint length = 0;
  Get_Iv(object, GL_INFO_LOG_LENGTH, &length);
  std::string log(size_t(std::max(length, 0)), '\0');
  if (length > 0) Get_Log(object, length, nullptr, log.data());
  if (const size_t end = log.find('\0'); end != std::string::npos) log.resize(end);
  return log;
}

std::optional<std::string> compile_failure(uint32_t shader) {
  return failure_log<[](GLuint o, GLenum n, GLint* v) { gl::api.GetShaderiv(o, n, v); },
                     [](GLuint o, GLsizei l, GLsizei* w, GLchar* t) { gl::api.GetShaderInfoLog(o, l, w, t); }>(
      shader, GL_COMPILE_STATUS);
}

std::optional<std::string> link_failure(uint32_t program) {
  return failure_log<[](GLuint o, GLenum n, GLint* v) { gl::api.GetProgramiv(o, n, v); },
                     [](GLuint o, GLsizei l, GLsizei* w, GLchar* t) { gl::api.GetProgramInfoLog(o, l, w, t); }>(
      program, GL_LINK_STATUS);
}

}  // namespace

Shader_Compile_Result shader_compile_file(uint32_t kind, std::string_view filename, std::span<const int64_t> consts,
                                          std::string_view defines) {
  std::optional<Prepared_Stage> stage = prepare_stage(kind, filename, consts, defines);
  if (!stage) return {};
  submit_stage(*stage);
  return std::move(stage->result);
}

bool shader_validate(const Shader_Compile_Result& result) {
  const std::optional<std::string> log = compile_failure(result.shader);
  if (!log) return true;
  if (!log->empty()) shader_error(result, *log);
  return false;
}

std::string shader_error_listing(std::string_view source, std::string_view info_log, bool nvidia) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t nl = source.find('\n', start);
    lines.push_back(source.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();

  int64_t error_line = -1;
  if (nvidia) {
    const size_t open = info_log.find('(');
    const size_t close = open == std::string_view::npos ? open : info_log.find(')', open);
    if (close != std::string_view::npos) error_line = parse_line_number(info_log.substr(open + 1, close - open - 1));
  }
  int64_t first = 0;
  int64_t end = int64_t(lines.size());
  if (error_line != -1) {
    first = std::max<int64_t>(0, error_line - 5);
    end = std::min<int64_t>(end, error_line + 5);
  }
  std::string out;
  for (int64_t i = first; i < end; ++i) {
    const int64_t n = i + 1;
    if (n == error_line)
      out += fmt::format("\x1b[31m{: 4d} \x1b[0m | \x1b[1m{}\n\x1b[0m", n, lines[size_t(i)]);
    else
      out += fmt::format("{: 4d}  | {}\n", n, lines[size_t(i)]);
  }
  return out;
}

void shader_error(const Shader_Compile_Result& result, std::string_view info_log) {
  qlog::error("Shader \"{}\" failed to compile:\n{}", result.filename, info_log);
  if (!g_vendor_tested) {
    g_vendor_tested = true;
    const auto* vendor = reinterpret_cast<const char*>(gl::api.GetString(GL_VENDOR));
    const std::string_view v = vendor == nullptr ? std::string_view() : std::string_view(vendor);
    g_vendor_is_nvidia = v.find("NVIDIA") != std::string_view::npos || v.find("nvidia") != std::string_view::npos;
  }
  const std::string listing = shader_error_listing(result.source, info_log, g_vendor_is_nvidia);
  std::fwrite(listing.data(), 1, listing.size(), stdout);
  std::fflush(stdout);
}

bool program_validate(uint32_t program) {
  const std::optional<std::string> log = link_failure(program);
  if (!log) return true;
  if (!log->empty()) qlog::error("\n{}", *log);
  return false;
}

Uniform_Map get_uniforms_from_program(uint32_t program) {
  GLint count = 0;
  gl::api.GetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
  Uniform_Map map;
  if (count > 0) map.reserve(size_t(count));
  for (GLint i = 0; i < count; ++i) {
    char name[256] = {};
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    gl::api.GetActiveUniform(program, GLuint(i), sizeof name, &length, &size, &type, name);
    Uniform_Info info{gl::api.GetUniformLocation(program, name), size, type, std::string(name, size_t(length))};
    std::string key = info.name;
    map.emplace(std::move(key), std::move(info));
  }
  return map;
}

namespace {

std::string program_defines() {
  const auto* renderer = reinterpret_cast<const char*>(gl::api.GetString(GL_RENDERER));
  return device_defines(renderer == nullptr ? "" : renderer) + g_variant_defines;
}

// The calling thread's turn on SDL's display: the events, then the splash
// screen's latest drawing (the splash thread draws off screen and never
// calls the window system itself), then the application's look at a
// request to end.
void pump(splashscreen::Context& splash, const Compile_Options& options) {
  {
    std::lock_guard guard(display_mutex());
    SDL_PumpEvents();
    splashscreen::present(splash);
  }
  if (options.between_programs != nullptr) options.between_programs();
}

void report_failed(const std::vector<Program_Type>& failed) {
  if (failed.empty()) return;
  std::string names;
  for (Program_Type t : failed) names += fmt::format("{}{}", names.empty() ? "" : ", ", program_type_name(t));
  qlog::error("Programs that failed to build and will not run: {}", names);
}

// Every row on the calling thread, in the driver's background when it can.
void build_here(Context& ctx, splashscreen::Context& splash, const Compile_Options& options) {
  const bool parallel = !options.force_serial && detect_parallel_compile();
  const std::string defines = program_defines();
  std::vector<Pending_Program> pending;
  pending.reserve(16);
  std::vector<Program_Type> failed;
  int64_t done = 0;
  const auto finish = [&] {
    ++done;
    splashscreen::show_progress(splash, double(done) / double(PROGRAM_TYPE_COUNT));
    pump(splash, options);
  };

  // Every stage is submitted before any result is awaited, so that a driver
  // that compiles in the background works on all of them at once.
  for (size_t i = 1; i < PROGRAM_TYPE_COUNT; ++i) {
    if (options.only.any() && !options.only.test(i)) continue;
    if (std::holds_alternative<std::monostate>(ctx.programs[i])) continue;
    Pending_Program p;
    if (submit(ctx.programs[i], Program_Type(i), defines, p)) {
      pending.push_back(std::move(p));
    } else {
      failed.push_back(Program_Type(i));
      finish();
    }
  }

  // A failure costs only its own program: the others keep compiling.
  const auto start = std::chrono::steady_clock::now();
  while (!pending.empty()) {
    for (size_t i = 0; i < pending.size();) {
      Pending_Program& p = pending[i];
      if (p.state == Pending_State::Compiling) {
        if (parallel && !stages_complete(p)) {
          ++i;
          continue;
        }
        bool compiled = true;
        for (const Shader_Compile_Result& s : p.shaders)
          if (s.shader != 0 && compiled) compiled = shader_validate(s);
        if (!compiled) {
          delete_stages(p);
          failed.push_back(p.type);
          pending.erase(pending.begin() + ptrdiff_t(i));
          finish();
          continue;
        }
        for (const Shader_Compile_Result& s : p.shaders)
          if (s.shader != 0) gl::api.AttachShader(p.program, s.shader);
        gl::api.LinkProgram(p.program);
        p.state = Pending_State::Linking;
        if (auto* c = std::get_if<Program_Compute>(&ctx.programs[size_t(p.type)])) c->local_size = p.shaders[0].local_size;
      }
      if (parallel) {
        GLint linked = 0;
        gl::api.GetProgramiv(p.program, GL_COMPLETION_STATUS_ARB, &linked);
        if (linked == 0) {
          ++i;
          continue;
        }
      }
      if (!program_validate(p.program)) {
        delete_stages(p);
        failed.push_back(p.type);
        pending.erase(pending.begin() + ptrdiff_t(i));
        finish();
        continue;
      }
      for (Shader_Compile_Result& s : p.shaders) {
        if (s.shader == 0) continue;
        gl::api.DetachShader(p.program, s.shader);
        gl::api.DeleteShader(s.shader);
        s = {};
      }
      set_row_result(ctx.programs[size_t(p.type)], p.program, get_uniforms_from_program(p.program));
      pending.erase(pending.begin() + ptrdiff_t(i));
      finish();
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  qlog::info("Total processing time: \t{} ms", ms);

  report_failed(failed);
}


// ---- on the task system's workers

// One row: preprocessed by the calling thread; compiled, linked and asked
// for its uniforms by a worker; reported by the calling thread, in table
// order, as the calling thread's own build reports.
struct Worker_Program {
  Program_Type type = Program_Type::Invalid;
  std::array<std::optional<Prepared_Stage>, 2> stages;  // compute or vertex; fragment or none
  bool preprocessed = false;
  size_t bytes = 0;  // of the texts: the longer go first
  // Written by the worker that took the row.
  GLuint program = 0;  // 0 when a stage or the link failed
  Uniform_Map uniforms;
  int failed_stage = -1;  // the stage that did not compile
  bool link_failed = false;
  std::string log;  // the driver's log of that failure
};

// Needs a current context. Every object it made but the linked program is
// deleted before it returns.
void compile_and_link(Worker_Program& w) {
  w.program = gl::api.CreateProgram();
  for (std::optional<Prepared_Stage>& stage : w.stages)
    if (stage) submit_stage(*stage);
  for (size_t k = 0; k < w.stages.size() && w.failed_stage < 0; ++k) {
    if (!w.stages[k]) continue;
    if (std::optional<std::string> log = compile_failure(w.stages[k]->result.shader)) {
      w.failed_stage = int(k);
      w.log = std::move(*log);
    }
  }
  if (w.failed_stage < 0) {
    for (const std::optional<Prepared_Stage>& stage : w.stages)
      if (stage) gl::api.AttachShader(w.program, stage->result.shader);
    gl::api.LinkProgram(w.program);
    if (std::optional<std::string> log = link_failure(w.program)) {
      w.link_failed = true;
      w.log = std::move(*log);
    } else {
      w.uniforms = get_uniforms_from_program(w.program);
    }
    for (const std::optional<Prepared_Stage>& stage : w.stages)
      if (stage) gl::api.DetachShader(w.program, stage->result.shader);
  }
  for (std::optional<Prepared_Stage>& stage : w.stages) {
    if (!stage) continue;
    gl::api.DeleteShader(stage->result.shader);
    stage->result.shader = 0;
  }
  if (w.failed_stage >= 0 || w.link_failed) {
    gl::api.DeleteProgram(w.program);
    w.program = 0;
  }
}

struct Worker_Batch {
  std::vector<Worker_Program> programs;  // longest first
  std::atomic<size_t> next{0};           // the next row to take
  std::atomic<int64_t> done{0};          // rows finished
  qts::Event_Counter finished;           // one count per job
  SDL_Window* window = nullptr;
};

struct Worker_Job {
  Worker_Batch* batch = nullptr;
  void* context = nullptr;
};

// Takes rows until none is left. The job makes its context current and puts
// back what was current, so it may run on any thread a helping wait lends
// it; a context that cannot be made current leaves the rows to the others.
// glFinish before the count goes down: a program another context of the
// share group uses must be complete in the context that made it.
void compile_job(void* data, int) {
  auto* job = static_cast<Worker_Job*>(data);
  Worker_Batch& batch = *job->batch;
  {
    const Current_Worker_Context current(batch.window, job->context);
    if (current.ok()) {
      for (size_t i = batch.next.fetch_add(1); i < batch.programs.size(); i = batch.next.fetch_add(1)) {
        compile_and_link(batch.programs[i]);
        batch.done.fetch_add(1);
      }
      gl::api.Finish();
    }
  }
  qts::event_counter_done(&batch.finished);
}

// False, having done nothing, when no worker or no worker context is to be
// had: the calling thread then builds the rows itself.
bool build_on_workers(Context& ctx, splashscreen::Context& splash, const Compile_Options& options) {
  qts::Context* tasks = options.workers;
  if (tasks == nullptr || tasks->threads.empty() || options.make_worker_contexts == nullptr) return false;
  const int workers = int(tasks->threads.size());
  const int wanted = options.worker_count > 0 ? options.worker_count
                                              : std::max(1, std::min(usable_processors(), workers - 1));
  Worker_Contexts contexts = options.make_worker_contexts(std::min(wanted, workers));
  if (contexts.contexts.empty()) {
    qlog::debug("The GPU programs build on the main thread: no OpenGL context for the workers");
    return false;
  }

  const std::string defines = program_defines();
  Worker_Batch batch;
  batch.window = contexts.window;
  for (size_t i = 1; i < PROGRAM_TYPE_COUNT; ++i) {
    if (options.only.any() && !options.only.test(i)) continue;
    const Program& row = ctx.programs[i];
    Worker_Program& w = batch.programs.emplace_back();
    w.type = Program_Type(i);
    if (const auto* c = std::get_if<Program_Compute>(&row)) {
      w.stages[0] = prepare_stage(GL_COMPUTE_SHADER, c->filename_compute,
                                  std::span(c->consts.data(), size_t(c->consts_cnt)), defines);
      w.preprocessed = w.stages[0].has_value();
    } else if (const auto* r = std::get_if<Program_Raster>(&row)) {
      const std::span consts(r->consts.data(), size_t(r->consts_cnt));
      w.stages[0] = prepare_stage(GL_VERTEX_SHADER, r->filename_vertex, consts, defines);
      if (w.stages[0]) w.stages[1] = prepare_stage(GL_FRAGMENT_SHADER, r->filename_fragment, consts, defines);
      w.preprocessed = w.stages[0] && w.stages[1];
    } else {
      batch.programs.pop_back();
      continue;
    }
    for (const std::optional<Prepared_Stage>& stage : w.stages)
      if (stage) w.bytes += stage->result.source.size();
  }
  // The rows that did not preprocess are done already; of the others the
  // longest go first, so that no long one is left to run alone at the end.
  const auto not_preprocessed = std::stable_partition(batch.programs.begin(), batch.programs.end(),
                                                      [](const Worker_Program& w) { return !w.preprocessed; });
  const size_t preprocess_failures = size_t(not_preprocessed - batch.programs.begin());
  std::stable_sort(not_preprocessed, batch.programs.end(),
                   [](const Worker_Program& a, const Worker_Program& b) { return a.bytes > b.bytes; });
  batch.next = preprocess_failures;
  batch.done = int64_t(preprocess_failures);

  const auto start = std::chrono::steady_clock::now();
  std::vector<Worker_Job> jobs(contexts.contexts.size());
  batch.finished.event.ctx = tasks;
  batch.finished.count = int64_t(jobs.size());
  for (size_t j = 0; j < jobs.size(); ++j) {
    jobs[j] = {&batch, contexts.contexts[j]};
    qts::queue(tasks, compile_job, &jobs[j]);
  }
  // Not a helping wait: a compile job run here would stand in for a worker
  // while nothing pumps the events or moves the splash screen's bar.
  qts::Event& finished = batch.finished.event;
  finished.mutex.lock();
  while (batch.finished.count != 0) {
    finished.cond.wait_for(finished.mutex, 10'000'000);
    finished.mutex.unlock();
    splashscreen::show_progress(splash, double(batch.done.load()) / double(PROGRAM_TYPE_COUNT));
    pump(splash, options);
    finished.mutex.lock();
  }
  finished.mutex.unlock();
  // The last job may have finished after the last report.
  splashscreen::show_progress(splash, double(batch.done.load()) / double(PROGRAM_TYPE_COUNT));
  // Rows no worker could take (no worker context became current) build here.
  const size_t taken = std::min(batch.next.load(), batch.programs.size());
  if (taken < batch.programs.size())
    qlog::warn("No worker could use its OpenGL context; {} GPU programs build on the main thread",
               batch.programs.size() - taken);
  for (size_t i = taken; i < batch.programs.size(); ++i) {
    compile_and_link(batch.programs[i]);
    ++batch.done;
    splashscreen::show_progress(splash, double(batch.done.load()) / double(PROGRAM_TYPE_COUNT));
    pump(splash, options);
  }
  destroy_worker_contexts(contexts);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  std::sort(batch.programs.begin(), batch.programs.end(),
            [](const Worker_Program& a, const Worker_Program& b) { return a.type < b.type; });
  std::vector<Program_Type> failed;
  for (Worker_Program& w : batch.programs) {
    Program& row = ctx.programs[size_t(w.type)];
    if (!w.preprocessed) {
      failed.push_back(w.type);
      continue;
    }
    if (w.failed_stage >= 0) {
      if (!w.log.empty()) shader_error(w.stages[size_t(w.failed_stage)]->result, w.log);
      failed.push_back(w.type);
      continue;
    }
    if (auto* c = std::get_if<Program_Compute>(&row)) c->local_size = w.stages[0]->result.local_size;
    if (w.link_failed) {
      if (!w.log.empty()) qlog::error("\n{}", w.log);
      failed.push_back(w.type);
      continue;
    }
    set_row_result(row, w.program, std::move(w.uniforms));
  }
  qlog::info("Total processing time: \t{} ms", ms);
  report_failed(failed);
  return true;
}

}  // namespace

void build_programs(Context& ctx, splashscreen::Context& splash, const Compile_Options& options) {
  if (!build_on_workers(ctx, splash, options)) build_here(ctx, splash, options);
}

namespace {

// GL errors of start-up allocations are reported, naming the object; the
// start-up goes on without it.
void report_gl_error(std::string_view object) {
  for (GLenum e = gl::api.GetError(); e != GL_NO_ERROR; e = gl::api.GetError())
    qlog::error("Creating {} failed with OpenGL error 0x{:04X}", object, unsigned(e));
}

uint32_t zeroed_storage_buffer(int64_t bytes, std::string_view object) {
  static constexpr uint32_t ZERO = 0;
  GLuint b = 0;
  gl::api.GenBuffers(1, &b);
  gl::api.BindBuffer(GL_SHADER_STORAGE_BUFFER, b);
  gl::api.BufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(bytes), nullptr, GL_STATIC_DRAW);
  gl::api.ClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &ZERO);
  report_gl_error(fmt::format("{} ({} bytes)", object, bytes));
  return b;
}

void create_sim_buffers(Simulation_Context& sim) {
  sim.ssbo_debug = zeroed_storage_buffer(1048576, "ssbo_debug");
  sim.ssbo_particles = zeroed_storage_buffer(65536, "ssbo_particles");
  sim.ssbo_particles_feedback = zeroed_storage_buffer(49152, "ssbo_particles_feedback");
  sim.ssbo_distance_fields = zeroed_storage_buffer(32768, "ssbo_distance_fields");
  sim.ssbo_distance_fields_collider = zeroed_storage_buffer(32768, "ssbo_distance_fields_collider");
  sim.ssbo_distance_fields_particles = zeroed_storage_buffer(32768, "ssbo_distance_fields_particles");
  sim.ssbo_distance_fields_masks = zeroed_storage_buffer(32768, "ssbo_distance_fields_masks");
  sim.ssbo_forces = zeroed_storage_buffer(4608, "ssbo_forces");
  sim.ssbo_voxelization_vertices = zeroed_storage_buffer(0, "ssbo_voxelization_vertices");
  sim.ssbo_vorticles = zeroed_storage_buffer(48 * sim.vorticles_pool_size, "ssbo_vorticles");

  arena_init(sim.model_arena);
  // The model buffer gets its storage from the first model's upload, sized
  // by the arena's growth rule: clearing 128 MiB up front took a large part
  // of the start-up on a CPU rasteriser, for scenes that mostly import none.
  sim.ssbo_model_size = 0;
  sim.ssbo_model = zeroed_storage_buffer(sim.ssbo_model_size, "ssbo_model");
  sim.ssbo_transformed_vertices_size = 0;
  sim.ssbo_transformed_vertices = zeroed_storage_buffer(0, "ssbo_transformed_vertices");

  sim.num_voxels = {128, 128, 128};
  sim.raymarch_accelerator = true;
  sim.raymarch_accelerator_mip = true;
  sim.raymarch_accelerator_fullres = false;
  sim.sdf_stack_depth = 20;
}

void create_particle_buffers(GPU_Particles_Context& gp) {
  gp.pool_size = 131072;
  gp.sort_slices = 256;
  gp.spawn_pool_size = 20971520;
  gp.spawn_pool_count = 20971520;
  // The pool and the compaction's scratch records after it.
  gp.ssbo = zeroed_storage_buffer(2 * int64_t(sizeof(GPU_particle)) * gp.pool_size, "the particle buffer");
  gp.ssbo_tmp = zeroed_storage_buffer(4, "ssbo_tmp");
  gp.ssbo_limited = zeroed_storage_buffer(8 * gp.pool_size, "ssbo_limited");
  gp.ssbo_display = zeroed_storage_buffer(48 * gp.pool_size, "ssbo_display");
  gp.ssbo_indices = zeroed_storage_buffer(4 * gp.pool_size + 1024, "ssbo_indices");
  gp.ssbo_indices2 = zeroed_storage_buffer(1024, "ssbo_indices2");
  // Only the name: its 320 MiB are made by the first use (see
  // gpu_particles_emission_pool), which an empty scene never has.
  gp.ssbo_emission_pool = zeroed_storage_buffer(0, "ssbo_emission_pool");
  gp.ssbo_accumulation = 0;
  gp.emitter_cnt = 8;
  gp.ssbo_emitter = zeroed_storage_buffer(1408, "ssbo_emitter");
  gp.ssbo_counters_emission = zeroed_storage_buffer(4 * gp.emitter_cnt, "ssbo_counters_emission");
  gp.soit_cooldown = 0;
  std::fill(gp.burst_status.begin(), gp.burst_status.end(), false);
  gp.ssbo_compact = zeroed_storage_buffer(4 * gp.pool_size, "ssbo_compact");

  static constexpr uint32_t ZERO = 0;
  constexpr GLbitfield MAP = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
  gl::api.GenBuffers(1, &gp.ssbo_counter);
  gl::api.BindBuffer(GL_SHADER_STORAGE_BUFFER, gp.ssbo_counter);
  gl::api.BufferStorage(GL_SHADER_STORAGE_BUFFER, 12, nullptr, MAP);
  gl::api.ClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &ZERO);
  gp.ssbo_counter_ptr = gl::api.MapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, 12, MAP);
  report_gl_error("ssbo_counter (12 bytes, mapped)");

  gp.compact_new_particles = 0;
  gp.compact_resize_happened = false;
  gp.compact_blocks_current = 0;
  gp.compact_blocks_cnt = 0;
  gp.compact_actual_block_size = 65536;
  gp.compact_infinite_new_particle_counter = 0;
  gl::api.GenBuffers(1, &gp.atomic_counter_compact);
  gl::api.BindBuffer(GL_ATOMIC_COUNTER_BUFFER, gp.atomic_counter_compact);
  gl::api.BufferData(GL_ATOMIC_COUNTER_BUFFER, 4, nullptr, GL_DYNAMIC_DRAW);
  report_gl_error("atomic_counter_compact (4 bytes)");
}

}  // namespace

void compile_programs(Context& ctx, splashscreen::Context& splash, const Compile_Options& options) {
  ctx.yield = compile_programs_noop;
  for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) ctx.programs[i] = program_table()[i];
  ctx.qio_ctx = &qio::g_ctx;
  ctx.splash_ctx = &splash;
  ctx.sim_ctx.qam_ctx = ctx.qam_ctx;
  ctx.sim_ctx.vorticles_pool_size = 512;

  create_sim_buffers(ctx.sim_ctx);
  create_particle_buffers(ctx.gpu_particles_ctx);

  splashscreen::show_progress(splash, 0.0);
  pump(splash, options);
  build_programs(ctx, splash, options);
  splashscreen::show_progress(splash, 1.0);
  pump(splash, options);

  create_samplers(ctx);
  init_textures(ctx);  // also clears the sky palette

  Simulation_Context& sim = ctx.sim_ctx;
  sim.ssbo_soit_volume = zeroed_storage_buffer(64, "ssbo_soit_volume");
  sim.soit_size = {4, 4};
  sim.soit_should_eat_vram = false;
  sim.ssbo_vector_grid = zeroed_storage_buffer(16, "ssbo_vector_grid");
  sim.ssbo_vector_grid_size = 1;  // 16-byte elements: the one element just made

  create_framebuffers(ctx);
  init_GPU_particles_pool(ctx);
  init_vorticles(ctx);
  const auto* renderer = reinterpret_cast<const char*>(gl::api.GetString(GL_RENDERER));
  ctx.parallel_groups = device_parallel_groups(renderer == nullptr ? "" : renderer);
}

Program* program_variant(Context& ctx, Program_Type type, std::string_view defines) {
  for (Context::Program_Variant& v : ctx.program_variants)
    if (v.type == type && v.defines == defines) return program_handle(v.program) != 0 ? &v.program : nullptr;
  // The row is built in its own place, then moved out and the built row
  // put back.
  Program saved = std::move(ctx.programs[size_t(type)]);
  ctx.programs[size_t(type)] = program_table()[size_t(type)];
  Compile_Options options;
  options.only.set(size_t(type));
  g_variant_defines = defines;
  splashscreen::Context splash;
  build_programs(ctx, splash, options);
  g_variant_defines.clear();
  Context::Program_Variant& v = ctx.program_variants.emplace_back();
  v.type = type;
  v.defines = defines;
  v.program = std::move(ctx.programs[size_t(type)]);
  ctx.programs[size_t(type)] = std::move(saved);
  // Building made the variant current.
  ctx.current_bound_program = 0;
  return program_handle(v.program) != 0 ? &v.program : nullptr;
}

Variant_Scope::Variant_Scope(Context& ctx, Program_Type type, const std::string& defines) : ctx_(ctx), type_(type) {
  if (!defines.empty()) variant_ = program_variant(ctx, type, defines);
  if (variant_ != nullptr) std::swap(ctx_.programs[size_t(type_)], *variant_);
}

Variant_Scope::~Variant_Scope() {
  if (variant_ != nullptr) std::swap(ctx_.programs[size_t(type_)], *variant_);
}

Render_Defines::Render_Defines(const Context& ctx) : on_(ctx.render_variants) {}

Render_Defines& Render_Defines::fix(std::string_view uniform, bool value) {
  if (on_) text_ += fmt::format("#define FIXED_{} {}\n", uniform, value ? "true" : "false");
  return *this;
}

Render_Defines& Render_Defines::fix(std::string_view uniform, int32_t value) {
  if (on_) text_ += fmt::format("#define FIXED_{} {}\n", uniform, value);
  return *this;
}

Render_Defines& Render_Defines::fix(std::string_view uniform, uint32_t value) {
  if (on_) text_ += fmt::format("#define FIXED_{} {}u\n", uniform, value);
  return *this;
}

Render_Defines& Render_Defines::fix_volume_colors(int32_t smoke_source, bool smoke_by_temperature,
                                                  int32_t flames_source, bool flames_clamp, uint32_t gradient_flags) {
  return fix("smoke_coloring_source", smoke_source)
      .fix("smoke_remap_by_temp", smoke_by_temperature)
      .fix("flames_coloring_source", flames_source)
      .fix("flames_remap_clamp", flames_clamp)
      .fix("gradient_flags", gradient_flags);
}

Render_Defines& Render_Defines::define(std::string_view name, bool on) {
  if (on_ && on) text_ += fmt::format("#define {} 1\n", name);
  return *this;
}

}  // namespace flamelux_simulator
