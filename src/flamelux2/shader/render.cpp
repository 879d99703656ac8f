/*
 * Builds GL programs from a vertex and a fragment source and rebuilds them while running when
 * their override files change. Creation hashes the given texts, lets files in the override
 * directory replace them, then compiles and links once. After that `render_program_update`, called
 * before drawing, compares file times first and content hashes second, and swaps the program only
 * after a successful build. Uniform locations are cached per program by `get_loc` and dropped at
 * each swap. A current OpenGL context is needed wherever programs are built, queried or destroyed.
 */
#include "flamelux2/shader/render.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <fmt/format.h>
#include <vector>

#include "flamelux2/simulator/shader_sources.h"
#include "gl/gl.h"
#include "qts/hash.h"
#include "qts/runtime.h"

namespace renderer {

namespace {

// Whole seconds and nanoseconds are joined, so 2 s and 5 ns give 2000000005 and two saves within
// one second can still differ. An empty path, meaning no override, gives none.
std::optional<int64_t> file_time(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + int64_t(st.st_mtim.tv_nsec);
}

// A read error discards what was read so far, so a truncated shader is never returned. An empty
// file is a success with empty text.
std::optional<std::string> read_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string bytes;
  char buffer[16384];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return bytes;
}

std::string info_log(uint32_t object, bool program) {
  GLint length = 0;
  if (program)
    gl::api.GetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  else
    gl::api.GetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return {};
  // The length GL reports counts the terminating zero, while `written` does not, so the text is
  // cut to `written` afterwards.
  std::string text(size_t(length), '\0');
  GLsizei written = 0;
  if (program)
    gl::api.GetProgramInfoLog(object, length, &written, text.data());
  else
    gl::api.GetShaderInfoLog(object, length, &written, text.data());
  text.resize(size_t(std::max(written, 0)));
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
  return text;
}

struct Build {
  // Zero marks a failed build; the logs are then the only result.
  uint32_t program = 0;
  std::string compile_log;  // of the last stage that failed
  std::string link_log;
};

// `log` is written only on failure, so a good fragment stage leaves the vertex stage's message in
// place.
uint32_t compile_stage(GLenum kind, std::string_view source, std::string_view path, std::string& log) {
  std::optional<std::string> text = program_stage_text(source);
  if (!text) {
    log = fmt::format("{}: an included source could not be read", path);
    return 0;
  }
  const uint32_t shader = gl::api.CreateShader(kind);
  const char* data = text->c_str();
  const GLint size = GLint(text->size());
  gl::api.ShaderSource(shader, 1, &data, &size);
  gl::api.CompileShader(shader);
  GLint ok = 0;
  gl::api.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == 0) {
    log = info_log(shader, false);
    gl::api.DeleteShader(shader);
    return 0;
  }
  return shader;
}

Build build(const Render_Program& p) {
  Build b;
  const uint32_t vs = compile_stage(GL_VERTEX_SHADER, p.vertex_source, p.vertex_path, b.compile_log);
  const uint32_t fs = compile_stage(GL_FRAGMENT_SHADER, p.fragment_source, p.fragment_path, b.compile_log);
  // Both stages are compiled before this test, so an error in the vertex stage does not keep the
  // fragment stage from being tried; if both fail, the fragment log is the one kept.
  if (vs != 0 && fs != 0) {
    const uint32_t program = gl::api.CreateProgram();
    gl::api.AttachShader(program, vs);
    gl::api.AttachShader(program, fs);
    gl::api.LinkProgram(program);
    GLint ok = 0;
    gl::api.GetProgramiv(program, GL_LINK_STATUS, &ok);
    // A linked program no longer needs its shaders. Detaching them first lets the `DeleteShader`
    // calls below free them at once; a shader still attached would only be marked for deletion.
    gl::api.DetachShader(program, vs);
    gl::api.DetachShader(program, fs);
    if (ok != 0) {
      b.program = program;
    } else {
      b.link_log = info_log(program, true);
      gl::api.DeleteProgram(program);
    }
  }
  if (vs != 0) gl::api.DeleteShader(vs);
  if (fs != 0) gl::api.DeleteShader(fs);
  if (b.program == 0) {
    qlog::error("Failed to compile program {} {}", p.vertex_path, p.fragment_path);
    qlog::error("{}", b.compile_log);
    qlog::error("{}", b.link_log);
  }
  return b;
}

// Reads both watched files; on a changed hash their texts replace the
// record's. Returns whether anything changed.
bool take_changed_files(Render_Program& p, const std::string& vs_file, const std::string& fs_file) {
  std::optional<std::string> vs = read_file(vs_file);
  std::optional<std::string> fs = read_file(fs_file);
  // Both files are needed: if either cannot be read, watching ends and the current texts stay in
  // use.
  if (!vs || !fs) {
    p.watching = false;
    return false;
  }
  // The hashes are those of the texts in use, so a file saved again without edits causes no
  // rebuild.
  const uint64_t vh = qts::fnv64a(*vs), fh = qts::fnv64a(*fs);
  if (vh == p.vertex_hash && fh == p.fragment_hash) {
    qlog::info("Timestamp [{}, {}] changed, but content the same.", vs_file, fs_file);
    return false;
  }
  qlog::info("Timestamp [{}, {}] changed, and content changed.", vs_file, fs_file);
  if (vh != p.vertex_hash) qlog::warn("Shader source {} replaced by {}", p.vertex_path, vs_file);
  if (fh != p.fragment_hash) qlog::warn("Shader source {} replaced by {}", p.fragment_path, fs_file);
  p.vertex_source = std::move(*vs);
  p.fragment_source = std::move(*fs);
  p.vertex_hash = vh;
  p.fragment_hash = fh;
  return true;
}

}  // namespace

