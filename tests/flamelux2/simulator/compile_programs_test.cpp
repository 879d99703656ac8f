// Building the program table on the GL driver, and the start-up of the
// simulator's GPU objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/shader_sources.h"
#include "flamelux2/simulator/worker_contexts.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "sim_test_support.h"
#include "support/gl_compute/compute_program.h"
#include "support/gl_compute/gl_spy.h"
#include "qts/context.h"

namespace fs = flamelux_simulator;
using fs::Program_Type;

namespace {

// Expands closed ranges into single program values: {43, 44} gives 43 and 44, and {121, 121} just
// 121.
std::set<size_t> values(std::initializer_list<std::pair<size_t, size_t>> ranges) {
  std::set<size_t> out;
  for (auto [a, b] : ranges)
    for (size_t v = a; v <= b; ++v) out.insert(v);
  return out;
}

// The work-group sizes the sources declare, by program value.
const std::map<std::array<uint32_t, 3>, std::set<size_t>>& expected_local_sizes() {
  // Compared for equality with the sizes found after a build, so each compute program must stand
  // under exactly one size. Values in no group, 112 to 114 and 126 to 127, are rows of another
  // kind. Inserting a program in the middle of the enum shifts the numbers after it.
  static const std::map<std::array<uint32_t, 3>, std::set<size_t>> sizes = {
      {{8, 8, 8}, values({{1, 32}, {36, 39}, {43, 44}, {78, 90}, {121, 121}, {130, 133}, {209, 225}, {227, 235}, {237, 237},
                          {240, 242}, {245, 248}})},
      // Diffusion: 8 along its axis by 32 rows (DiffusionX/Y_*, then DiffusionZ_*).
      {{8, 8, 4}, values({{45, 66}})},
      {{8, 4, 8}, values({{67, 77}})},
      {{16, 16, 1}, values({{117, 117}, {138, 198}, {201, 208}, {226, 226}})},
      {{256, 1, 1}, values({{95, 108}, {110, 111}, {115, 115}, {118, 120}, {122, 125}, {128, 129}, {134, 137},
                            {238, 238}, {243, 244}})},
      {{32, 1, 1}, values({{91, 94}})},
      // The projection's programs (divergence, sweeps, vertex sweeps, restriction,
      // prolongation, residual) walk a column of vertices along z per invocation.
      {{8, 8, 1}, values({{33, 35}, {40, 42}, {199, 200}, {236, 236}, {239, 239}})},
      {{512, 1, 1}, values({{116, 116}})},
      {{1, 1, 1}, values({{109, 109}})},
  };
  return sizes;
}

// Overwrites the whole row, so handles, uniforms and file names that an earlier build or test left
// in the context are gone.
void install_table(fs::Context& ctx) {
  for (size_t i = 0; i < fs::PROGRAM_TYPE_COUNT; ++i) ctx.programs[i] = fs::program_table()[i];
}

// Limits a build to the given programs. With no selection the whole table is built, as in the test
// of every row.
fs::Compile_Options only(std::initializer_list<Program_Type> types) {
  fs::Compile_Options o;
  for (Program_Type t : types) o.only.set(size_t(t));
  return o;
}

using Build_Programs = sim_test::Simulator_Test;

// Three ways of building: on the calling thread one program after another,
// on the calling thread with the driver's background compilation, and on
// the task system's workers with contexts of their own.
enum class Mode { Serial, Driver, Workers };

// There is no default case, so a compiler can warn when a mode is added and not named here.
const char* mode_name(Mode m) {
  switch (m) {
    case Mode::Serial: return "serial";
    case Mode::Driver: return "driver";
    case Mode::Workers: return "workers";
  }
  return "";
}

// Two workers for the scope of a test; the process has none otherwise.
struct Task_System {
  Task_System() { qts::resize(3); }
  ~Task_System() { qts::fini(); }
  Task_System(const Task_System&) = delete;
  Task_System& operator=(const Task_System&) = delete;
};

fs::Compile_Options options_for(Mode m, fs::Compile_Options o = {}) {
  o.force_serial = m == Mode::Serial;
  // The worker fields are set here but not cleared for other modes. A caller that passes the same
  // options through several modes, as the failure test does, must therefore put Workers last.
  if (m == Mode::Workers) {
    o.workers = &qts::g_ctx;
    o.worker_count = 2;
  }
  return o;
}

// The threads that link programs, recorded under a lock (workers link too)
// while the recorder lives; it stands in for the table's LinkProgram.
class Link_Threads {
 public:
  // Saves the real entry before replacing it. The table holds a plain function pointer, so the
  // lambda cannot capture and finds the recorder through `active_`; hence one recorder at a time.
  Link_Threads() : real_(gl::api.LinkProgram) {
    active_ = this;
    gl::api.LinkProgram = [](GLuint program) {
      {
        // The lock covers the recording and is released before the real link, so that workers can
        // still link in parallel.
        std::lock_guard guard(active_->mutex_);
        active_->threads_.insert(std::this_thread::get_id());
        ++active_->links_;
      }
      active_->real_(program);
    };
  }
  ~Link_Threads() {
    // The real entry is put back before `active_` is cleared, because the replacement dereferences
    // it. Linking on other threads must be over by then.
    gl::api.LinkProgram = real_;
    active_ = nullptr;
  }
  Link_Threads(const Link_Threads&) = delete;
  Link_Threads& operator=(const Link_Threads&) = delete;
  // Returns a copy made under the lock, as a reference would be read without it.
  std::set<std::thread::id> threads() {
    std::lock_guard guard(mutex_);
    return threads_;
  }
  int links() {
    std::lock_guard guard(mutex_);
    return links_;
  }

