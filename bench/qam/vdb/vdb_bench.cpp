// VDB throughput: writing and reading dense half-float grids, reading a
// blosc-compressed file written by OpenVDB's Python module, reading a file
// of nothing but internal nodes, and building a grid leaf by leaf as the
// export does.
#include <Imath/half.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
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

// A 256³ block holding a ball of radius 120: every leaf that meets the ball
// is full, its values half floats varying voxel by voxel (the density
// falling off from the centre, with a ripple), as a simulation's export
// would be.
qam::Volume* ball_volume() {
  qam::Volume* v = dense_volume(0);
  qam::Grid* g = v->grids[0];
  const uint8_t zero[2] = {0, 0};
  for (int x = 0; x < 256; x += 8)
    for (int y = 0; y < 256; y += 8)
      for (int z = 0; z < 256; z += 8) {
        const double cx = x + 4 - 128.0, cy = y + 4 - 128.0, cz = z + 4 - 128.0;
        if (cx * cx + cy * cy + cz * cz > 124.0 * 124.0) continue;
        const int32_t voxel[3] = {x, y, z};
        qam::Lower_Node* lower = qam::node_find_child(
            qam::grid_find_node(g, heap, voxel), ((x >> 7) & 31) * 1024 + ((y >> 7) & 31) * 32 + ((z >> 7) & 31), heap);
        const int slot = ((x >> 3) & 15) * 256 + ((y >> 3) & 15) * 16 + ((z >> 3) & 15);
        const int32_t leaf[3] = {x / 8, y / 8, z / 8};
        qam::leaf_insert(lower, slot, zero, g, heap, leaf);
        qam::Leaf_Node* node = lower->children[slot];
        for (int i = 0; i < 512; ++i) {
          const int vx = x + (i >> 6), vy = y + ((i >> 3) & 7), vz = z + (i & 7);
          const double d = std::sqrt(double((vx - 128) * (vx - 128) + (vy - 128) * (vy - 128) + (vz - 128) * (vz - 128)));
          const Imath::half h(float(std::max(0.0, 1.0 - d / 128.0) * (1.0 + 0.25 * std::sin(vx * 0.3 + vy * 0.2))));
          std::memcpy(node->values + 2 * i, &h, 2);
        }
      }
  return v;
}

std::string ball_256_file() {
  const std::string path = "/tmp/flamelux_bench_ball256.vdb";
  qam::Volume* v = ball_volume();
  qam::Vdb_Memory_Writer w;
  qam::vdb_write(qam::vdb_sink(&w), *v);
  qam::volume_free(v, heap);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(w.bytes.data()), std::streamsize(w.bytes.size()));
  return path;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The ball file read three ways in interleaved rounds (after one warm-up
// round of each): through a stream of the host mount, as the asset manager
// reads it; the same parse from memory; and OpenVDB's Python module, with
// delayed loading off so that it reads every value as we do (its own
// timing of vdb.read). The benchmark's time is the stream read; the
// counters give each arm's median and the ratio of ours to OpenVDB's.
void BM_VolumeRead256(benchmark::State& state) {
  const std::string path = ball_256_file();
  const uint64_t size = std::filesystem::file_size(path);
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  qio::Context ctx;
  ctx.sys_mount = qio::mount(&ctx, "sys", {qio::Mount_Flag::READ}, &qio::sys_kind, {});
  uint64_t voxels = 0;
  auto stream_read = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    qio::Stream* s = qio::stream_open_file_on(&ctx, ctx.sys_mount, path, {qio::Stream_Flag::READ});
    void* out = nullptr;
    if (!s || !qam::volume_read(nullptr, s, 0, &out)) state.SkipWithError("read failed");
    qio::stream_close(s);
    const double t = seconds_since(t0);
    if (out) voxels = static_cast<qam::Volume*>(out)->grids[0]->voxel_count;
    qam::volume_free(static_cast<qam::Volume*>(out), context().allocator);
    return t;
  };
  auto memory_read = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    qam::Vdb_Memory_Reader r{bytes};
    qam::Volume* v = qam::vdb_read(qam::vdb_source(&r), heap);
    const double t = seconds_since(t0);
    qam::volume_free(v, heap);
    return t;
  };
  const std::string script = "OPENVDB_DISABLE_DELAYED_LOAD=1 /usr/bin/python3 -c \"import time, pyopenvdb as vdb\n"
                             "t = time.perf_counter(); g = vdb.read('" + path + "', 'density')\n"
                             "t = time.perf_counter() - t\n"
                             "print(t, g.activeVoxelCount())\"";
  uint64_t their_voxels = 0;
  auto openvdb_read = [&] {
    FILE* p = popen(script.c_str(), "r");
    double seconds = -1;
    unsigned long long count = 0;
    if (!p || std::fscanf(p, "%lf %llu", &seconds, &count) != 2) state.SkipWithError("pyopenvdb is not available");
    if (p) pclose(p);
    their_voxels = count;
    return seconds;
  };
  stream_read(), memory_read(), openvdb_read();
  std::vector<double> ours, from_memory, theirs;
  for (auto _ : state) {
    // Alternate the order, so that neither arm always runs on the other's
    // warm caches.
    double a, m, o;
    if (ours.size() % 2 == 0) {
      a = stream_read(), m = memory_read(), o = openvdb_read();
    } else {
      o = openvdb_read(), m = memory_read(), a = stream_read();
    }
    ours.push_back(a), from_memory.push_back(m), theirs.push_back(o);
    state.SetIterationTime(a);
  }
  qio::unmount(&ctx, ctx.sys_mount);
  std::remove(path.c_str());
  if (voxels != their_voxels) state.SkipWithError("the two readers disagree on the active voxels");
  state.counters["stream_ms"] = 1000 * median(ours);
  state.counters["memory_ms"] = 1000 * median(from_memory);
  state.counters["openvdb_ms"] = 1000 * median(theirs);
  state.counters["ratio"] = median(ours) / median(theirs);
  state.counters["voxels"] = double(voxels);
  state.SetBytesProcessed(int64_t(size) * state.iterations());
}
BENCHMARK(BM_VolumeRead256)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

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

