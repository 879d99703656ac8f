// The OBJ reader on a million triangles (beside Open Asset Import on the same
// text), the FGA reader on a 128³ field, the real-number parser per number,
// the Alembic mesh reading of a million triangles over ten frames, and the
// whole Alembic scene reader on that mesh and on 100 cameras of 1,000 samples.
#include <benchmark/benchmark.h>

#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qam/abc/archive_write.h"
#include "qam/fbx_alloc.h"
#include "qam/format_abc.h"
#include "qam/format_fga.h"
#include "qam/format_obj.h"
#include "qts/real.h"

namespace {

// 707 × 707 gives 499,849 quads, or 999,698 triangles, from 708 × 708 vertices. The OBJ text and
// the mesh archive both take their size from this, and the triangle rates further down are
// computed from it.
constexpr int GRID = 708;  // (GRID − 1)² quads: about one million triangles

// A grid of quads with normals, as an exporter writes it.
const std::string& obj_text() {
  // The text is built on the first call and kept, so the benchmarks that call this before their
  // loops share one copy and formatting it is not timed.
  static const std::string text = [] {
    std::string s;
    char line[128];
    for (int y = 0; y < GRID; ++y)
      for (int x = 0; x < GRID; ++x) {
        // The remainder keeps heights between 0 and 0.096, so the z column varies without random
        // numbers.
        std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", x * 0.01, y * 0.01, 0.001 * ((x * 7 + y * 13) % 97));
        s += line;
      }
    s += "vn 0.000000 0.000000 1.000000\n";
    for (int y = 0; y + 1 < GRID; ++y)
      for (int x = 0; x + 1 < GRID; ++x) {
        // OBJ indices count from 1 and the vertices were written row by row. The first quad, at x
        // = 0 and y = 0, is therefore 1, 2, 710, 709, which runs around its border.
        const int a = y * GRID + x + 1;
        std::snprintf(line, sizeof line, "f %d//1 %d//1 %d//1 %d//1\n", a, a + 1, a + GRID + 1, a + GRID);
        s += line;
      }
    return s;
  }();
  return text;
}

void BM_obj_read(benchmark::State& state) {
  const std::string& text = obj_text();
  const Allocator a = context().allocator;
  for (auto _ : state) {
    qam::FBX_Scene* scene = qam::obj_read_bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, a);
    if (!scene) state.SkipWithError("refused");
    benchmark::DoNotOptimize(scene);
    // Freeing happens inside the loop, so the time per pass covers building and releasing the
    // scene; the Assimp benchmark does the same.
    qam::obj_free_scene(scene, a);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_obj_read)->Unit(benchmark::kMillisecond);

void BM_obj_read_assimp(benchmark::State& state) {
  const std::string& text = obj_text();
  for (auto _ : state) {
    // Flags of 0 ask for no post-processing, so triangulation and vertex joining are not timed.
    // Text in memory has no file name, so the "obj" hint picks the importer.
    const aiScene* scene = aiImportFileFromMemory(text.data(), unsigned(text.size()), 0, "obj");
    if (!scene) state.SkipWithError("refused");
    benchmark::DoNotOptimize(scene);
    aiReleaseImport(scene);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_obj_read_assimp)->Unit(benchmark::kMillisecond);

void BM_fga_read(benchmark::State& state) {
  static const std::string text = [] {
    // The header holds the grid size, the lower corner and the upper corner; the loop then adds
    // 128 × 128 × 128 = 2,097,152 vectors, one per line.
    std::string s = "128,128,128\n-1,-1,-1\n1,1,1\n";
    char line[96];
    for (int i = 0; i < 128 * 128 * 128; ++i) {
      // The three periods, 17, 5 and 3, give short numbers of either sign. For i = 20 the line is
      // 0.30000,-0.00000,3.00000, so negative zero occurs in the input too.
      std::snprintf(line, sizeof line, "%.5f,%.5f,%.5f\n", (i % 17) * 0.1, (i % 5) * -0.25, (i % 3) * 1.5);
      s += line;
    }
    return s;
  }();
  for (auto _ : state) {
    qam::FGA_Field* field = qam::fga_read_bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    if (!field) state.SkipWithError("refused");
    benchmark::DoNotOptimize(field);
    qam::fga_free(field);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_fga_read)->Unit(benchmark::kMillisecond);

void BM_parse_real(benchmark::State& state) {
  static const std::vector<std::string> numbers = [] {
    // A fixed seed gives the same numbers on each run of a build, so timings can be compared.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> d(-1000, 1000);
    std::vector<std::string> v;
    char text[64];
    for (int i = 0; i < 4096; ++i) {
      // The formats take turns, 1,024 numbers each: six decimals, nine significant digits, an
      // exponent, and a whole number without a point. The parser thus meets each form in one pass.
      const char* formats[] = {"%.6f", "%.9g", "%.7e", "%.0f"};
      std::snprintf(text, sizeof text, formats[i % 4], d(random));
      v.emplace_back(text);
    }
    return v;
  }();
  for (auto _ : state)
    for (const std::string& n : numbers) benchmark::DoNotOptimize(qts::parse_real(n));
  // One iteration parses all 4,096 numbers, so the reported time is per batch and only the item
  // rate is per number.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(numbers.size()));
}
BENCHMARK(BM_parse_real);

// A grid mesh of about a million triangles with ten position samples.
struct Mesh_Archive {
  alembic::Memory_Sink sink;
  alembic::Archive_Result read;

  Mesh_Archive() {
    using namespace alembic;
    std::vector<int32_t> counts, indices;
    for (int y = 0; y + 1 < GRID; ++y)
      for (int x = 0; x + 1 < GRID; ++x) {
        // Indices count from 0 here, unlike in the OBJ text: the first quad is 0, 1, 709, 708.
        const int a = y * GRID + x;
        counts.push_back(4);
        indices.insert(indices.end(), {a, a + 1, a + GRID + 1, a + GRID});
      }
    // Each sample is the whole grid at one height, from z = 0 for k = 0 to 0.9 for k = 9.
    std::vector<std::vector<float>> positions(10);
    for (int k = 0; k < 10; ++k)
      for (int y = 0; y < GRID; ++y)
        for (int x = 0; x < GRID; ++x) positions[size_t(k)].insert(positions[size_t(k)].end(), {x * 0.01f, y * 0.01f, 0.1f * k});
    // This returns a view, not a copy. The vectors behind it must stay alive and unchanged until
    // the archive has been written.
    auto bytes = [](const auto& v) {
      return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v.data()), v.size() * sizeof(v[0]));
    };
    auto array = [](std::string_view name, Plain_Old_Data_Type pod, uint8_t extent,
                    std::vector<std::span<const uint8_t>> samples) {
      Writer_Property p;
      p.name = name;
      p.type = Property_Type::Array;
      p.data_type = {pod, extent};
      p.samples = std::move(samples);
      return p;
    };
    std::vector<std::span<const uint8_t>> c, i, p;
    // Counts and indices repeat the same view ten times, so the topology is constant and only the
    // positions differ between samples.
    for (int k = 0; k < 10; ++k) {
      c.push_back(bytes(counts));
      i.push_back(bytes(indices));
      p.push_back(bytes(positions[size_t(k)]));
    }
    Writer_Property geom;
    geom.name = ".geom";
    geom.properties = {array(".faceCounts", Plain_Old_Data_Type::Int32, 1, c),
                       array(".faceIndices", Plain_Old_Data_Type::Int32, 1, i),
                       array("P", Plain_Old_Data_Type::Float32, 3, p)};
    Writer_Object mesh;
    mesh.name = "grid";
    // Alembic readers recognise the kind of an object by its schema string, so this entry is what
    // marks the object as a polygon mesh.
    mesh.metadata = {{"schema", "AbcGeom_PolyMesh_v1"}};
    mesh.properties = {geom};

    memory_sink_init(sink);
    Writer w;
    bool ok = writer_init_internal(w, &sink);
    // The 6 is the number of slots in the root group; it must match slots 0 to 5 patched below.
    const Write_Result root = write_u64_aligned(w, 6);
    uint8_t at[8];
    // The root's position is stored lowest byte first, whatever the host's byte order, in the 8
    // bytes at offset 8 of the file header.
    for (int b = 0; b < 8; ++b) at[b] = uint8_t(root.value >> (8 * b));
    ok = ok && root.ok && w.stream->write(w.stream, at, 8, 8);
    w.root = int64_t(root.value);
    const Write_Result version = write_aligned(w, 0), library = write_aligned(w, 10716);
    std::vector<uint8_t> times(24, 0);
    const double per_cycle = 1.0;
    times[0] = 1;
    // The double starts at byte 4, which is not aligned for it, so it is copied in rather than
    // assigned through a pointer.
    std::memcpy(times.data() + 4, &per_cycle, 8);
    times[12] = 1;
    // The placeholder has to come directly before the 24 bytes; patching it afterwards yields the
    // reference that goes into slot 4.
    ok = ok && write_placeholder_aligned(w) && writer_write(w, times.data(), times.size());
    const Write_Result times_ref = patch_placeholder(w);
    // Once ok is false the remaining patches are skipped. Slot 2 waits, because the object tree's
    // position is known only after write_archive_root.
    ok = ok && times_ref.ok && patch_slot(w, root.value, 0, version.value) &&
         patch_slot(w, root.value, 1, library.value) && patch_slot(w, root.value, 3, EMPTY_DATA) &&
         patch_slot(w, root.value, 4, times_ref.value) && patch_slot(w, root.value, 5, EMPTY_DATA);
    const Write_Result top = write_archive_root(w, {}, std::vector<Writer_Object>{mesh});
    ok = ok && top.ok && patch_slot(w, root.value, 2, top.value);
    // The writer is closed before the bytes are loaded, and it is told whether each step
    // succeeded.
    writer_destroy(w, ok);
    read = load_ogawa_archive_from_data(sink.bytes);
  }
  ~Mesh_Archive() { alembic::archive_destroy(read.archive); }
};

void BM_find_all_meshes(benchmark::State& state) {
  static Mesh_Archive archive;
  if (archive.read.error != alembic::Error::None) {
    state.SkipWithError("archive not written");
    return;
  }
  // The map's key is the address of a time sampling inside the archive, so the archive must stay
  // in place while the map is used.
  const qam::Animation_Map map = {{&archive.read.archive.time_samplings[0], 0}};
  const Allocator a = context().allocator;
  for (auto _ : state) {
    qam::FBX_Scene scene;
    qam::find_all_meshes(&scene, archive.read.archive, map, a);
    if (scene.models.count != 1 || scene.models[0].meshes.count != 1) state.SkipWithError("mesh not read");
    // Release goes from the inside out: mesh contents, mesh array, model array. Freeing the models
    // first would lose the pointer to the meshes. The scene itself is on the stack.
    for (const qam::FBX_Mesh& m : scene.models[0].meshes) qam::delete_mesh(const_cast<qam::FBX_Mesh*>(&m), a);
    qam::fbx_release(a, scene.models[0].meshes.data, scene.models[0].meshes.count);
    qam::fbx_release(a, scene.models.data, scene.models.count);
  }
  // Ten frames of 999,698 triangles make 9,996,980 per iteration. The leading int64_t keeps the
  // whole product in 64 bits.
  state.SetItemsProcessed(int64_t(state.iterations()) * 10 * (GRID - 1) * (GRID - 1) * 2);  // triangles
}
BENCHMARK(BM_find_all_meshes)->Unit(benchmark::kMillisecond)->Iterations(3);


void BM_abc_read_mesh(benchmark::State& state) {
  static Mesh_Archive archive;
  const Allocator a = context().allocator;
  for (auto _ : state) {
    // This starts from the raw bytes, so opening the archive is timed as well, whereas
    // BM_find_all_meshes starts from one already loaded.
    qam::FBX_Scene* scene = qam::abc_read_bytes(archive.sink.bytes, a);
    if (!scene || scene->models.count != 1 || scene->models[0].meshes.count != 1) state.SkipWithError("mesh not read");
    qam::abc_free_scene(scene, a);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 10 * (GRID - 1) * (GRID - 1) * 2);  // triangles
}
BENCHMARK(BM_abc_read_mesh)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100 cameras, each under a transform, both with 1,000 samples.
struct Camera_Archive {
  static constexpr int CAMERAS = 100, SAMPLES = 1000;
  std::vector<uint8_t> bytes;