size_t Location_Hash::operator()(std::string_view s) const noexcept { return size_t(qts::fnv64a(s)); }

// An empty result means no override directory is set, which keeps `render_program_create` from
// watching files. Otherwise "dev" and "shaders/a.glsl" give "dev/shaders/a.glsl".
std::string override_file(std::string_view path) {
  const std::string_view dir = flamelux_simulator::shader_override_directory();
  if (dir.empty()) return {};
  return fmt::format("{}/{}", dir, path);
}

std::optional<std::string> program_stage_text(std::string_view source) {
  // The set starts empty for each stage, so what the vertex stage included does not count as
  // included for the fragment stage.
  flamelux_simulator::Included_Set included;
  std::array<uint32_t, 3> local_size{1, 1, 1};
  return flamelux_simulator::shader_preprocess_text(std::string(source), {}, included, local_size);
}

Render_Program* render_program_create(std::string_view vertex_source, std::string_view fragment_source,
                                      std::string_view vertex_path, std::string_view fragment_path) {
  Render_Program* p = new Render_Program{};
  p->vertex_source = vertex_source;
  p->fragment_source = fragment_source;
  p->vertex_path = vertex_path;
  p->fragment_path = fragment_path;
  // Hashed before the override files are looked at, because `take_changed_files` compares against
  // these values.
  p->vertex_hash = qts::fnv64a(p->vertex_source);
  p->fragment_hash = qts::fnv64a(p->fragment_source);

  const std::string vs_file = override_file(vertex_path);
  const std::string fs_file = override_file(fragment_path);
  if (!vs_file.empty()) {
    const std::optional<int64_t> vt = file_time(vs_file), ft = file_time(fs_file);
    if (!vt || !ft) {
      qlog::error("Timestamp [{}, {}] cannot be read.", vs_file, fs_file);
    } else {
      // Set before the files are read, since `take_changed_files` may turn it off again. Its
      // result can be ignored here: the build below runs either way, with whichever texts the
      // record then holds.
      p->watching = true;
      p->vertex_time = *vt;
      p->fragment_time = *ft;
      take_changed_files(*p, vs_file, fs_file);
    }
  }
  // A failed build still returns a record, with handle 0, so callers check the handle and not the
  // pointer.
  p->handle = build(*p).program;
  return p;
}

Render_Program* render_program_create_embedded(std::string_view vertex_path, std::string_view fragment_path) {
  const auto text = [](std::string_view path) {
    const flamelux_simulator::Shader_Source* s = flamelux_simulator::find_shader_source(path);
    // A missing source is logged and becomes empty text, which an override file can still replace.
    if (s == nullptr) {
      qlog::error("Source {} not found", path);
      return std::string_view{};
    }
    return s->source;
  };
  return render_program_create(text(vertex_path), text(fragment_path), vertex_path, fragment_path);
}

void render_program_destroy(Render_Program* program) {
  if (program == nullptr) return;
  if (program->handle != 0) gl::api.DeleteProgram(program->handle);
  delete program;
}

void render_program_update(Render_Program* program) {
  Render_Program& p = *program;
  if (!p.watching) return;
  const std::string vs_file = override_file(p.vertex_path);
  const std::string fs_file = override_file(p.fragment_path);
  const std::optional<int64_t> vt = file_time(vs_file), ft = file_time(fs_file);
  if (!vt || !ft) {
    p.watching = false;
    return;
  }
  if (*vt == p.vertex_time && *ft == p.fragment_time) return;
  // The times are stored even if the content proves unchanged, so the files are not read again on
  // the next call.
  p.vertex_time = *vt;
  p.fragment_time = *ft;
  if (!take_changed_files(p, vs_file, fs_file)) return;
  // The new texts and hashes are already recorded, so after a failed build only a further change
  // of content leads to another try.
  const Build b = build(p);
  if (b.program == 0) return;  // keep drawing with the last good program
  if (p.handle != 0) gl::api.DeleteProgram(p.handle);
  p.handle = b.program;
  p.locations.clear();  // a new link may place uniforms elsewhere
}

// Names the program lacks are cached as -1 too, which GL ignores when a uniform is set, so each
// name is looked up once per link. With handle 0 the answer is -1 until an update succeeds and
// clears the cache.
int32_t get_loc(Render_Program* program, std::string_view name) {
  if (auto it = program->locations.find(name); it != program->locations.end()) return it->second;
  const std::string key(name);
  int32_t loc = -1;
  if (program->handle != 0) loc = gl::api.GetUniformLocation(program->handle, key.c_str());
  program->locations.emplace(key, loc);
  return loc;
}

}  // namespace renderer