// A file of vec3s grids made of nothing but nodes: in each grid 8 upper
// nodes of 512 lower nodes each, none holding a tile or a leaf (1 KB of file
// a lower node, under active-mask compression). The counters give the file's
// size and the memory the read counted against its budget.
std::vector<uint8_t> empty_node_file(int grids) {
  std::vector<uint8_t> f;
  auto put = [&](const void* p, size_t n) { f.insert(f.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); };
  auto u32 = [&](uint32_t v) { put(&v, 4); };
  auto str = [&](std::string_view t) { u32(uint32_t(t.size())), put(t.data(), t.size()); };
  const int64_t magic = 0x56444220;
  put(&magic, 8), u32(224), u32(10), u32(0), f.push_back(0);
  put("01234567-89ab-4def-8123-456789abcdef", 36), u32(0), u32(uint32_t(grids));
  for (int g = 0; g < grids; ++g) {
    str("g" + std::to_string(g)), str("Tree_vec3s_5_4_3"), u32(0);
    const int64_t positions[3] = {};
    put(positions, sizeof positions), u32(2), u32(0);
    str("AffineMap");
    for (int i = 0; i < 16; ++i) {
      const double d = i % 5 == 0 ? 1.0 : 0.0;
      put(&d, 8);
    }
    const float background[3] = {};
    u32(1), put(background, sizeof background), u32(0), u32(8);
    for (int o = 0; o < 8; ++o) {
      const int32_t origin[3] = {(o >> 2) * 4096, ((o >> 1) & 1) * 4096, (o & 1) * 4096};
      put(origin, sizeof origin);
      uint64_t children[512] = {};
      for (int w = 0; w < 8; ++w) children[w] = ~uint64_t(0);
      put(children, sizeof children);
      f.insert(f.end(), 4096 + 1, 0);             // no tiles; mask code 0, no active value
      f.insert(f.end(), size_t(512) * 1025, 0);  // the lower nodes, likewise
    }
  }
  return f;
}

void BM_VolumeReadEmptyNodes(benchmark::State& state) {
  const std::vector<uint8_t> bytes = empty_node_file(int(state.range(0)));
  uint64_t counted = 0;
  for (auto _ : state) {
    qam::Vdb_Memory_Reader r{bytes};
    qam::Volume* v = qam::vdb_read(qam::vdb_source(&r), heap, 0, &counted);
    if (!v) state.SkipWithError("read failed");
    qam::volume_free(v, heap);
  }
  state.counters["file_bytes"] = double(bytes.size());
  state.counters["counted_bytes"] = double(counted);
  state.SetBytesProcessed(int64_t(bytes.size()) * state.iterations());
}
BENCHMARK(BM_VolumeReadEmptyNodes)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