  Camera_Archive() {
    using namespace alembic;
    std::vector<std::vector<double>> cores(SAMPLES, std::vector<double>(16)), moves(SAMPLES, std::vector<double>(3));
    for (int k = 0; k < SAMPLES; ++k) {
      // This value climbs from 35 to 44.99 and the x move from 0 to 99.9, so no two samples are
      // equal.
      cores[size_t(k)][0] = 35 + 0.01 * k;
      cores[size_t(k)][1] = 3.6;
      cores[size_t(k)][3] = 2.4;
      cores[size_t(k)][14] = 0.1;
      cores[size_t(k)][15] = 1000;
      moves[size_t(k)] = {0.1 * k, 1, 2};
    }
    const uint8_t op = 0x10;
    auto scalar = [](std::string_view name, Plain_Old_Data_Type pod, uint8_t extent,
                     std::vector<std::span<const uint8_t>> samples) {
      Writer_Property p;
      p.name = name;
      p.type = Property_Type::Scalar;
      p.data_type = {pod, extent};
      p.samples = std::move(samples);
      return p;
    };
    auto compound = [](std::string_view name, std::vector<Writer_Property> children) {
      Writer_Property p;
      p.name = name;
      p.properties = std::move(children);
      return p;
    };
    std::vector<std::span<const uint8_t>> core_samples, move_samples;
    for (int k = 0; k < SAMPLES; ++k) {
      // 128 bytes are the 16 doubles of one camera sample; the 24 below are the 3 doubles of one
      // move. Both must follow the vector sizes and extents.
      core_samples.emplace_back(reinterpret_cast<const uint8_t*>(cores[size_t(k)].data()), 128);
      move_samples.emplace_back(reinterpret_cast<const uint8_t*>(moves[size_t(k)].data()), 24);
    }
    std::vector<Writer_Object> xforms(CAMERAS);
    // Both vectors get their full size up front. Growing them would move the strings, and with
    // short strings the characters too, leaving the views dangling.
    std::vector<std::string> names(CAMERAS), xform_names(CAMERAS);  // the writer keeps views
    for (int c = 0; c < CAMERAS; ++c) {
      names[size_t(c)] = "camera" + std::to_string(c);
      xform_names[size_t(c)] = names[size_t(c)] + "_xform";
      Writer_Object camera;
      camera.name = names[size_t(c)];
      camera.metadata = {{"schema", "AbcGeom_Camera_v1"}};
      camera.properties = {compound(".geom", {scalar(".core", Plain_Old_Data_Type::Float64, 16, core_samples)})};
      Writer_Object& x = xforms[size_t(c)];
      x.name = xform_names[size_t(c)];
      x.metadata = {{"schema", "AbcGeom_Xform_v3"}};
      // The operation is a single sample viewing one local byte that all transforms share; only
      // the values have 1,000 samples.
      x.properties = {compound(".xform", {scalar(".ops", Plain_Old_Data_Type::Uint8, 1, {{&op, 1}}),
                                          scalar(".vals", Plain_Old_Data_Type::Float64, 3, move_samples)})};
      x.children = {camera};
    }
    Memory_Sink sink;
    memory_sink_init(sink);
    Writer w;
    // The framing from here on follows the same steps as in Mesh_Archive, so a change to the
    // layout has to be made in both.
    bool ok = writer_init_internal(w, &sink);
    const Write_Result root = write_u64_aligned(w, 6);
    uint8_t at[8];
    for (int b = 0; b < 8; ++b) at[b] = uint8_t(root.value >> (8 * b));
    ok = ok && root.ok && w.stream->write(w.stream, at, 8, 8);
    w.root = int64_t(root.value);
    const Write_Result version = write_aligned(w, 0), library = write_aligned(w, 10716);
    std::vector<uint8_t> times(24, 0);
    const double per_cycle = 1.0;
    times[0] = 1;
    std::memcpy(times.data() + 4, &per_cycle, 8);
    times[12] = 1;
    ok = ok && write_placeholder_aligned(w) && writer_write(w, times.data(), times.size());
    const Write_Result times_ref = patch_placeholder(w);
    ok = ok && times_ref.ok && patch_slot(w, root.value, 0, version.value) &&
         patch_slot(w, root.value, 1, library.value) && patch_slot(w, root.value, 3, EMPTY_DATA) &&
         patch_slot(w, root.value, 4, times_ref.value) && patch_slot(w, root.value, 5, EMPTY_DATA);
    const Write_Result top = write_archive_root(w, {}, xforms);
    ok = ok && top.ok && patch_slot(w, root.value, 2, top.value);
    writer_destroy(w, ok);
    // After a failed step bytes stays empty, so a partly written archive is never handed to the
    // reader.
    if (ok) bytes = std::move(sink.bytes);
  }
};

void BM_abc_read_cameras(benchmark::State& state) {
  static Camera_Archive archive;
  const Allocator a = context().allocator;
  for (auto _ : state) {
    qam::FBX_Scene* scene = qam::abc_read_bytes(archive.bytes, a);
    // The null test comes first so that the counts are read only from a real scene. Two frames are
    // expected per sample, 2,000 for 1,000, and only the first camera's are checked.
    if (!scene || scene->cameras.count != Camera_Archive::CAMERAS ||
        scene->cameras[0].animations[0].frames.count != 2 * Camera_Archive::SAMPLES)
      state.SkipWithError("cameras not read");
    qam::abc_free_scene(scene, a);
  }
  // The rate counts one item per camera and sample, 100,000 per pass.
  state.SetItemsProcessed(int64_t(state.iterations()) * Camera_Archive::CAMERAS * Camera_Archive::SAMPLES);  // frames
}
BENCHMARK(BM_abc_read_cameras)->Unit(benchmark::kMillisecond);

}  // namespace
