// The import module's costs: a 100,000-triangle FBX file through the assimp
// back end (time and peak resident memory), welding corners, and baking a
// 10,000-triangle mesh over 250 frames of blend-shape animation.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "context/caller.h"
#include "context/fake_back_end.h"
#include "context/module.h"

namespace {

namespace fs = std::filesystem;

// A grid of 50,000 quads (100,000 triangles) written as OBJ, converted to an
// ASCII FBX file by the assimp tool once per run.
const std::string& big_file() {
  // The static initialiser does the slow conversion on the first call; later calls return the same
  // bytes. An empty string stands for failure, which the caller has to check.
  static const std::string bytes = [] {
    // The process id in the folder name keeps simultaneous runs from overwriting or deleting each
    // other's files.
    const fs::path dir = fs::temp_directory_path() / ("context_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    {
      // The enclosing block closes the stream, which flushes the text to disk before the tool
      // opens the file.
      std::ofstream obj(dir / "grid.obj");
      const int n = 224;  // 224 × 224 quads ≈ 100,352 triangles
      // Inclusive bounds: 224 quads a side need 225 points a side, 50,625 in all.
      for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) obj << "v " << x << " " << y << " " << ((x * 7 + y * 3) % 5) * 0.1 << "\n";
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          // OBJ counts vertices from 1, hence the final + 1. With n = 224, the point x = 0, y = 1
          // is number 226.
          const int a = y * (n + 1) + x + 1;
          // The corners go round the quad, not row by row; the first face is 1 2 227 226.
          obj << "f " << a << " " << a + 1 << " " << a + n + 2 << " " << a + n + 1 << "\n";
        }
    }
    const std::string command = "assimp export '" + (dir / "grid.obj").string() + "' '" +
                                (dir / "grid.fbx").string() + "' -ffbxa >/dev/null 2>&1";
    std::string text;
    // On a non-zero exit status the text stays empty, and the folder is still removed below.
    if (std::system(command.c_str()) == 0) {
      std::ifstream in(dir / "grid.fbx", std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove_all(dir);
    return text;
  }();
  return bytes;
}

void BM_ImportLargeFileThroughAssimp(benchmark::State& state) {
  const std::string& bytes = big_file();
  if (bytes.empty()) {
    state.SkipWithError("assimp export failed (assimp-utils missing?)");
    return;
  }
  Caller caller{bytes};
  int64_t triangles = 0;
  for (auto _ : state) {
    FBX_Scene* scene = caller.import(0x627);
    if (!scene) {
      state.SkipWithError("import failed");
      return;
    }
    // Reset for each import, so the total after the loop describes one file and can be multiplied
    // by the iteration count.
    triangles = 0;
    for (const fbx::Mesh& m : scene->models.data[0].meshes_storage) triangles += m.indices.count / 3;
    // Freed within the timed loop: the release is part of the measured time, and scenes do not
    // pile up in the peak memory figure.
    fbx_scene_free(scene);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["triangles"] = double(triangles);
  // Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB. It is the peak of the whole
  // process so far, including benchmarks that ran earlier.
  state.counters["peak_rss_mib"] = double(usage.ru_maxrss) / 1024.0;
  state.SetItemsProcessed(state.iterations() * triangles);
}
BENCHMARK(BM_ImportLargeFileThroughAssimp)->Unit(benchmark::kMillisecond)->Iterations(3);

// A grid mesh of `quads` × `quads` quads as triangles on the fake back end,
// with per-corner normals (every corner of a control point agrees, so
// welding reuses vertices).
fake_sdk::Fake_Mesh* grid(fake_sdk::World& world, int quads) {
  fake_sdk::Fake_Mesh* m = world.mesh(world.node(world.root, "Grid"));
  for (int y = 0; y <= quads; ++y)
    for (int x = 0; x <= quads; ++x) m->points.push_back({{double(x), double(y), 0, 0}});
  auto normals = std::make_unique<fake_sdk::Fake_Element>();
  normals->mapping = fake_sdk::eByControlPoint;
  // One normal for each control point, so the points must all have been added before this line
  // takes their count.
  normals->direct.assign(m->points.size(), {{0, 0, 1, 0}});
  m->normals.push_back(std::move(normals));
  for (int y = 0; y < quads; ++y)
    for (int x = 0; x < quads; ++x) {
      // Indices start at 0 here, unlike in the OBJ text. With quads = 100, the point x = 0, y = 1
      // is 101, and the first quad becomes {0, 1, 102} and {0, 102, 101}, sharing the diagonal 0
      // to 102.
      const int a = y * (quads + 1) + x;
      m->polygons.push_back({a, a + 1, a + quads + 2});
      m->polygons.push_back({a, a + quads + 2, a + quads + 1});
    }
  return m;
}

// Installs the fake back end for one scope and puts the previous one back on exit. It keeps only a
// pointer to the world, so the world must be declared before the session and thus be destroyed
// after it.
struct Fake_Session {
  const fbx::sdk::Back_End* saved;
  explicit Fake_Session(fake_sdk::World& world) {
    fake_sdk::script.world = &world;
    fake_sdk::script.unit = 100;
    saved = fbx::set_back_end(&fake_sdk::BACK_END);
  }
  ~Fake_Session() {
    fbx::set_back_end(saved);
    fake_sdk::script.world = nullptr;
  }
};

void BM_WeldCorners(benchmark::State& state) {
  fake_sdk::World world;
  grid(world, 100);  // 20,000 triangles, 60,000 corners
  Fake_Session session(world);
  Caller caller{"FAKEFBX\n"};
  for (auto _ : state) {
    FBX_Scene* scene = caller.import(0x5);  // freeing it keeps the work observable
    fbx_scene_free(scene);
  }
  // 100 x 100 quads x 2 triangles x 3 corners; change it together with the grid size.
  state.SetItemsProcessed(state.iterations() * 60000);
}
BENCHMARK(BM_WeldCorners)->Unit(benchmark::kMillisecond);

void BM_BakeBlendShapes(benchmark::State& state) {
  fake_sdk::World world;
  fake_sdk::Fake_Mesh* m = grid(world, 71);  // 10,082 triangles
  auto* shapes = world.deformer<fake_sdk::Fake_Blend_Shape>(m);
  shapes->channels.push_back(std::make_unique<fake_sdk::Fake_Channel>());
  shapes->channels[0]->targets.push_back(std::make_unique<fake_sdk::Fake_Shape>());
  // The target has one point for each mesh point, in the same order, with the same x and y but z
  // raised to 1.
  for (const auto& p : m->points) shapes->channels[0]->targets[0]->points.push_back({{p.v[0], p.v[1], 1, 0}});
  // The weight rises with time, so the pose differs from frame to frame: 0 at the start and 83 at
  // t = 8.3.
  shapes->channels[0]->percent = [](double t) { return 10 * t; };
  m->shapes = 1;
  // 249 steps of 1/30 make 250 samples because both ends count.
  world.stack("Take")->curve({0, 249.0 / 30});  // 250 frames
  Fake_Session session(world);
  Caller caller{"FAKEFBX\n"};
  for (auto _ : state) {
    FBX_Scene* scene = caller.import(0x401);
    fbx_scene_free(scene);
  }
  // Frames x corners x triangles: 250 x 3 x 10,082 = 7,561,500 positions an iteration.
  state.SetItemsProcessed(state.iterations() * 250 * 3 * 10082);  // baked positions
}
BENCHMARK(BM_BakeBlendShapes)->Unit(benchmark::kMillisecond);

}  // namespace
