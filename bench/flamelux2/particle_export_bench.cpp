// The particle export of one frame: picking the live half of a
// 1,000,000-slot pool copy into a frame record (axes turned, every
// attribute, one arena), encoding that frame's archive (MB/s), and the
// command-line export of the untouched built-in default project (seconds;
// the program is started as a user would, on the display the benchmark
// runs on, and its one flipbook is checked).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <Imath/half.h>

#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/gpu_particles.h"
#include "qam/abc/ogawa.h"
#include "qam/abc/particles.h"
#include "support/test_support.h"

namespace {

namespace sim = flamelux_simulator;
namespace fs = std::filesystem;

constexpr size_t POOL = 1'000'000;

// Even slots get a lifetime of 2 and odd slots -1, so 500,000 particles are live and no two of
// them are neighbours: the picking cannot benefit from long live runs.
std::vector<sim::GPU_particle> half_live_pool() {
  std::vector<sim::GPU_particle> pool(POOL);
  for (size_t i = 0; i < POOL; ++i) {
    sim::GPU_particle& p = pool[i];
    p.lifetime = i % 2 == 0 ? 2.0f : -1.0f;
    // Whole-number coordinates with three prime periods: a position comes back only after 97 * 89
    // * 83 = 716,539 slots.
    p.position = {float(i % 97), float(i % 89), float(i % 83)};
    // Two half floats share one word, x in the low 16 bits and y in the high 16: 0.5 is 0x3800 and
    // -1 is 0xBC00, giving 0xBC003800. The bits are widened to uint32_t before the shift, because
    // shifting them as an int would run into the sign bit.
    p.velocity_xy = uint32_t(Imath::half(0.5f).bits()) | uint32_t(Imath::half(-1.0f).bits()) << 16;
    p.velocityz_fuel = Imath::half(2.0f).bits();
    // Multiplying by 0x10001 copies the 16 bits into both halves of the word: 0.25 is 0x3400, so
    // the word becomes 0x34003400.
    p.color_xy = p.color_zw = p.size_timeoffset = uint32_t(Imath::half(0.25f).bits()) * 0x10001u;
  }
  return pool;
}

// Shared by both particle benchmarks, so the archive that is encoded comes from the same kind of
// frame as the one whose picking is timed.
flamelux2::Particle_Frame_Options every_attribute() {
  flamelux2::Particle_Frame_Options o;
  o.coordinate_system = sim::CoordinateSystem::Z_Up_Right_Handed;
  o.colors = o.densities = o.ages = o.sizes = true;
  return o;
}

void BM_ParticleFrameFromPool(benchmark::State& state) {
  const std::vector<sim::GPU_particle> pool = half_live_pool();
  const flamelux2::Particle_Frame_Options options = every_attribute();
  for (auto _ : state) {
    bool failed = false;
    qam::Abc_Particles* frame = flamelux2::particle_frame_from_pool(pool, options, &failed);
    benchmark::DoNotOptimize(frame);
    if (frame == nullptr) {
      state.SkipWithError("no memory for the frame");
      return;
    }
    // Each frame has to be released by its caller. This happens inside the timed loop, so the
    // figure includes giving the memory back.
    qam::abc_particles_release(frame);
  }
  // Counts pool slots, not live particles: the rate covers the dead half that is looked at and
  // skipped.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(POOL));
}
BENCHMARK(BM_ParticleFrameFromPool)->Unit(benchmark::kMillisecond);

void BM_ParticleArchiveWrite(benchmark::State& state) {
  const std::vector<sim::GPU_particle> pool = half_live_pool();
  bool failed = false;
  qam::Abc_Particles* frame = flamelux2::particle_frame_from_pool(pool, every_attribute(), &failed);
  if (frame == nullptr) {
    state.SkipWithError("no memory for the frame");
    return;
  }
  alembic::Memory_Sink sink;
  int64_t bytes = 0;
  for (auto _ : state) {
    // The sink is started anew for each archive, because its size is added to the total below;
    // bytes left from an earlier archive would be counted twice.
    alembic::memory_sink_init(sink);
    if (!qam::write_particles_archive(&sink, *frame)) {
      state.SkipWithError("the archive was not written");
      // A break instead of a return, so that the frame is still released after the loop.
      break;
    }
    bytes += int64_t(sink.bytes.size());
  }
  state.SetBytesProcessed(bytes);
  qam::abc_particles_release(frame);
}
BENCHMARK(BM_ParticleArchiveWrite)->Unit(benchmark::kMillisecond);

// The built-in default project as it ships (128 × 128 × 256 voxels, a
// 2048² flipbook of 64 frames), exported by the program from the command
// line; one iteration is one whole run.
void BM_CommandLineExportOfTheDefaultProject(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display (Xvfb is enough)");
    return;
  }
  // The process id in the folder name keeps two runs on one machine from overwriting or deleting
  // each other's files.
  const fs::path root = fs::temp_directory_path() / ("flamelux-export-bench-" + std::to_string(getpid()));
  fs::create_directories(root / "exe");
  fs::create_directories(root / "home");
  fs::copy_file(test_support::build_path("FLAMELUX_EXE"), root / "exe" / "flamelux", fs::copy_options::overwrite_existing);
  // The stream is a temporary, closed at the end of this statement, so the settings are written
  // out before the program starts.
  std::ofstream(root / "exe" / "config.ini") << "[General]\nshow_startup = false\n";
  flamelux2::install_default_project_file(flamelux2::builtin_default_project_file());
  flamelux2::Project* project = flamelux2::new_default_project();
  const fs::path file = root / "exe" / "default.flare";
  if (project == nullptr || !flamelux2::dump_project(project, file.string())) {
    state.SkipWithError("the default project could not be written");
    flamelux2::delete_project(project);
    return;
  }
  flamelux2::delete_project(project);
  const std::string home = "HOME=" + (root / "home").string();
  const std::string display = std::string("DISPLAY=") + std::getenv("DISPLAY");
  for (auto _ : state) {
    const fs::path out = root / "out";
    // Output of an earlier iteration is removed, so the check can only pass on files that this run
    // has written.
    fs::remove_all(out);
    std::vector<std::string> args{(root / "exe" / "flamelux").string(), "--nosplash", "--export-image", out.string(),
                                  file.string()};
    // This is the child's whole environment; no other variable set in the calling shell reaches
    // the program.
    std::vector<std::string> env{"PATH=/usr/bin:/bin", home, display};
    std::vector<char*> argv, envp;
    // argv and envp hold pointers into the strings of args and env. Both string vectors are
    // therefore complete before the pointers are taken, must not change until the spawn, and each
    // pointer list ends with a null.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number directly and does not search PATH, so argv[0] has to be
    // the full path of the program.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
      state.SkipWithError("the program did not start");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Both tests are needed: a program ended by a signal has no exit code to read, and counts as a
    // failed export.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the export failed");
      break;
    }
    // The check runs with the timer stopped, so the figure covers the export alone.
    state.PauseTiming();
    const std::string check =
        "/usr/bin/python3 " + test_support::build_path("EXPORT_RUN_CHECK_PY") + " --flipbook " + out.string();
    if (std::system(check.c_str()) != 0) state.SkipWithError("the exported flipbook did not pass its check");
    state.ResumeTiming();
  }
  fs::remove_all(root);
}
// Wall time, because the work is done in a child process whose CPU time does not show up in this
// thread's.
BENCHMARK(BM_CommandLineExportOfTheDefaultProject)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
