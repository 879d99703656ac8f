// VDB throughput: writing and reading dense half-float grids, reading a
// blosc-compressed file written by OpenVDB's Python module, and building a
// grid leaf by leaf as the export does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <fstream>
#include <vector>

#include "qam/vdb.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/stream.h"

namespace {

const Allocator heap = heap_allocator();

// A dense R_F16 cube of n³ voxels, every leaf full.
qam::Volume* dense_volume(int n) {
  qam::Volume* v = qam::volume_new(heap);
  qam::volume_init(v, 0, 0.0f, "bench", heap);
  double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const int32_t res[3] = {n, n, n};
  qam::Grid* g = nullptr;
  qam::volume_add_grid(v, "density", qam::Grid_Format::R_F16, 2, res, m, heap, &g);
  const uint8_t one[2] = {0x00, 0x3C};
  for (int x = 0; x < n; x += 8)
    for (int y = 0; y < n; y += 8)
      for (int z = 0; z < n; z += 8) {
        const int32_t voxel[3] = {x, y, z};
        qam::Upper_Node* upper = qam::grid_find_node(g, heap, voxel);
        qam::Lower_Node* lower =
            qam::node_find_child(upper, ((x >> 7) & 31) * 1024 + ((y >> 7) & 31) * 32 + ((z >> 7) & 31), heap);
        const int32_t leaf[3] = {x / 8, y / 8, z / 8};
        qam::leaf_insert(lower, ((x >> 3) & 15) * 256 + ((y >> 3) & 15) * 16 + ((z >> 3) & 15), one, g, heap, leaf);
      }
  return v;
}

void BM_VolumeWriteDenseHalf(benchmark::State& state) {
  qam::Volume* v = dense_volume(int(state.range(0)));
  uint64_t bytes = 0;
  for (auto _ : state) {
    qam::Vdb_Memory_Writer w;
    w.bytes.reserve(64 << 20);
    benchmark::DoNotOptimize(qam::vdb_write(qam::vdb_sink(&w), *v));
    bytes = w.bytes.size();
  }
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
  qam::volume_free(v, heap);
}
BENCHMARK(BM_VolumeWriteDenseHalf)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_VolumeReadDenseHalf(benchmark::State& state) {
  qam::Volume* v = dense_volume(int(state.range(0)));
  qam::Vdb_Memory_Writer w;
  qam::vdb_write(qam::vdb_sink(&w), *v);
  qam::volume_free(v, heap);
  for (auto _ : state) {
    qam::Vdb_Memory_Reader r{w.bytes};
    qam::volume_free(qam::vdb_read(qam::vdb_source(&r), heap), heap);
  }
  state.SetBytesProcessed(int64_t(w.bytes.size()) * state.iterations());
}
BENCHMARK(BM_VolumeReadDenseHalf)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

// A 128³ sphere of scattered values in OpenVDB's default blosc encoding.
void BM_VolumeReadOpenVdbBlosc(benchmark::State& state) {
  const char* path = "/tmp/flamelux_bench_openvdb.vdb";
  std::string script = std::string("/usr/bin/python3 -c \"import pyopenvdb as vdb\n"
                                   "g = vdb.FloatGrid(); g.name = 'density'; a = g.getAccessor()\n"
                                   "for x in range(128):\n"
                                   " for y in range(128):\n"
                                   "  for z in range(128):\n"
                                   "   d = (x - 64) ** 2 + (y - 64) ** 2 + (z - 64) ** 2\n"
                                   "   if d < 3600: a.setValueOn((x, y, z), d * 0.001)\n"
                                   "vdb.write('") + path + "', grids=[g])\"";
  if (std::system(script.c_str()) != 0) {
    state.SkipWithError("pyopenvdb is not available");
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  for (auto _ : state) {
    qam::Vdb_Memory_Reader r{bytes};
    qam::volume_free(qam::vdb_read(qam::vdb_source(&r), heap), heap);
  }
  state.SetBytesProcessed(int64_t(bytes.size()) * state.iterations());
}
BENCHMARK(BM_VolumeReadOpenVdbBlosc)->Unit(benchmark::kMillisecond);

// The dense 256³ grid (a 35 MB file) read three ways: through a stream of
// the host mount, as the asset manager reads it; the same parse from memory;
// and OpenVDB's Python module reading the file (its own timing of
// vdb.read, manual time).
std::string dense_256_file() {
  const std::string path = "/tmp/flamelux_bench_dense256.vdb";
  qam::Volume* v = dense_volume(256);
  qam::Vdb_Memory_Writer w;
  qam::vdb_write(qam::vdb_sink(&w), *v);
  qam::volume_free(v, heap);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(w.bytes.data()), std::streamsize(w.bytes.size()));
  return path;
}

void BM_VolumeRead256(benchmark::State& state) {
  const std::string path = dense_256_file();
  const uint64_t size = std::filesystem::file_size(path);
  if (state.range(0) == 0) {
    qio::Context ctx;
    ctx.sys_mount = qio::mount(&ctx, "sys", {qio::Mount_Flag::READ}, &qio::sys_kind, {});
    for (auto _ : state) {
      qio::Stream* s = qio::stream_open_file_on(&ctx, ctx.sys_mount, path, {qio::Stream_Flag::READ});
      void* out = nullptr;
      if (!s || !qam::volume_read(nullptr, s, 0, &out)) state.SkipWithError("read failed");
      qio::stream_close(s);
      qam::volume_free(static_cast<qam::Volume*>(out), context().allocator);
    }
    qio::unmount(&ctx, ctx.sys_mount);
    state.SetLabel("stream");
  } else if (state.range(0) == 1) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto _ : state) {
      qam::Vdb_Memory_Reader r{bytes};
      qam::volume_free(qam::vdb_read(qam::vdb_source(&r), heap), heap);
    }
    state.SetLabel("memory");
  } else {
    const std::string script = "/usr/bin/python3 -c \"import time, pyopenvdb as vdb\n"
                               "t = time.perf_counter(); g = vdb.read('" + path + "', 'density')\n"
                               "print(time.perf_counter() - t)\"";
    for (auto _ : state) {
      FILE* p = popen(script.c_str(), "r");
      double seconds = -1;
      if (!p || std::fscanf(p, "%lf", &seconds) != 1) state.SkipWithError("pyopenvdb is not available");
      if (p) pclose(p);
      state.SetIterationTime(seconds);
    }
    state.SetLabel("pyopenvdb");
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(int64_t(size) * state.iterations());
}
BENCHMARK(BM_VolumeRead256)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VolumeRead256)->Arg(2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Leaves of a 256³ block, each found, created, filled and counted once.
void BM_GridBuildLeafByLeaf(benchmark::State& state) {
  std::vector<uint8_t> values(512 * 2, 0x3C);
  for (auto _ : state) {
    qam::Volume* v = dense_volume(0);
    qam::Grid* g = v->grids[0];
    for (int x = 0; x < 256; x += 8)
      for (int y = 0; y < 256; y += 8)
        for (int z = 0; z < 256; z += 8) {
          const int32_t voxel[3] = {x, y, z};
          qam::Lower_Node* lower = qam::node_find_child(
              qam::grid_find_node(g, heap, voxel), ((x >> 7) & 31) * 1024 + ((y >> 7) & 31) * 32 + ((z >> 7) & 31),
              heap);
          qam::Leaf_Node* leaf = qam::leaf_new(lower, ((x >> 3) & 15) * 256 + ((y >> 3) & 15) * 16 + ((z >> 3) & 15),
                                               g, heap);
          std::memset(leaf->value_mask, 0xFF, sizeof leaf->value_mask);
          std::memcpy(leaf->values, values.data(), values.size());
          const int32_t c[3] = {x / 8, y / 8, z / 8};
          qam::leaf_update_bounds(leaf, g, c);
        }
    benchmark::DoNotOptimize(g->voxel_count);
    qam::volume_free(v, heap);
  }
  state.SetItemsProcessed(int64_t(32 * 32 * 32) * state.iterations());
}
BENCHMARK(BM_GridBuildLeafByLeaf)->Unit(benchmark::kMillisecond);

}  // namespace