 private:
  static inline Link_Threads* active_ = nullptr;
  decltype(gl::api.LinkProgram) real_;
  std::mutex mutex_;
  std::set<std::thread::id> threads_;
  int links_ = 0;
};

// What a reader of the splash record saw while `present` was set, as the
// splash thread reads it.
class Progress_Reader {
 public:
  // The thread starts in the constructor and polls `splash` until stopped, so the record has to
  // outlive the reader.
  explicit Progress_Reader(splashscreen::Context& splash)
      : thread_([this, &splash] {
          for (bool last = false; !last;) {
            // The flag is read before the progress, so one more round follows the request to stop
            // and the final value is not missed.
            last = finished_.load();
            const double p = splash.progress.load();
            // Keeps a value only when it differs from the last one seen; polling the same progress
            // repeatedly adds nothing.
            if (splash.present.load() && (seen_.empty() || seen_.back() != p)) seen_.push_back(p);
          }
        }) {}
  ~Progress_Reader() { stop(); }
  Progress_Reader(const Progress_Reader&) = delete;
  Progress_Reader& operator=(const Progress_Reader&) = delete;
  // Can be called twice, as the destructor does after a test already stopped it. After the join no
  // other thread touches `seen_`, so it can be read without a lock.
  const std::vector<double>& stop() {
    finished_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  std::atomic<bool> finished_{false};
  std::vector<double> seen_;
  // Declared last, so that the flag and the list exist before the thread that uses them starts.
  std::thread thread_;
};

}  // namespace

// The whole table is built in each mode here: on llvmpipe each build takes
// a while. Every mode gives the same programs; the workers link every one
// of them, none on the calling thread.
TEST_F(Build_Programs, EveryRowLinksWithItsWorkGroupSizeInEveryMode) {
  const Task_System tasks;
  std::map<size_t, std::set<std::pair<std::string, uint32_t>>> first_uniforms;  // of the first mode
  for (Mode mode : {Mode::Driver, Mode::Serial, Mode::Workers}) {
    SCOPED_TRACE(mode_name(mode));
    auto c = std::make_unique<fs::Context>();
    install_table(*c);
    splashscreen::Context splash;
    std::vector<double> progress_at_link;
    // No real progress is negative, so if the line is never logged, the comparison further down
    // fails.
    double progress_at_time_line = -1;
    // Left out for workers, whose checks may come from several threads, while `progress_at_link`
    // has no lock.
    std::optional<test_support::Gl_Spy<&gl::Api::GetProgramiv>> link_status;
    if (mode != Mode::Workers) {
      // Link checks happen on this thread: each sees the programs done before it.
      link_status.emplace();
      link_status->on_call = [&](GLuint, GLenum pname, GLint*) {
        if (pname == GL_LINK_STATUS) progress_at_link.push_back(splash.progress.load());
      };
    }
    sim_test::Log_Capture log;
    log.on_line = [&](const sim_test::Log_Line& l) {
      if (l.text.starts_with("Total processing time")) progress_at_time_line = splash.progress.load();
    };
    Link_Threads linkers;
    std::vector<double> seen;
    // The application's look at a request to end, on this thread while the
    // programs build: after each program here, between the waits on workers.
    static std::vector<std::thread::id> looked_from;
    // The vector is static so that the captureless lambda below can reach it, and must be emptied
    // before each mode.
    looked_from.clear();
    fs::Compile_Options options = options_for(mode);
    options.between_programs = [] { looked_from.push_back(std::this_thread::get_id()); };
    {
      // The reader lives just around the build. Stopping it inside the block hands over the
      // complete list before the context is examined.
      Progress_Reader reader(splash);
      fs::build_programs(*c, splash, options);
      seen = reader.stop();
    }
    // On the calling thread there is a look for each of the 248 programs; with workers the number
    // depends on how long the waits last, so just one is required.
    EXPECT_GE(looked_from.size(), mode == Mode::Workers ? 1u : 248u);
    EXPECT_EQ(std::set<std::thread::id>(looked_from.begin(), looked_from.end()),
              std::set<std::thread::id>{std::this_thread::get_id()});

    std::map<std::array<uint32_t, 3>, std::set<size_t>> local_sizes;
    // Starts at 1: value 0 is no program, which leaves 248 of the 249 table entries.
    for (size_t i = 1; i < fs::PROGRAM_TYPE_COUNT; ++i) {
      EXPECT_NE(fs::program_handle(c->programs[i]), 0u) << fs::program_type_name(Program_Type(i));
      if (const auto* row = std::get_if<fs::Program_Compute>(&c->programs[i])) local_sizes[row->local_size].insert(i);
    }
    EXPECT_EQ(local_sizes, expected_local_sizes());

    // Progress: never back, 248 / 249 once every program is done; on this
    // thread k / 249 before the k-th link check (in completion order).
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "the bar never goes back";
    // The remaining 249th belongs to the start-up steps around the build: `compile_programs` ends
    // at 1.0, as the start-up test shows.
    EXPECT_DOUBLE_EQ(progress_at_time_line, 248.0 / 249.0);
    EXPECT_TRUE(splash.present.load());
    if (mode != Mode::Workers) {
      ASSERT_EQ(progress_at_link.size(), 248u);
      for (size_t k = 0; k < progress_at_link.size(); ++k) EXPECT_DOUBLE_EQ(progress_at_link[k], double(k) / 249.0);
    }
    EXPECT_EQ(linkers.links(), 248);
    const std::set<std::thread::id> threads = linkers.threads();
    if (mode == Mode::Workers) {
      EXPECT_FALSE(threads.contains(std::this_thread::get_id())) << "a program linked on the calling thread";
      EXPECT_GE(threads.size(), 1u);
      // The upper bound is the `worker_count` of 2 set in `options_for`. The lower bound is 1,
      // since one quick worker may take all the programs.
      EXPECT_LE(threads.size(), 2u) << "more workers than asked for";
    } else {
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
    const std::vector<std::string> times = log.find(Log_Level::INFO, "Total processing time: \t");
    ASSERT_EQ(times.size(), 1u);
    EXPECT_TRUE(times[0].ends_with(" ms"));
    EXPECT_TRUE(log.find(Log_Level::ERROR, "").empty());

    // Uniform maps under GL's names; placeholders have none.
    const auto& init = std::get<fs::Program_Compute>(c->programs[size_t(Program_Type::Init)]).uniforms;
    ASSERT_TRUE(init.contains("init_value"));
    EXPECT_EQ(init.at("init_value").kind, uint32_t(GL_FLOAT_VEC4));
    EXPECT_EQ(init.at("init_value").name, "init_value");
    const auto& collisions =
        std::get<fs::Program_Compute>(c->programs[size_t(Program_Type::Shapes_Particles_Collisions_2)]).uniforms;
    // An array of structs is listed by element and member, so the first and the eighth collider
    // have entries of their own.
    for (const char* name : {"collider[0].num_shapes", "collider[7].flags", "colliderCount", "particles_count"})
      EXPECT_TRUE(collisions.contains(name)) << name;
    const auto& set = std::get<fs::Program_Compute>(c->programs[size_t(Program_Type::Set)]).uniforms;
    EXPECT_TRUE(set.contains("value") && set.contains("size"));
    EXPECT_EQ(set.at("value").kind, uint32_t(GL_FLOAT));
    // Every mode finds the same uniforms in every program.
    for (size_t i = 1; i < fs::PROGRAM_TYPE_COUNT; ++i) {
      // Names and types are compared, not locations, which the driver may assign as it likes at
      // each link.
      std::set<std::pair<std::string, uint32_t>> names;
      std::visit(
          [&](const auto& r) {
            // The placeholder alternative has no `uniforms` member, so its branch must be
            // discarded at compile time.
            if constexpr (!std::is_same_v<std::decay_t<decltype(r)>, std::monostate>)
              for (const auto& [name, info] : r.uniforms) names.insert({name, info.kind});
          },
          c->programs[i]);
      // During the first mode the map holds i - 1 entries when program i is reached, so it is
      // filled up to 248. From the second mode on it is full and each program is compared.
      if (first_uniforms.size() < fs::PROGRAM_TYPE_COUNT - 1)
        first_uniforms[i] = names;
      else
        EXPECT_EQ(names, first_uniforms[i]) << fs::program_type_name(Program_Type(i));
    }
    fs::release_programs(*c);
  }
}

namespace {

// Programs built on workers, used by the calling thread's context.
class Built_On_Workers : public sim_test::Programs_Test {
 protected:
  // A member, so the workers start before SetUp and stop after TearDown.
  Task_System tasks;
};

}  // namespace

// Where the workers get no context of their own (another window system, a
// driver that refuses), the calling thread builds the same programs.
TEST_F(Built_On_Workers, RunInTheCallingThreadsContextAndFallBackWithoutWorkerContexts) {
  struct Case {
    const char* name;
    // A plain function pointer: the second case puts in a lambda that returns no contexts, which
    // plays a system where they cannot be made.
    fs::Worker_Contexts (*make)(int count);
    bool on_workers;
  };
  const Case cases[] = {
      {"worker contexts", fs::create_worker_contexts, true},
      {"no worker context", [](int) { return fs::Worker_Contexts{}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install_table(*ctx);
    fs::Compile_Options options = options_for(Mode::Workers, only({Program_Type::Init, Program_Type::Model_Render}));
    options.make_worker_contexts = c.make;
    splashscreen::Context splash;
    sim_test::Log_Capture log;
    Link_Threads linkers;
    fs::build_programs(*ctx, splash, options);
    EXPECT_EQ(linkers.links(), 2);
    // The calling thread must link when no worker context was made, and must stay out of it when
    // there was one.
    EXPECT_EQ(linkers.threads().contains(std::this_thread::get_id()), !c.on_workers);
    EXPECT_EQ(log.find(Log_Level::DEBUG, "The GPU programs build on the main thread").size(), c.on_workers ? 0u : 1u);
    EXPECT_TRUE(log.find(Log_Level::ERROR, "").empty());
    // The denominator remains that of the whole table even though two programs were selected.
    EXPECT_DOUBLE_EQ(splash.progress.load(), 2.0 / 249.0);
    ASSERT_NE(fs::program_handle(ctx->programs[size_t(Program_Type::Model_Render)]), 0u);
    ASSERT_NE(fs::program_handle(ctx->programs[size_t(Program_Type::Init)]), 0u);
    EXPECT_EQ(std::get<fs::Program_Compute>(ctx->programs[size_t(Program_Type::Init)]).local_size,
              (std::array<uint32_t, 3>{8, 8, 8}));

    // The calling thread's context runs what a worker linked.
    make(fs::Texture_Name::Velocity, 12, 8, 10, std::vector<sim_test::Vec4>(12 * 8 * 10, {9, 9, 9, 9}));
    fs::set_uniform_vec4(*ctx, Program_Type::Init, "init_value", {0.5f, -1, 2, 3});
    const fs::Texture_Binding out[] = {{fs::Texture_Name::Velocity, 0}};
    fs::bind_textures(*ctx, {}, out);
    fs::dispatch(*ctx, Program_Type::Init, {12, 8, 10}, true);
    // The volume was filled with 9 beforehand, so a texel the program missed would show. Its sides
    // of 12 and 10 are no multiples of the work-group size 8, so partly used groups are covered
    // too.
    for (const sim_test::Vec4& v : read(fs::Texture_Name::Velocity)) ASSERT_EQ(v, (sim_test::Vec4{0.5f, -1, 2, 3}));
    fs::release_programs(*ctx);
    // The record still holds a program that has just been deleted, and GL may give the same name
    // to a program of the next round.
    ctx->current_bound_program = 0;
  }
}

// The four variants differ in their table constants, yet their preprocessed texts fall into one
// set entry, so the constants leave no trace in the source.
TEST(Program_Sources, ParticleLightingVariantsPreprocessToOneText) {
  std::set<std::string> texts;
  for (Program_Type t : {Program_Type::Particles_Lighting_2, Program_Type::Particles_Lighting_4,
                         Program_Type::Particles_Lighting_8, Program_Type::Particles_Lighting_16}) {
    const auto& row = std::get<fs::Program_Compute>(fs::program_table()[size_t(t)]);
    // A new set for each variant, so that no run sees the includes gathered by the one before.
    fs::Included_Set included;
    std::array<uint32_t, 3> local{1, 1, 1};
    texts.insert(*fs::shader_preprocess(row.filename_compute, std::span(row.consts.data(), size_t(row.consts_cnt)),
                                        included, local));
  }
  EXPECT_EQ(texts.size(), 1u);
  // A stack family does use its constant.
  const auto& inject = std::get<fs::Program_Compute>(fs::program_table()[size_t(Program_Type::Inject_Combustion_16)]);
  fs::Included_Set included;
  std::array<uint32_t, 3> local{1, 1, 1};
  const std::string text = *fs::shader_preprocess(inject.filename_compute, std::span(inject.consts.data(), 1), included, local);
  // The line break is part of the search, so that a longer number beginning with 21 would not
  // match.
  EXPECT_NE(text.find("#define SDF_STACK_SIZE 21\n"), std::string::npos);
}

namespace {

// The first three fail in different stages: compiling a compute shader, linking, and compiling a
// fragment shader. The last two build and serve the test of the uniform maps.
const fs::Shader_Source BROKEN_SOURCES[] = {
    {"t/bad_compile.glsl",
     "#version 440 core\nlayout(local_size_x = 4) in;\nvoid main() {\n  undeclared = 1;\n}\n"},
    {"t/bad_link.glsl", "#version 440 core\nvoid main() {\n}\n"},  // a compute stage without a work-group size
    {"t/bad_fragment.glsl", "#version 440 core\nout vec4 c;\nvoid main() { c = nothing; }\n"},
    {"t/uniforms.glsl",
     "#version 440 core\nlayout(local_size_x = 1) in;\nstruct Light { vec3 color; float power; };\n"
     "uniform Light lights[2];\nuniform vec4 weights[4];\n"
     "layout(std430, binding = 0) buffer O { vec4 o[]; };\n"
     "void main() { o[0] = weights[3] + vec4(lights[1].color * lights[int(o[1].x)].power, 0.0); }\n"},
    {"t/no_uniforms.glsl", "#version 440 core\nlayout(local_size_x = 1) in;\nvoid main() {\n}\n"},
};

}  // namespace

TEST_F(Build_Programs, AFailureCostsOnlyItsOwnProgram) {
  fs::Extra_Shader_Sources extra(BROKEN_SOURCES);
  test_support::Allow_Gl_Errors driver_reports_the_compile_errors;
  // Installed once, outside the loop over the modes: repeating it would put the good file names
  // back over the broken ones set below.
  install_table(*ctx);
  std::get<fs::Program_Compute>(ctx->programs[size_t(Program_Type::Init)]).filename_compute = "t/bad_compile.glsl";
  std::get<fs::Program_Compute>(ctx->programs[size_t(Program_Type::Copy)]).filename_compute = "t/bad_link.glsl";
  // This name is in no source list, so the lookup itself fails before anything reaches the driver.
  std::get<fs::Program_Compute>(ctx->programs[size_t(Program_Type::Blend)]).filename_compute = "t/missing.glsl";
  std::get<fs::Program_Raster>(ctx->programs[size_t(Program_Type::Vorticles_Render)]).filename_fragment =
      "t/bad_fragment.glsl";
  const Program_Type failing[] = {Program_Type::Init, Program_Type::Copy, Program_Type::Blend,
                                  Program_Type::Vorticles_Render};
  const Program_Type sound[] = {Program_Type::Swap, Program_Type::Divergence, Program_Type::Model_Render,
                                Program_Type::Velocity_Reduction};
  fs::Compile_Options options = only({Program_Type::Init, Program_Type::Copy, Program_Type::Blend,
                                      Program_Type::Vorticles_Render, Program_Type::Swap, Program_Type::Divergence,
                                      Program_Type::Model_Render, Program_Type::Velocity_Reduction});
  const Task_System tasks;
  for (Mode mode : {Mode::Driver, Mode::Serial, Mode::Workers}) {
    SCOPED_TRACE(mode_name(mode));
    options = options_for(mode, options);
    splashscreen::Context splash;
    sim_test::Log_Capture log;
    // The source listing goes to standard output and not to the log, so it is captured separately
    // and fetched before the first check.
    testing::internal::CaptureStdout();
    fs::build_programs(*ctx, splash, options);
    const std::string listing = testing::internal::GetCapturedStdout();

    for (Program_Type t : failing) {
      // A failed program is left with handle 0 and an empty uniform map, so later code can tell
      // that it is not usable.
      EXPECT_EQ(fs::program_handle(ctx->programs[size_t(t)]), 0u) << fs::program_type_name(t);
      std::visit(
          [](auto& r) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(r)>, std::monostate>) {
              EXPECT_TRUE(r.uniforms.empty());
            }
          },
          ctx->programs[size_t(t)]);
    }
    for (Program_Type t : sound) EXPECT_NE(fs::program_handle(ctx->programs[size_t(t)]), 0u) << fs::program_type_name(t);

    EXPECT_EQ(log.find(Log_Level::ERROR, "Source t/missing.glsl not found").size(), 1u);
    EXPECT_EQ(log.find(Log_Level::ERROR, "Shader \"t/bad_compile.glsl\" failed to compile:\n").size(), 1u);
    EXPECT_EQ(log.find(Log_Level::ERROR, "Shader \"t/bad_fragment.glsl\" failed to compile:\n").size(), 1u);
    // `find` matches the start of a message. The compile errors also contain line breaks, but only
    // the link log begins with one.
    EXPECT_EQ(log.find(Log_Level::ERROR, "\n").size(), 1u);  // the link log
    const std::vector<std::string> summary = log.find(Log_Level::ERROR, "Programs that failed to build");
    ASSERT_EQ(summary.size(), 1u);
    // All failures are named in one summary line; the loop after it makes sure that no working
    // program is accused.
    for (Program_Type t : failing) EXPECT_NE(summary[0].find(fs::program_type_name(t)), std::string::npos);
    for (Program_Type t : sound) EXPECT_EQ(summary[0].find(fs::program_type_name(t)), std::string::npos);
    EXPECT_EQ(log.find(Log_Level::INFO, "Total processing time: \t").size(), 1u);
    // Failed programs count as done as well: four failures and four successes give 8.
    EXPECT_DOUBLE_EQ(splash.progress.load(), 8.0 / 249.0);

    // Not NVIDIA: every line of the failing sources, none highlighted.
    EXPECT_NE(listing.find("   4  |   undeclared = 1;\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("   1  | #version 440 core\n"), std::string::npos);
    EXPECT_EQ(listing.find("\x1b["), std::string::npos);
    // Drops the handles but leaves the changed file names, so the next mode starts from the same
    // broken table.
    fs::release_programs(*ctx);
  }
}

TEST_F(Build_Programs, UniformMapsUseTheDriversNames) {
  fs::Extra_Shader_Sources extra(BROKEN_SOURCES);
  install_table(*ctx);
  std::get<fs::Program_Compute>(ctx->programs[size_t(Program_Type::Difference)]).filename_compute = "t/uniforms.glsl";
  std::get<fs::Program_Compute>(ctx->programs[size_t(Program_Type::Histograms)]).filename_compute =
      "t/no_uniforms.glsl";
  splashscreen::Context splash;
  fs::build_programs(*ctx, splash, only({Program_Type::Difference, Program_Type::Histograms}));
  const auto& row = std::get<fs::Program_Compute>(ctx->programs[size_t(Program_Type::Difference)]);
  ASSERT_NE(row.handle, 0u);
  EXPECT_EQ(row.local_size, (std::array<uint32_t, 3>{1, 1, 1}));
  std::set<std::string> names;
  for (const auto& [name, info] : row.uniforms) {
    names.insert(name);
    EXPECT_EQ(info.name, name);
    // The key, the stored name and the location must agree with what the driver answers for that
    // name, since uniforms are set by looking them up here.
    EXPECT_EQ(info.location, gl::api.GetUniformLocation(GLuint(row.handle), name.c_str()));
  }
  // An array of a basic type has one entry, "weights[0]" with size 4, whereas an array of structs
  // has one for each element and member. The index read from the buffer at run time keeps both
  // `power` members in use.
  EXPECT_EQ(names, (std::set<std::string>{"weights[0]", "lights[0].color", "lights[0].power", "lights[1].color",
                                          "lights[1].power"}));
  EXPECT_EQ(row.uniforms.at("weights[0]").size, 4);
  EXPECT_EQ(row.uniforms.at("weights[0]").kind, uint32_t(GL_FLOAT_VEC4));
  const auto& empty = std::get<fs::Program_Compute>(ctx->programs[size_t(Program_Type::Histograms)]).uniforms;
  EXPECT_TRUE(empty.empty());
  // A program without uniforms leaves the map as a new one, with no buckets reserved.
  EXPECT_EQ(empty.bucket_count(), fs::Uniform_Map().bucket_count());
}

TEST(Shader_Error, ListingAroundTheLineAnNvidiaLogNames) {
  std::string source;
  for (int i = 1; i <= 20; ++i) source += fmt::format("line {}\n", i);
  // The line numbers listed, escape sequences left out.
  const auto listed = [](std::string listing) {
    // Colours are removed before the text is split into lines. The reset after the highlighted
    // line stands behind its line break, so it would begin the next line, where `stoi` would
    // throw.
    for (size_t esc = listing.find('\x1b'); esc != std::string::npos; esc = listing.find('\x1b'))
      listing.erase(esc, listing.find('m', esc) - esc + 1);
    std::vector<int> numbers;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) numbers.push_back(std::stoi(line.substr(0, line.find(" | "))));
    return numbers;
  };
  struct Case {
    std::string log;
    bool nvidia;
    // The window runs from four lines before the named one to five after it, cut to the source: 12
    // gives 8 to 17, 2 gives 1 to 7 and 19 gives 15 to 20. Without a line number, or with another
    // driver, all 20 lines are listed. The number may also be hexadecimal, as 0x0c for 12.
    int first, last;
  };
  const Case cases[] = {
      {"0(12) : error C1008: undefined variable", true, 8, 17},
      {"0(0x0c) : error", true, 8, 17},
      {"0(2) : error", true, 1, 7},
      {"0(19) : error", true, 15, 20},
      {"0(12) : error", false, 1, 20},
      {"no line here", true, 1, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    const std::string listing = fs::shader_error_listing(source, c.log, c.nvidia);
    std::vector<int> expected;
    for (int n = c.first; n <= c.last; ++n) expected.push_back(n);
    EXPECT_EQ(listed(listing), expected);
  }
  const std::string at12 = fs::shader_error_listing(source, "0(12) : error", true);
  EXPECT_NE(at12.find("\x1b[31m  12 \x1b[0m | \x1b[1mline 12\n\x1b[0m"), std::string::npos) << at12;
  EXPECT_NE(at12.find("  11  | line 11\n"), std::string::npos);
  EXPECT_EQ(fs::shader_error_listing(source, "0(12) : error", false).find("\x1b["), std::string::npos);
}

namespace {

int64_t buffer_size(uint32_t buffer) {
  // Starts at -1, so a query that fails is not taken for an empty buffer, a size several tests
  // expect.
  GLint64 size = -1;
  gl::api.GetNamedBufferParameteri64v(buffer, GL_BUFFER_SIZE, &size);
  return size;
}

// Run with a thread reading the splash record as the splash screen's does,
// and with the splash screen off (nobody reads it): start-up is the same.
class Start_Up : public sim_test::Simulator_Test, public testing::WithParamInterface<bool> {};

}  // namespace

// Names the two variants, so that a failure reads Shown or Off instead of an index.
INSTANTIATE_TEST_SUITE_P(Splash, Start_Up, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Shown" : "Off"; });

TEST_P(Start_Up, BuffersSamplersFramebuffersAndSplash) {
  splashscreen::Context splash;
  sim_test::Log_Capture log;
  std::atomic<bool> finished{false};
  std::vector<double> seen;  // the values shown, while present
  std::thread reader;
  if (GetParam())
    reader = std::thread([&] {
      for (bool last = false; !last;) {
        // Read before the progress, so one last round follows the end of start-up; the check that
        // the list ends at 1.0 relies on it.
        last = finished.load();
        const double p = splash.progress.load();
        if (splash.present.load() && (seen.empty() || seen.back() != p)) seen.push_back(p);
      }
    });
  fs::compile_programs(*ctx, splash, only({Program_Type::Particles_Init, Program_Type::Vorticles_Init}));
  finished = true;
  // Without a splash reader the thread was never started and is not joinable.
  if (reader.joinable()) {
    reader.join();
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "the bar never goes back";
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 1.0);
  }
  EXPECT_TRUE(log.find(Log_Level::ERROR, "").empty());
  EXPECT_EQ(log.find(Log_Level::DEBUG, "Init vorticles").size(), 1u);
  EXPECT_DOUBLE_EQ(splash.progress.load(), 1.0);
  EXPECT_TRUE(splash.present.load());
  EXPECT_EQ(ctx->splash_ctx, &splash);
  EXPECT_EQ(ctx->yield, &fs::compile_programs_noop);

  const fs::Simulation_Context& sim = ctx->sim_ctx;
  const fs::GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  // The expected size in bytes of each buffer right after start-up. A size of 0 means that the
  // name exists but has no storage yet.
  const std::pair<uint32_t, int64_t> sizes[] = {
      {sim.ssbo_debug, 1048576}, {sim.ssbo_particles, 65536}, {sim.ssbo_particles_feedback, 49152},
      {sim.ssbo_distance_fields, 32768}, {sim.ssbo_distance_fields_collider, 32768},
      {sim.ssbo_distance_fields_particles, 32768}, {sim.ssbo_distance_fields_masks, 32768},
      {sim.ssbo_forces, 4608}, {sim.ssbo_voxelization_vertices, 0}, {sim.ssbo_vorticles, 24576},
      {sim.ssbo_model, 0}, {sim.ssbo_transformed_vertices, 0}, {sim.ssbo_soit_volume, 64},
      {sim.ssbo_vector_grid, 16}, {gp.ssbo, 2 * 131072 * int64_t(sizeof(fs::GPU_particle))}, {gp.ssbo_tmp, 4},
      {gp.ssbo_limited, 1048576},
      {gp.ssbo_display, 6291456}, {gp.ssbo_indices, 525312}, {gp.ssbo_indices2, 1024},
      {gp.ssbo_emission_pool, 0}, {gp.ssbo_emitter, 1408}, {gp.ssbo_counters_emission, 32},
      {gp.ssbo_compact, 524288}, {gp.ssbo_counter, 12}, {gp.atomic_counter_compact, 4},
  };
  std::set<uint32_t> names;
  for (const auto& [buffer, size] : sizes) {
    // True for the empty buffers too, as a name made by the direct-state functions is a buffer
    // object from the start.
    EXPECT_TRUE(gl::api.IsBuffer(buffer)) << buffer;
    EXPECT_EQ(buffer_size(buffer), size) << buffer;
    names.insert(buffer);
  }
  // Equal counts mean that no two members share a buffer.
  EXPECT_EQ(names.size(), std::size(sizes));
  EXPECT_EQ(gp.ssbo_accumulation, 0u);
  // The two large buffers get their storage when first used: the model
  // buffer from the first model, the emission pool from its first user.
  EXPECT_EQ(sim.ssbo_model_size, 0);
  // The pool's length is already recorded although its buffer is empty; the first user reads it to
  // size the storage.
  EXPECT_EQ(gp.spawn_pool_size, 20971520);
  EXPECT_EQ(gp.spawn_pool_count, 20971520);
  EXPECT_EQ(sim.model_arena.regions.capacity(), 16u);
  EXPECT_EQ(sim.num_voxels, (std::array<int64_t, 3>{128, 128, 128}));
  EXPECT_EQ(sim.sdf_stack_depth, 20);
  EXPECT_TRUE(sim.raymarch_accelerator && sim.raymarch_accelerator_mip && !sim.raymarch_accelerator_fullres);
  EXPECT_EQ(sim.vorticles_pool_size, 512);
  EXPECT_EQ(gp.compact_actual_block_size, 65536);
  EXPECT_TRUE(gp.compact_resize_happened);  // set again by the pool initialisation

  // The counter buffer is immutable and stays mapped.
  GLint immutable = 0, mapped = 0;
  // Only immutable storage may stay mapped while the GPU uses the buffer, so both properties are
  // needed for the pointer below to remain valid.
  gl::api.GetNamedBufferParameteriv(gp.ssbo_counter, GL_BUFFER_IMMUTABLE_STORAGE, &immutable);
  gl::api.GetNamedBufferParameteriv(gp.ssbo_counter, GL_BUFFER_MAPPED, &mapped);
  EXPECT_EQ(immutable, GL_TRUE);
  EXPECT_EQ(mapped, GL_TRUE);
  ASSERT_NE(gp.ssbo_counter_ptr, nullptr);
  // The buffer of 12 bytes holds three 32-bit counters; this is the third, read straight through
  // the mapping.
  EXPECT_EQ(static_cast<const uint32_t*>(gp.ssbo_counter_ptr)[2], 0u);

  // Samplers: None is 0, the other eight distinct.
  EXPECT_EQ(ctx->sampler_handles[0], 0u);
  std::set<fs::Handle> samplers(ctx->sampler_handles.begin() + 1, ctx->sampler_handles.end());
  // Eight entries in the set mean that no two modes share a sampler object.
  EXPECT_EQ(samplers.size(), 8u);
  for (fs::Handle s : samplers) EXPECT_TRUE(gl::api.IsSampler(GLuint(s)));

  // Border_Linear reads transparent black outside a white texture.
  GLuint texture = 0;
  gl::api.CreateTextures(GL_TEXTURE_2D, 1, &texture);
  gl::api.TextureStorage2D(texture, 1, GL_RGBA8, 4, 4);
  const std::vector<uint32_t> white(16, 0xFFFFFFFFu);
  // White throughout, so black can come only from the sampler's border.
  gl::api.TextureSubImage2D(texture, 0, 0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
  test_support::Built_Program probe = test_support::build_compute_program(
      "#version 450\nlayout(local_size_x = 1) in;\nlayout(binding = 0) uniform sampler2D t;\n"
      "layout(std430, binding = 0) buffer O { vec4 o[2]; };\n"
      "void main() { o[0] = texture(t, vec2(-3.0, 0.5)); o[1] = texture(t, vec2(0.5)); }\n");
  ASSERT_NE(probe.program, 0u) << probe.log;
  GLuint out = 0;
  gl::api.CreateBuffers(1, &out);
  gl::api.NamedBufferData(out, 32, nullptr, GL_DYNAMIC_READ);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, out);
  gl::api.BindTextureUnit(0, texture);
  // A bound sampler object overrides the texture's own wrap and filter settings, so the probe
  // tests this sampler and not the texture.
  gl::api.BindSampler(0, GLuint(ctx->sampler_handles[size_t(fs::Sampler_Mode::Border_Linear)]));
  gl::api.UseProgram(probe.program);
  gl::api.DispatchCompute(1, 1, 1);
  // The shader's writes are not ordered before a buffer read-back without this barrier.
  gl::api.MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  std::array<float, 8> read{};
  gl::api.GetNamedBufferSubData(out, 0, 32, read.data());
  // The first four values are the lookup at u = -3, outside the texture, with alpha 0 as well; the
  // last four are the centre.
  EXPECT_EQ(read, (std::array<float, 8>{0, 0, 0, 0, 1, 1, 1, 1}));
  gl::api.BindSampler(0, 0);
  gl::api.UseProgram(0);
  // The probe was bound past the context's own bookkeeping, so the record is set to match the
  // unbound state.
  ctx->current_bound_program = 0;
  gl::api.DeleteProgram(probe.program);
  gl::api.DeleteBuffers(1, &out);
  gl::api.DeleteTextures(1, &texture);

  // The depth renderbuffer named by the context is framebuffer5's.
  GLint depth1 = 0, depth5 = 0;
  gl::api.GetNamedFramebufferAttachmentParameteriv(GLuint(ctx->framebuffer), GL_DEPTH_ATTACHMENT,
                                                   GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &depth1);
  gl::api.GetNamedFramebufferAttachmentParameteriv(GLuint(ctx->framebuffer5), GL_DEPTH_ATTACHMENT,
                                                   GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &depth5);
  EXPECT_EQ(GLuint(depth5), ctx->depthbuffer);
  // The two framebuffers must not share a depth buffer, and the first must really have one.
  EXPECT_NE(depth1, depth5);
  EXPECT_NE(depth1, 0);

  // The texture chains are made.
  EXPECT_NE(ctx->texture(fs::Texture_Name::Render_Sky_Palette).current_handle, 0u);
  EXPECT_NE(fs::program_handle(ctx->programs[size_t(Program_Type::Particles_Init)]), 0u);
}

namespace {

// Runs the real start-up and then shrinks the pool. This works because the size is read when the
// pool is first used, not when its name is made: 1000 entries of 16 bytes are 16,000 bytes.
class Emission_Pool : public sim_test::Simulator_Test {
 protected:
  void SetUp() override {
    sim_test::Simulator_Test::SetUp();
    splashscreen::Context splash;
    fs::compile_programs(*ctx, splash, only({Program_Type::Particles_Init, Program_Type::Vorticles_Init}));
    // A small pool: the start-up's 20,971,520 entries would be 320 MiB.
    ctx->gpu_particles_ctx.spawn_pool_size = 1000;
  }
};

}  // namespace

TEST_F(Emission_Pool, TheFirstUseMakesItZeroedAndLaterUsesKeepIt) {
  fs::GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  const uint32_t name = gp.ssbo_emission_pool;
  ASSERT_NE(name, 0u);
  ASSERT_EQ(buffer_size(name), 0);

  // The storage is given to the name made at start-up, so a copy of that name taken earlier
  // remains valid.
  ASSERT_EQ(fs::gpu_particles_emission_pool(gp), name);
  EXPECT_EQ(gp.ssbo_emission_pool, name);
  ASSERT_EQ(buffer_size(name), 16000);
  // Filled with a nonzero word first, so that a read that returned nothing would not pass for
  // zeros.
  std::vector<uint32_t> words(4000, 0xdeadbeefu);
  gl::api.GetNamedBufferSubData(name, 0, 16000, words.data());
  EXPECT_EQ(std::count(words.begin(), words.end(), 0u), 4000);

  // What a user wrote stays: a later call neither remakes nor clears it.
  const uint32_t marker[4] = {1, 2, 3, 4};
  // Written at byte 16, the second entry, and read back after another call; clearing again would
  // turn it to zeros.
  gl::api.NamedBufferSubData(name, 16, 16, marker);
  EXPECT_EQ(fs::gpu_particles_emission_pool(gp), name);
  uint32_t back[4] = {};
  gl::api.GetNamedBufferSubData(name, 16, 16, back);
  EXPECT_TRUE(std::equal(std::begin(back), std::end(back), std::begin(marker)));
  EXPECT_EQ(buffer_size(name), 16000);
}

TEST_F(Emission_Pool, ARefusedAllocationIsReportedAndTriedAgainOnTheNextUse) {
  fs::GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  const uint32_t name = gp.ssbo_emission_pool;
  {
    bool refused = false;
    // Both spies end with this block, so the last call of the test reaches the driver undisturbed.
    test_support::Gl_Spy<&gl::Api::GetError> errors;
    errors.replace = [&](auto real) -> GLenum {
      // The driver's own error is taken first in any case. The invented one is reported once,
      // right after the refused allocation, so a caller that reads errors until there are none
      // comes to an end.
      const GLenum e = real();
      if (!refused) return e;
      refused = false;
      return GLenum(GL_OUT_OF_MEMORY);
    };
    test_support::Gl_Spy<&gl::Api::NamedBufferData> data;
    data.replace = [&](auto real, GLuint buffer, GLsizeiptr size, const void* bytes, GLenum usage) {
      // Swallows just the pool's allocation, which leaves the buffer at size 0 as a real refusal
      // would; other sizes go through.
      if (size == 16000) {
        refused = true;
        return;
      }
      real(buffer, size, bytes, usage);
    };
    sim_test::Log_Capture log;
    // The caller gets 0 and not the name, so it can tell that there is no storage to use.
    EXPECT_EQ(fs::gpu_particles_emission_pool(gp), 0u);
    EXPECT_EQ(log.find(Log_Level::ERROR, "The particle emission pool could not be allocated (16000 bytes)").size(),
              1u);
  }
  EXPECT_EQ(gp.ssbo_emission_pool, name) << "the name is kept";
  EXPECT_EQ(buffer_size(name), 0);
  // The size is still 0, so the call allocates again and now succeeds under the same name.
  EXPECT_EQ(fs::gpu_particles_emission_pool(gp), name);
  EXPECT_EQ(buffer_size(name), 16000);
}
