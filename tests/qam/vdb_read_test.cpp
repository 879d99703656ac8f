#include <gtest/gtest.h>

#include <blosc.h>
#include <zlib.h>

#include <Imath/half.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qam/qam.h"
#include "support/test_support.h"
#include "vdb_support.h"

namespace {

using namespace vdb_test;
using qam::Grid_Format;

// A file assembled byte by byte, one R_F32 or RGB_F32 grid with one upper
// node, to reach every branch of the reader. The defaults make a valid file
// with voxel (1, 2, 3) of the leaf at (0, 0, 0) active with 2.0.
struct Crafted {
  int64_t magic = 0x56444220;
  uint32_t version = 224;
  uint32_t parent_length = 0;
  uint32_t flags = 0;  // 0x4 blosc, 0x2 active mask, 0x1 zip
  std::string type = "Tree_float_5_4_3";
  std::string map = "AffineMap";
  std::vector<double> map_values = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
  uint32_t buffer_count = 1;
  uint32_t root_tiles = 0;
  std::vector<std::array<int32_t, 3>> origins = {{0, 0, 0}};
  uint8_t upper_code = 6, lower_code = 6, leaf_code = 6;
  std::vector<int> upper_children = {0};
  std::map<int, float> upper_tiles;   // upper slot -> active tile value
  std::vector<int> lower_children = {0};
  std::map<int, float> lower_tiles;   // lower slot (of lower node 0) -> active tile value
  std::map<int, float> leaf_voxels = {{1 * 64 + 2 * 8 + 3, 2.0f}};
  int64_t leaf_block_override = 0;    // blosc: nonzero writes this length and that many raw bytes
  size_t leaf_blosc_bytes = 0;        // blosc: compress this many bytes instead of the leaf's
  uint32_t components = 1;
  std::string class_type = "string", class_text = "fog volume";  // the grid's "class" metadata
  float background = 0.0f;
  float inactive[2] = {7.0f, 9.0f};  // written for the codes that store them
  int garbled = 0;  // zip: 1 garbles the upper node's compressed values, 2 the lower node's
  // The selection mask of codes 3 to 5 picks the second inactive value for
  // odd voxels.

  uint32_t esize() const { return 4 * components; }

  static void set(uint64_t* mask, int i) { mask[i >> 6] |= uint64_t(1) << (i & 63); }

  void blosc_block(Bytes& f, const std::vector<uint8_t>& raw, size_t compress_bytes) const {
    std::vector<uint8_t> out(raw.size() + BLOSC_MAX_OVERHEAD);
    int n = blosc_compress_ctx(5, 1, esize(), compress_bytes, raw.data(), out.data(), out.size(), "lz4", 0, 1);
    f.put(int64_t(n)).raw(out.data(), size_t(n));
  }

  void values(Bytes& f, uint8_t code, int count, const std::map<int, float>& active, const uint64_t* mask,
              bool leaf, int block = 0) const {
    f.put(code);
    auto full = [&](float v) {
      for (uint32_t c = 0; c < components; ++c) f.put(v + float(c));
    };
    if (code == 2 || code == 4 || code == 5) full(inactive[0]);
    if (code == 5) full(inactive[1]);
    if (code >= 3 && code <= 5)
      for (int w = 0; w < count / 64; ++w) f.put(uint64_t(0xAAAAAAAAAAAAAAAAull));
    std::vector<uint8_t> raw;
    auto element = [&](float v) {
      for (uint32_t c = 0; c < components; ++c) {
        float x = v + float(c);
        raw.insert(raw.end(), reinterpret_cast<uint8_t*>(&x), reinterpret_cast<uint8_t*>(&x) + 4);
      }
    };
    if ((flags & 2) && code != 6) {
      for (int i = 0; i < count; ++i)
        if ((mask[i >> 6] >> (i & 63)) & 1) element(active.at(i));
    } else {
      for (int i = 0; i < count; ++i) element(active.count(i) ? active.at(i) : 0.0f);
    }
    if ((flags & 1) && leaf && leaf_block_override) {
      f.put(leaf_block_override).zeros(size_t(std::abs(leaf_block_override)));
    } else if (flags & 1) {
      std::vector<uint8_t> out(compressBound(uLong(raw.size())));
      uLongf n = uLongf(out.size());
      compress2(out.data(), &n, raw.data(), uLong(raw.size()), 6);
      if (raw.empty()) n = 0;
      if (block != 0 && block == garbled)
        for (uLongf i = 2; i < n; ++i) out[i] = uint8_t(out[i] ^ 0x5A);
      f.put(int64_t(n)).raw(out.data(), size_t(n));
    } else if (!(flags & 4)) {
      f.raw(raw.data(), raw.size());
    } else if (leaf && leaf_block_override) {
      f.put(leaf_block_override).zeros(size_t(std::abs(leaf_block_override)));
    } else {
      blosc_block(f, raw, leaf && leaf_blosc_bytes ? leaf_blosc_bytes : raw.size());
    }
  }

  std::vector<uint8_t> bytes() const {
    Bytes f;
    f.put(magic).put(version).put(uint32_t(10)).put(uint32_t(0)).put(uint8_t(0));
    f.raw("01234567-89ab-4def-8123-456789abcdef", 36);
    f.put(uint32_t(1)).str("creator").str("string").str("test");  // file metadata, skipped
    f.put(uint32_t(1));
    f.str("grid").str(type).put(parent_length);
    f.put(int64_t(0)).put(int64_t(0)).put(int64_t(0)).put(flags);
    f.put(uint32_t(2)).str("class").str(class_type).str(class_text).str("x").str("int32").put(uint32_t(4)).put(7);
    f.str(map);
    for (double d : map_values) f.put(d);
    f.put(buffer_count);
    for (uint32_t c = 0; c < components; ++c) f.put(background + float(c));
    f.put(root_tiles).put(uint32_t(origins.size()));
    for (const auto& o : origins) {
      f.put(o[0]).put(o[1]).put(o[2]);
      uint64_t cm[512] = {}, vm[512] = {};
      for (int s : upper_children) set(cm, s);
      for (const auto& [s, v] : upper_tiles) set(vm, s);
      f.raw(cm, sizeof cm).raw(vm, sizeof vm);
      values(f, upper_code, 32768, upper_tiles, vm, false, 1);
      for (size_t k = 0; k < upper_children.size(); ++k) {
        uint64_t lcm[64] = {}, lvm[64] = {};
        for (int t : lower_children) set(lcm, t);
        for (const auto& [t, v] : lower_tiles) set(lvm, t);
        f.raw(lcm, sizeof lcm).raw(lvm, sizeof lvm);
        values(f, lower_code, 4096, lower_tiles, lvm, false, 2);
        for (size_t l = 0; l < lower_children.size(); ++l) leaf_mask(f);
      }
    }
    for (size_t n = 0; n < origins.size() * upper_children.size() * lower_children.size(); ++n) {
      uint64_t m[8] = {};
      leaf_mask_words(m);
      f.raw(m, sizeof m);
      values(f, leaf_code, 512, leaf_voxels, m, true);
    }
    return f.b;
  }

  void leaf_mask_words(uint64_t* m) const {
    for (const auto& [i, v] : leaf_voxels) set(m, i);
  }
  void leaf_mask(Bytes& f) const {
    uint64_t m[8] = {};
    leaf_mask_words(m);
    f.raw(m, sizeof m);
  }
};

struct Read_Result {
  Volume_Holder volume;
  std::vector<std::string> errors;
};

std::unique_ptr<Read_Result> read(const std::vector<uint8_t>& bytes) {
  auto r = std::make_unique<Read_Result>();
  Log_Recorder log;
  r->volume.v = read_from_memory(bytes);
  r->errors = log.errors();
  return r;
}

TEST(VdbRead, CraftedDefaultFileReads) {
  Log_Recorder log;
  Volume_Holder v(read_from_memory(Crafted{}.bytes()));
  ASSERT_NE(v.v, nullptr);
  EXPECT_TRUE(log.errors().empty());
  EXPECT_TRUE(log.has_info("Library version: 10.0"));
  EXPECT_TRUE(log.has_info("GUID: 01234567-89ab-4def-8123-456789abcdef"));
  EXPECT_TRUE(log.has_info("File has 1 grid(s)"));
  EXPECT_TRUE(log.has_info("Grid name: grid"));
  EXPECT_TRUE(v->owned);
  EXPECT_EQ(v->version, "1.0.1");
  EXPECT_EQ(v->timestep, 0);
  EXPECT_TRUE(v->blosc_buffer.empty() && v->blosc_buffer.capacity() == 0);
  ASSERT_EQ(v->grids.size(), 1u);
  qam::Grid* g = v->grids[0];
  EXPECT_EQ(g->name, "grid");
  EXPECT_EQ(g->format, Grid_Format::R_F32);
  EXPECT_EQ(g->grid_class, qam::GRID_CLASS_FOG_VOLUME);
  EXPECT_EQ(g->compression, 0);
  EXPECT_EQ(g->voxel_count, 1);
  EXPECT_EQ(voxel_f32(g, 1, 2, 3), 2.0f);
  EXPECT_EQ(find_voxel(g, 1, 2, 4), nullptr);
  EXPECT_EQ(g->transform[3][2], 3.0);
  EXPECT_EQ(g->transform[1][1], 2.0);
}

struct Reject_Case {
  const char* what;
  std::function<void(Crafted&)> change;
  std::string message;
};

// A grid keeps the class its "class" metadata names; any other text, or
// a value of another type, reads as unknown.
TEST(VdbRead, GridClassComesFromItsMetadata) {
  const struct Case {
    std::string type, text;
    uint8_t grid_class;
  } cases[] = {
      {"string", "level set", qam::GRID_CLASS_LEVEL_SET},
      {"string", "fog volume", qam::GRID_CLASS_FOG_VOLUME},
      {"string", "staggered", qam::GRID_CLASS_STAGGERED},
      {"string", "unknown", qam::GRID_CLASS_UNKNOWN},
      {"string", "fog", qam::GRID_CLASS_UNKNOWN},
      {"string", "a class name longer than any class", qam::GRID_CLASS_UNKNOWN},
      {"int32", "leve", qam::GRID_CLASS_UNKNOWN},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    Crafted c;
    c.class_type = k.type;
    c.class_text = k.text;
    auto r = read(c.bytes());
    ASSERT_NE(r->volume.v, nullptr);
    EXPECT_TRUE(r->errors.empty());
    EXPECT_EQ(r->volume->grids[0]->grid_class, k.grid_class);
    EXPECT_EQ(voxel_f32(r->volume->grids[0], 1, 2, 3), 2.0f);  // stayed in step
  }
}

TEST(VdbRead, RejectionsLogOneErrorEach) {
  const Reject_Case cases[] = {
      {"version", [](Crafted& c) { c.version = 223; }, "Unsupported file version 223"},
      {"zip, mask, blosc", [](Crafted& c) { c.flags = 0x7; }, "Grid has compression (7), which is not supported"},
      {"unknown bit", [](Crafted& c) { c.flags = 0x12; }, "Grid has compression (18), which is not supported"},
      {"type", [](Crafted& c) { c.type = "Tree_double_5_4_3"; }, "Unknown grid type: Tree_double_5_4_3"},
      {"type and map", [](Crafted& c) { c.type = "Tree_int32_5_4_3"; c.map = "NonlinearFrustumMap"; },
       "Unsupported transform: NonlinearFrustumMap"},
      {"parent", [](Crafted& c) { c.parent_length = 5; }, "Grid has instance parent, which is not supported"},
      {"buffers", [](Crafted& c) { c.buffer_count = 2; }, "Expected to read a 1 at the start of a tree"},
      {"root tiles", [](Crafted& c) { c.root_tiles = 1; }, "File has top-level tiles, which are not supported"},
      {"code 9", [](Crafted& c) { c.leaf_code = 9; }, "Unknown mask compression flag: 9"},
      {"code 7", [](Crafted& c) { c.upper_code = 7; }, "Unknown mask compression flag: 7"},
      {"blosc short", [](Crafted& c) { c.flags = 0x4; c.leaf_blosc_bytes = 2040; },
       "BLOSC decompression failed, expected 2048, got 2040"},
      {"raw block short", [](Crafted& c) { c.flags = 0x4; c.leaf_block_override = -2044; },
       "BLOSC decompression failed, expected 2048, got 2044"},
      {"raw block long", [](Crafted& c) { c.flags = 0x4; c.leaf_block_override = -2052; },
       "BLOSC decompression failed, expected 2048, got 2052"},
      {"headerless block", [](Crafted& c) { c.flags = 0x4; c.leaf_block_override = 8; },
       "BLOSC block of 8 bytes is shorter than its header"},
      {"zip raw block short", [](Crafted& c) { c.flags = 0x1; c.leaf_block_override = -2044; },
       "Zip decompression failed, expected 2048, got 2044"},
      {"origin off grid", [](Crafted& c) { c.origins = {{100, 0, 0}}; },
       "Upper node origin (100, 0, 0) is not a multiple of 4096 within 0 to 8191, which is not supported"},
      {"origin negative", [](Crafted& c) { c.origins = {{0, -4096, 0}}; },
       "Upper node origin (0, -4096, 0) is not a multiple of 4096 within 0 to 8191, which is not supported"},
      {"origin beyond root", [](Crafted& c) { c.origins = {{0, 0, 8192}}; },
       "Upper node origin (0, 0, 8192) is not a multiple of 4096 within 0 to 8191, which is not supported"},
      {"origin twice", [](Crafted& c) { c.origins = {{4096, 0, 0}, {4096, 0, 0}}; },
       "Upper node origin (4096, 0, 0) appears twice"},
      {"lower child and tile", [](Crafted& c) { c.lower_tiles = {{0, 1.0f}}; },
       "Slot 0 of lower node 0 of the upper node at (0, 0, 0) is both a child and an active tile"},
      {"upper child and tile", [](Crafted& c) { c.upper_tiles = {{0, 1.0f}}; },
       "Slot 0 of the upper node at (0, 0, 0) is both a child and an active tile"},
  };
  for (const Reject_Case& k : cases) {
    Crafted c;
    k.change(c);
    auto r = read(c.bytes());
    EXPECT_EQ(r->volume.v, nullptr) << k.what;
    EXPECT_EQ(r->errors, std::vector<std::string>{k.message}) << k.what;
  }
}

TEST(VdbRead, ImageFileIsNotAVolume) {
  const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  auto r = read(std::vector<uint8_t>(std::begin(png), std::end(png)));
  EXPECT_EQ(r->volume.v, nullptr);
  EXPECT_EQ(r->errors, std::vector<std::string>{"Invalid magic number, is this really a VDB file?"});
}

TEST(VdbRead, AcceptedCompressionFlagsAreKept) {
  const std::pair<uint32_t, uint8_t> cases[] = {{0x0, 0}, {0x2, 2}, {0x4, 1}, {0x6, 3}, {0x1, 4}, {0x3, 6}};
  for (auto [flags, bits] : cases) {
    Crafted c;
    c.flags = flags;
    auto r = read(c.bytes());
    ASSERT_NE(r->volume.v, nullptr) << flags;
    EXPECT_EQ(r->volume->grids[0]->compression, bits) << flags;
    EXPECT_EQ(voxel_f32(r->volume->grids[0], 1, 2, 3), 2.0f) << flags;
  }
}

struct Map_Case {
  const char* map;
  std::vector<double> values;
  double want[16];
};

TEST(VdbRead, TransformsBecomeOneMatrix) {
  std::vector<double> tail(12, 99.0);
  auto with_tail = [&](std::vector<double> v) {
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  const Map_Case cases[] = {
      {"UniformScaleMap", with_tail({0.5, 0.5, 0.5}), {0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1}},
      {"ScaleMap", with_tail({0.5, 2, 3}), {0.5, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1}},
      {"TranslationMap", {4, 5, 6}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1}},
      {"ScaleTranslateMap", with_tail({7, 8, 9, 1, 2, 3}), {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 7, 8, 9, 1}},
      {"UniformScaleTranslateMap", with_tail({-1, 0, 1, 4, 4, 4}), {4, 0, 0, 0, 0, 4, 0, 0, 0, 0, 4, 0, -1, 0, 1, 1}},
      {"AffineMap", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
  };
  for (const Map_Case& k : cases) {
    Crafted c;
    c.map = k.map;
    c.map_values = k.values;
    auto r = read(c.bytes());
    ASSERT_NE(r->volume.v, nullptr) << k.map;
    const double* m = &r->volume->grids[0]->transform[0][0];
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], k.want[i]) << k.map << " " << i;
    EXPECT_EQ(voxel_f32(r->volume->grids[0], 1, 2, 3), 2.0f) << k.map;  // stayed in step
  }
}

// A lower tile stands for the 8³ voxels of its slot, kept as one element of
// its node rather than a leaf of its own.
TEST(VdbRead, LowerTileStandsForItsEightCubedVoxels) {
  for (uint32_t flags : {2u, 6u}) {
    Crafted c;
    c.flags = flags;
    c.lower_children = {};
    const int slot = 1 * 256 + 0 * 16 + 2;  // leaf coordinate (1, 0, 2)
    c.lower_tiles = {{slot, 2.5f}};
    c.lower_code = 0;
    auto r = read(c.bytes());
    ASSERT_NE(r->volume.v, nullptr) << flags;
    qam::Grid* g = r->volume->grids[0];
    EXPECT_EQ(g->voxel_count, 512);
    const int32_t lo[3] = {8, 0, 16}, hi[3] = {15, 7, 23};
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(g->bbox_min[a], lo[a]);
      EXPECT_EQ(g->bbox_max[a], hi[a]);
    }
    for (int x = 7; x < 17; ++x)
      for (int y = 0; y < 9; ++y)
        for (int z = 15; z < 25; ++z) {
          const bool inside = x >= 8 && x < 16 && y < 8 && z >= 16 && z < 24;
          ASSERT_EQ(voxel_f32(g, x, y, z), inside ? 2.5f : -1.0f) << x << " " << y << " " << z;
        }
    const qam::Lower_Node* lower = g->roots[0]->children[0];
    EXPECT_TRUE(qam::mask_test(lower->value_mask, slot));
    EXPECT_FALSE(qam::mask_test(lower->child_mask, slot));
  }
}

TEST(VdbRead, UpperTileStandsForItsWholeSlot) {
  Crafted c;
  c.components = 3;
  c.type = "Tree_vec3s_5_4_3";
  const int slot = 1 * 1024 + 2 * 32 + 3;
  c.upper_tiles = {{slot, 4.0f}};
  auto r = read(c.bytes());
  ASSERT_NE(r->volume.v, nullptr);
  qam::Grid* g = r->volume->grids[0];
  EXPECT_EQ(g->voxel_count, 1 + 2097152);
  EXPECT_EQ(g->bbox_max[0], 255);
  EXPECT_EQ(g->bbox_max[1], 383);
  EXPECT_EQ(g->bbox_max[2], 511);
  for (const auto& [x, y, z] : {std::array{128, 256, 384}, std::array{128 + 77, 256 + 5, 384 + 127},
                                std::array{255, 383, 511}}) {
    const float* p = reinterpret_cast<const float*>(find_voxel(g, x, y, z));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 4.0f);
    EXPECT_EQ(p[1], 5.0f);
    EXPECT_EQ(p[2], 6.0f);
  }
  EXPECT_EQ(find_voxel(g, 256, 384, 512), nullptr);
  const float* p = reinterpret_cast<const float*>(find_voxel(g, 1, 2, 3));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[2], 4.0f);
  EXPECT_FALSE(qam::mask_test(g->roots[0]->child_mask, slot));
}

TEST(VdbRead, ActiveOnlyValuesLandOnTheirVoxels) {
  Crafted c;
  c.leaf_code = 0;
  c.leaf_voxels = {{0, 1.0f}, {100, 3.0f}, {511, 5.0f}};
  for (uint32_t flags : {2u, 6u, 3u}) {
    c.flags = flags;
    auto r = read(c.bytes());
    ASSERT_NE(r->volume.v, nullptr);
    qam::Grid* g = r->volume->grids[0];
    EXPECT_EQ(g->voxel_count, 3);
    EXPECT_EQ(voxel_f32(g, 0, 0, 0), 1.0f);
    EXPECT_EQ(voxel_f32(g, 1, 4, 4), 3.0f);  // 100 = 1·64 + 4·8 + 4
    EXPECT_EQ(voxel_f32(g, 7, 7, 7), 5.0f);
    const uint8_t* values = g->roots[0]->children[0]->children[0]->values;
    float f = -1;
    std::memcpy(&f, values + 4, 4);
    EXPECT_EQ(f, 0.0f);  // inactive entries stay zero
  }
}

// What inactive voxels of a mask-compressed leaf hold, by the code: the
// background (3 here), its negation, stored values, or the selection mask's
// pick between two of them (odd voxels are selected). Without mask
// compression every value is stored, whatever the code says.
TEST(VdbRead, InactiveValuesFollowTheMaskCode) {
  struct Case {
    uint8_t code;
    float even, odd;
  } cases[] = {{0, 3, 3}, {1, -3, -3}, {2, 7, 7}, {3, -3, 3}, {4, 7, 3}, {5, 7, 9}, {6, 0, 0}};
  for (uint32_t flags : {2u, 6u, 3u, 0u, 4u}) {
    for (const Case& k : cases) {
      for (uint32_t components : {1u, 3u}) {
        Crafted c;
        c.flags = flags;
        c.background = 3.0f;
        c.leaf_code = k.code;
        c.components = components;
        if (components == 3) c.type = "Tree_vec3s_5_4_3";
        auto r = read(c.bytes());
        const std::string what = fmt::format("flags {} code {} components {}", flags, k.code, components);
        ASSERT_NE(r->volume.v, nullptr) << what;
        const qam::Grid* g = r->volume->grids[0];
        EXPECT_EQ(voxel_f32(g, 1, 2, 3), 2.0f) << what;
        const bool masked = (flags & 2) && k.code != 6;
        const float* values = reinterpret_cast<const float*>(g->roots[0]->children[0]->children[0]->values);
        for (int i : {4, 5}) {
          const float base = !masked ? 0.0f : i % 2 ? k.odd : k.even;
          for (uint32_t comp = 0; comp < components; ++comp) {
            // Vector components count up from the first; a negated
            // background negates each.
            const float want = !masked ? float(comp)
                               : (base == -3.0f) ? -(3.0f + float(comp))
                                                 : base + float(comp);
            EXPECT_EQ(values[size_t(i) * components + comp], want) << what << " voxel " << i << "." << comp;
          }
        }
      }
    }
  }
}

TEST(VdbRead, EmptyGridAndRawBlock) {
  Crafted c;
  c.origins = {};
  auto r = read(c.bytes());
  ASSERT_NE(r->volume.v, nullptr);
  EXPECT_EQ(r->volume->grids[0]->voxel_count, 0);
  EXPECT_EQ(r->volume->grids[0]->bbox_min[0], 2147483647);
  EXPECT_EQ(r->volume->grids[0]->bbox_max[0], -2147483647 - 1);

  // A raw block of exactly the leaf's size, and an empty block (zeros).
  Crafted raw;
  raw.flags = 4;
  raw.leaf_block_override = -2048;
  r = read(raw.bytes());
  ASSERT_NE(r->volume.v, nullptr);
  EXPECT_EQ(voxel_f32(r->volume->grids[0], 1, 2, 3), 0.0f);
}

TEST(VdbRead, TileExpansionBeyondTheLargestGridIsRefusedBeforeAllocating) {
  Crafted c;
  c.upper_children = {};
  // 600 upper tiles stand for 600 · 128³ voxels.
  for (int s = 0; s < 600; ++s) c.upper_tiles[s * 7] = 1.0f;
  c.upper_code = 0;
  c.flags = 6;
  const std::vector<uint8_t> bytes = c.bytes();
  auto r = read(bytes);
  EXPECT_EQ(r->volume.v, nullptr);
  EXPECT_EQ(r->errors, std::vector<std::string>{fmt::format(
                           "Grid grid has tiles of {} active voxels, more than the {} (512 x 512 x 512) a grid may "
                           "expand to, which is not supported",
                           uint64_t(600) * 2097152, qam::VDB_READ_TILE_VOXELS)});
}

// Upper tiles of a file of a few kilobytes read whole up to the voxels of a
// 512³ grid; one tile more is refused.
TEST(VdbRead, TilesExpandUpToTheLargestGrid) {
  EXPECT_EQ(qam::vdb_leaf_memory_budget(0), qam::VDB_READ_TILE_MEMORY);
  EXPECT_EQ(qam::vdb_leaf_memory_budget(1000), qam::VDB_READ_TILE_MEMORY + 64000);
  EXPECT_EQ(qam::vdb_leaf_memory_budget(uint64_t(1) << 40), qam::VDB_READ_LEAF_MEMORY_LIMIT);
  struct Case {
    int tiles;
    bool fits;
  } cases[] = {{64, true}, {65, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tiles);
    Crafted c;
    c.upper_children = {};
    for (int s = 0; s < k.tiles; ++s) c.upper_tiles[s * 3] = 1.5f;
    c.upper_code = 0;
    c.flags = 6;
    const std::vector<uint8_t> bytes = c.bytes();
    ASSERT_LT(bytes.size(), 64u << 10);
    auto r = read(bytes);
    if (k.fits) {
      ASSERT_NE(r->volume.v, nullptr);
      const qam::Grid* g = r->volume->grids[0];
      EXPECT_EQ(uint64_t(g->voxel_count), qam::VDB_READ_TILE_VOXELS);
      // Upper slot s spans z from 128 s: slots 0 and 3 are tiles, 1 is not.
      EXPECT_EQ(voxel_f32(g, 0, 0, 0), 1.5f);
      EXPECT_EQ(voxel_f32(g, 127, 127, 3 * 128 + 127), 1.5f);
      EXPECT_EQ(voxel_f32(g, 0, 0, 128), -1.0f);
      EXPECT_TRUE(r->errors.empty());
    } else {
      EXPECT_EQ(r->volume.v, nullptr);
      ASSERT_EQ(r->errors.size(), 1u);
      EXPECT_NE(r->errors[0].find("more than the 134217728 (512 x 512 x 512)"), std::string::npos) << r->errors[0];
    }
  }
}

// The limit counts what the read makes: each node record, the tile values
// of a node with tiles (one array, whatever its tiles' values), each leaf
// whole. A read within the limit counts exactly that; one byte less refuses
// the file, naming the limit.
TEST(VdbRead, MemoryLimitCountsEveryNodeAndLeaf) {
  const uint64_t upper = sizeof(qam::Upper_Node), lower = sizeof(qam::Lower_Node);
  const uint64_t leaf = sizeof(qam::Leaf_Node) + 512 * 4;
  struct Case {
    const char* what;
    int lower_tiles, upper_tiles;
    uint64_t counted;
  } cases[] = {
      {"one leaf", 0, 0, upper + lower + leaf},
      {"3 lower tiles", 3, 0, upper + lower + 4096 * 4 + leaf},
      {"3000 lower tiles", 3000, 0, upper + lower + 4096 * 4 + leaf},
      {"2 upper tiles", 0, 2, upper + 32768 * 4 + lower + leaf},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Crafted c;
    for (int t = 0; t < k.lower_tiles; ++t) c.lower_tiles[1 + t] = 1.0f + float(t);
    for (int t = 0; t < k.upper_tiles; ++t) c.upper_tiles[1 + t] = 0.5f - float(t);
    c.lower_code = c.upper_code = 0;
    c.flags = 2;
    const std::vector<uint8_t> bytes = c.bytes();
    for (uint64_t limit : {k.counted, k.counted - 1}) {
      Log_Recorder log;
      qam::Vdb_Memory_Reader reader{bytes};
      uint64_t counted = 0;
      Volume_Holder v(qam::vdb_read(qam::vdb_source(&reader), heap, limit, &counted));
      if (limit < k.counted) {
        EXPECT_EQ(v.v, nullptr);
        EXPECT_EQ(log.errors(), std::vector<std::string>{fmt::format(
                                    "Volume needs more than {} bytes of nodes and leaves, which is not supported", limit)});
        continue;
      }
      ASSERT_NE(v.v, nullptr);
      EXPECT_EQ(counted, k.counted);
      const qam::Grid* g = v->grids[0];
      EXPECT_EQ(g->voxel_count, 1 + 512 * k.lower_tiles + 2097152 * k.upper_tiles);
      EXPECT_EQ(voxel_f32(g, 1, 2, 3), 2.0f);
      // Lower slot n of lower node 0 is the leaf (n >> 8, n >> 4 & 15, n & 15);
      // upper slot n spans z from 128 n.
      for (int t = 0; t < k.lower_tiles; t += 97) {
        const int n = 1 + t;
        EXPECT_EQ(voxel_f32(g, (n >> 8) * 8 + 7, (n >> 4 & 15) * 8 + 1, (n & 15) * 8 + 5), 1.0f + float(t)) << t;
      }
      for (int t = 0; t < k.upper_tiles; ++t) EXPECT_EQ(voxel_f32(g, 127, 0, 128 * (1 + t) + 64), 0.5f - float(t));
    }
  }
}

// The heap, counting the bytes asked of it: what a read made of its records.
struct Counting_Heap {
  uint64_t asked = 0;
  static void* proc(void* data, Allocator_Mode mode, size_t size, size_t align, void* old_ptr, size_t old_size,
                    const std::source_location& loc) {
    if (mode == Allocator_Mode::ALLOC || mode == Allocator_Mode::RESIZE) static_cast<Counting_Heap*>(data)->asked += size;
    return heap.procedure(heap.data, mode, size, align, old_ptr, old_size, loc);
  }
  Allocator allocator() { return Allocator{proc, this}; }
};

// A grid's topology is counted before any of it is made: a file whose nodes,
// tiles and leaves need more than the limit, or whose leaves' buffers the
// rest of the file cannot hold, is refused having made no node, tile array
// or leaf. Here a vec3 grid of sparse tiles (a tile in each of 1024 lower
// nodes: 48 KB of values made for each KB of file) and leaves whose buffers
// were cut off.
TEST(VdbRead, TopologyIsCountedBeforeAnyOfItIsMade) {
  Crafted sparse;
  sparse.components = 3;
  sparse.type = "Tree_vec3s_5_4_3";
  sparse.origins = {{0, 0, 0}, {0, 0, 4096}};
  sparse.upper_children.clear();
  for (int s = 0; s < 512; ++s) sparse.upper_children.push_back(s);
  sparse.lower_children = {};
  sparse.lower_tiles = {{7, 1.0f}};
  sparse.lower_code = sparse.upper_code = 0;
  sparse.flags = 3;  // zip, active mask
  const std::vector<uint8_t> sparse_bytes = sparse.bytes();
  Crafted leaves;
  leaves.upper_children = {0, 1, 2, 3};
  leaves.lower_children.clear();
  for (int t = 0; t < 64; ++t) leaves.lower_children.push_back(t);
  leaves.flags = 2;
  std::vector<uint8_t> cut = leaves.bytes();
  cut.resize(cut.size() - 4 * 64 * (64 + 1 + 512 * 4));  // every leaf's mask, code and values
  const uint64_t sparse_counted = 2 * (sizeof(qam::Upper_Node) + 512 * (sizeof(qam::Lower_Node) + 4096 * 12));
  struct Case {
    const char* what;
    const std::vector<uint8_t>& bytes;
    uint64_t limit;
    std::vector<std::string> errors;
  } cases[] = {
      {"sparse tiles past the limit", sparse_bytes, sparse_counted - 1,
       {fmt::format("Volume needs more than {} bytes of nodes and leaves, which is not supported", sparse_counted - 1)}},
      {"leaves without buffers", cut, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log_Recorder log;
    Counting_Heap counting;
    qam::Vdb_Memory_Reader reader{c.bytes};
    uint64_t counted = 1;
    Volume_Holder v(qam::vdb_read(qam::vdb_source(&reader), counting.allocator(), c.limit, &counted));
    EXPECT_EQ(v.v, nullptr);
    EXPECT_EQ(log.errors(), c.errors);
    EXPECT_EQ(counted, 0u);
    EXPECT_LT(counting.asked, sizeof(qam::Upper_Node));
  }
  // At the limit the sparse grid reads whole.
  Log_Recorder log;
  qam::Vdb_Memory_Reader reader{sparse_bytes};
  uint64_t counted = 0;
  Volume_Holder v(qam::vdb_read(qam::vdb_source(&reader), heap, sparse_counted, &counted));
  ASSERT_NE(v.v, nullptr);
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(counted, sparse_counted);
  EXPECT_EQ(v->grids[0]->voxel_count, 2 * 512 * 512);
}

// Nodes that hold neither a child nor an active tile stand for nothing and
// are not made: a file of nothing but such nodes (1 KB a lower node, here
// 3 upper nodes of 512 each, in each of 2 grids) counts nothing against its
// budget.
TEST(VdbRead, EmptyNodesAreNotMade) {
  Crafted c;
  c.components = 3;
  c.type = "Tree_vec3s_5_4_3";
  c.origins = {{0, 0, 0}, {0, 0, 4096}, {4096, 4096, 4096}};
  c.upper_children.clear();
  for (int s = 0; s < 512; ++s) c.upper_children.push_back(s * 61);
  c.lower_children = {};
  c.lower_code = c.upper_code = 0;
  c.flags = 2;
  std::vector<uint8_t> bytes = c.bytes();
  ASSERT_GT(bytes.size(), 3u * 512 * 1024);
  // A second grid: the file's grid count is the 4 bytes before the first
  // grid's name ("grid").
  const size_t grids = 57 + 4 + 4 + 7 + 4 + 6 + 4 + 4;
  ASSERT_EQ(bytes[grids], 1);
  bytes[grids] = 2;
  std::vector<uint8_t> second(bytes.begin() + long(grids) + 4, bytes.end());
  bytes.insert(bytes.end(), second.begin(), second.end());
  Log_Recorder log;
  qam::Vdb_Memory_Reader reader{bytes};
  uint64_t counted = 1;
  Volume_Holder v(qam::vdb_read(qam::vdb_source(&reader), heap, 0, &counted));
  ASSERT_NE(v.v, nullptr);
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(counted, 0u);
  ASSERT_EQ(v->grids.size(), 2u);
  for (const qam::Grid* g : v->grids) {
    EXPECT_EQ(g->voxel_count, 0);
    for (const qam::Upper_Node* u : g->roots) EXPECT_EQ(u, nullptr);
  }
}

// Every compressed block of node values is decoded once, by the count when
// its node makes nothing, by the walk that makes the grid otherwise: a
// garbled one is refused either way, with one error.
TEST(VdbRead, GarbledNodeValuesAreRefusedWhereverTheyAreDecoded) {
  struct Case {
    const char* what;
    int garbled;
    bool lower_has_leaf;
    const char* error;
  } cases[] = {
      {"upper values, no tile", 1, true, "Zip decompression failed, expected 131072 bytes"},
      {"lower values of a node making nothing", 2, false, "Zip decompression failed, expected 16384 bytes"},
      {"lower values of a node with a leaf", 2, true, "Zip decompression failed, expected 16384 bytes"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Crafted c;
    c.flags = 1;
    c.garbled = k.garbled;
    if (!k.lower_has_leaf) {
      c.lower_children = {};
      c.leaf_voxels = {};
    }
    Log_Recorder log;
    Volume_Holder v(read_from_memory(c.bytes()));
    EXPECT_EQ(v.v, nullptr);
    EXPECT_EQ(log.errors(), std::vector<std::string>{k.error});
    c.garbled = 0;  // the same file whole reads
    Volume_Holder whole(read_from_memory(c.bytes()));
    EXPECT_NE(whole.v, nullptr);
  }
}

TEST(VdbRead, LengthsBeyondTheFileAllocateNothing) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  Crafted blosc;
  blosc.flags = 4;
  std::vector<uint8_t> huge_block = blosc.bytes();
  // Replace the leaf's block length by one far beyond the file.
  {
    Crafted probe = blosc;
    probe.leaf_block_override = 1;
    std::vector<uint8_t> p = probe.bytes();
    size_t at = p.size() - 1 - 8;
    huge_block.assign(p.begin(), p.begin() + long(at));
    Bytes b;
    b.put(int64_t(1) << 60).zeros(64);
    huge_block.insert(huge_block.end(), b.b.begin(), b.b.end());
  }
  std::vector<uint8_t> huge_name = Crafted{}.bytes();
  huge_name.resize(65 + 4);
  const uint32_t big = 0xFFFFFFF0u;
  std::memcpy(huge_name.data() + 65, &big, 4);
  const Case cases[] = {{"block", huge_block}, {"name", huge_name}};
  for (const Case& k : cases) {
    auto r = read(k.bytes);
    EXPECT_EQ(r->volume.v, nullptr) << k.what;
    EXPECT_TRUE(r->errors.empty()) << k.what;  // a short file says nothing more
  }
}

TEST(VdbRead, BloscHeaderClaimingMoreThanTheBlockIsRefused) {
  Crafted c;
  c.flags = 4;
  std::vector<uint8_t> bytes = c.bytes();
  // The leaf block is the last thing in the file; its header's compressed
  // size (bytes 12..15 of the block) is raised beyond the block.
  int64_t length = 0;
  size_t block = 0;
  for (size_t at = bytes.size() - 16; at > 0; --at) {
    std::memcpy(&length, bytes.data() + at, 8);
    if (length > 16 && at + 8 + size_t(length) == bytes.size()) {
      block = at + 8;
      break;
    }
  }
  ASSERT_NE(block, 0u);
  uint32_t claimed = uint32_t(length) + 100;
  std::memcpy(bytes.data() + block + 12, &claimed, 4);
  auto r = read(bytes);
  EXPECT_EQ(r->volume.v, nullptr);
  EXPECT_EQ(r->errors,
            std::vector<std::string>{fmt::format("BLOSC block claims {} compressed bytes but holds {}", claimed, length)});
}

TEST(VdbRead, EveryPrefixOfAFileFailsQuietly) {
  Crafted c;
  c.flags = 6;
  c.leaf_code = 0;
  c.lower_tiles = {{5, 1.0f}};
  c.lower_code = 0;
  std::vector<uint8_t> bytes = c.bytes();
  Volume_Holder whole(read_from_memory(bytes));
  ASSERT_NE(whole.v, nullptr);
  EXPECT_EQ(whole->grids[0]->voxel_count, 513);
  // Every offset through the descriptors; from the tree on (each cut there
  // builds a grid) every few bytes, in long strides through the upper
  // node's two 4096-byte masks.
  Crafted empty = c;
  empty.origins = {};
  size_t masks = empty.bytes().size() + 12;
  auto step = [&](size_t n) -> size_t { return n < masks ? 1 : n < masks + 8192 ? 61 : 5; };
  for (size_t n = 0; n < bytes.size(); n += step(n)) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(n));
    auto r = read(cut);
    ASSERT_EQ(r->volume.v, nullptr) << n;
    ASSERT_TRUE(r->errors.empty()) << n;
  }
}

TEST(VdbRead, WrittenFilesCutAnywhereFailWithoutHarm) {
  Volume_Holder v(new_volume());
  float one = 1.0f;
  set_voxel(add_grid(v.v, "a", Grid_Format::R_F32), 1, 2, 3, &one);
  std::vector<uint8_t> bytes = write_to_memory(*v.v);
  // Every offset through the descriptors; then steps through the long zero
  // sections of the tree.
  for (size_t n = 0; n < bytes.size(); n += n < 1200 ? 1 : 997) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(n));
    ASSERT_EQ(read(cut)->volume.v, nullptr) << n;
  }
}

// Volumes of every format, several grids, read back as they were written.
TEST(VdbRead, WrittenVolumesReadBackTheSame) {
  Volume_Holder v(new_volume());
  const Grid_Format formats[] = {Grid_Format::R_F16, Grid_Format::R_F32, Grid_Format::RGB_F16, Grid_Format::RGB_F32};
  const char* names[] = {"half", "float", "half vector", "vector"};
  for (int k = 0; k < 4; ++k) {
    qam::Grid* g = add_grid(v.v, names[k], formats[k], 2);
    g->transform[0][0] = 0.5 + k;
    g->transform[3][1] = -3.0;
    g->transform[0][3] = 9.0;  // not kept: the fourth column is fixed
    uint32_t size = qam::grid_format_size(formats[k]);
    for (int i = 0; i < 300; ++i) {
      int x = (i * 37) % 200 + (k == 1 ? 4096 : 0), y = (i * 91) % 300, z = (i * 13) % 8191;
      uint8_t value[12];
      for (uint32_t b = 0; b < size; ++b) value[b] = uint8_t(i + b + k);
      set_voxel(g, x, y, z, value);
    }
    finish_leaves(g);
  }
  std::vector<uint8_t> bytes = write_to_memory(*v.v);
  Volume_Holder back(read_from_memory(bytes));
  ASSERT_NE(back.v, nullptr);
  ASSERT_EQ(back->grids.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    const qam::Grid* a = v->grids[k];
    const qam::Grid* b = back->grids[k];
    EXPECT_EQ(b->name, a->name);
    EXPECT_EQ(b->format, a->format);
    EXPECT_EQ(b->grid_class, a->grid_class);
    EXPECT_EQ(b->voxel_count, a->voxel_count);
    for (int ax = 0; ax < 3; ++ax) {
      EXPECT_EQ(b->bbox_min[ax], a->bbox_min[ax]);
      EXPECT_EQ(b->bbox_max[ax], a->bbox_max[ax]);
    }
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(b->transform[r][c], a->transform[r][c]);
    EXPECT_EQ(b->transform[0][3], 0.0);
    EXPECT_EQ(b->transform[3][3], 1.0);
    uint32_t size = qam::grid_format_size(a->format);
    for (int slot = 0; slot < 8; ++slot) {
      const qam::Upper_Node* ua = a->roots[slot];
      const qam::Upper_Node* ub = b->roots[slot];
      ASSERT_EQ(ua == nullptr, ub == nullptr);
      if (!ua) continue;
      ASSERT_EQ(std::memcmp(ua->child_mask, ub->child_mask, sizeof ua->child_mask), 0);
      qam::mask_for_each(ua->child_mask, 512, [&](int s) {
        const qam::Lower_Node* la = ua->children[s];
        const qam::Lower_Node* lb = ub->children[s];
        EXPECT_EQ(std::memcmp(la->child_mask, lb->child_mask, sizeof la->child_mask), 0);
        return qam::mask_for_each(la->child_mask, 64, [&](int t) {
          EXPECT_EQ(std::memcmp(la->children[t]->value_mask, lb->children[t]->value_mask, 64), 0);
          EXPECT_EQ(std::memcmp(la->children[t]->values, lb->children[t]->values, 512 * size), 0);
          EXPECT_EQ(la->children[t]->voxel_count, lb->children[t]->voxel_count);
          return true;
        });
      });
    }
  }
}

// Tiles of a file are written again as tiles and read back the same.
TEST(VdbRead, TilesReadBackAsWritten) {
  Crafted c;
  c.lower_tiles = {{1, 1.25f}, {2, -3.0f}, {4095, 7.5f}};
  c.upper_tiles = {{1, 0.5f}, {32767, 9.0f}};
  c.lower_code = c.upper_code = 0;
  c.flags = 6;
  Volume_Holder first(read_from_memory(c.bytes()));
  ASSERT_NE(first.v, nullptr);
  const std::vector<uint8_t> written = write_to_memory(*first.v);
  Volume_Holder back(read_from_memory(written));
  ASSERT_NE(back.v, nullptr);
  const qam::Grid* a = first->grids[0];
  const qam::Grid* b = back->grids[0];
  EXPECT_EQ(b->voxel_count, 1 + 3 * 512 + 2 * 2097152);
  EXPECT_EQ(b->voxel_count, a->voxel_count);
  for (int ax = 0; ax < 3; ++ax) {
    EXPECT_EQ(b->bbox_min[ax], a->bbox_min[ax]);
    EXPECT_EQ(b->bbox_max[ax], a->bbox_max[ax]);
  }
  EXPECT_EQ(b->bbox_max[0], 4095);
  const qam::Upper_Node* ua = a->roots[0];
  const qam::Upper_Node* ub = b->roots[0];
  EXPECT_EQ(std::memcmp(ua->value_mask, ub->value_mask, sizeof ua->value_mask), 0);
  EXPECT_EQ(std::memcmp(ua->values, ub->values, 32768 * 4), 0);
  const qam::Lower_Node* la = ua->children[0];
  const qam::Lower_Node* lb = ub->children[0];
  EXPECT_EQ(std::memcmp(la->value_mask, lb->value_mask, sizeof la->value_mask), 0);
  EXPECT_EQ(std::memcmp(la->values, lb->values, 4096 * 4), 0);
  struct Probe {
    int x, y, z;
    float want;
  } probes[] = {{1, 2, 3, 2.0f},      {0, 0, 8, 1.25f},     {7, 7, 23, -3.0f},        {127, 127, 127, 7.5f},
                {0, 0, 128, 0.5f},    {4095, 4095, 4095, 9.0f}, {0, 0, 24, -1.0f}};
  for (const Probe& p : probes) EXPECT_EQ(voxel_f32(b, p.x, p.y, p.z), p.want) << p.x << " " << p.y << " " << p.z;
}

TEST(VdbRead, HalfValuesStayHalf) {
  Volume_Holder v(new_volume());
  qam::Grid* g = add_grid(v.v, "h", Grid_Format::R_F16);
  Imath::half value(0.1f);
  set_voxel(g, 3, 3, 3, &value);
  finish_leaves(g);
  Volume_Holder back(read_from_memory(write_to_memory(*v.v)));
  ASSERT_NE(back.v, nullptr);
  const uint8_t* p = find_voxel(back->grids[0], 3, 3, 3);
  ASSERT_NE(p, nullptr);
  Imath::half got;
  std::memcpy(&got, p, 2);
  EXPECT_EQ(got.bits(), value.bits());
}

// Inputs the fuzzer found interesting, replayed on every run.
TEST(VdbRead, FuzzCorpusReplaysWithoutHarm) {
  std::filesystem::path corpus = test_support::build_path("FLAMELUX_VDB_CORPUS");
  ASSERT_TRUE(std::filesystem::is_directory(corpus));
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Log_Recorder quiet;
    qam::Vdb_Memory_Reader reader{bytes};
    qam::volume_free(qam::vdb_read(qam::vdb_source(&reader), heap), heap);
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace

namespace {

TEST(VdbFormat, RegisteredUnderVdb) {
  int readers = 0, writers = 0;
  for (const qam::Reader& r : qam::BUILTIN_READERS)
    if (r.name == "VDB") {
      ++readers;
      EXPECT_EQ(r.read, &qam::volume_read);
      EXPECT_EQ(r.free, &qam::volume_free_untyped);
    }
  for (const qam::Writer& w : qam::BUILTIN_WRITERS)
    if (w.name == "VDB") {
      ++writers;
      EXPECT_EQ(w.write, &qam::volume_write);
      EXPECT_EQ(w.clone, &qam::volume_clone_untyped);
      EXPECT_EQ(w.free, &qam::volume_free_untyped);
    }
  EXPECT_EQ(readers, 1);
  EXPECT_EQ(writers, 1);
}

}  // namespace

namespace {

// The address space the process has mapped, from its status file.
uint64_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return uint64_t(std::stoull(line.substr(7))) * 1024;
  return 0;
}

// A file of `count` grids without a voxel, as the writer writes them.
std::vector<uint8_t> empty_grids_file(int count) {
  Volume_Holder v(new_volume());
  for (int i = 0; i < count; ++i) add_grid(v.v, "grid" + std::to_string(i), Grid_Format::R_F32);
  return write_to_memory(*v.v);
}

// Grids hold arena blocks only for what they hold: a file of thousands of
// empty grids reserves nothing for their leaves, and one leaf reserves about
// its values.
TEST(VdbRead, GridArenasFollowWhatTheGridsHold) {
  const std::vector<uint8_t> bytes = empty_grids_file(3000);
  ASSERT_FALSE(bytes.empty());
  Volume_Holder v(read_from_memory(bytes));
  ASSERT_NE(v.v, nullptr);
  ASSERT_EQ(v->grids.size(), 3000u);
  size_t reserved = 0;
  for (const qam::Grid* g : v->grids) reserved += g->arena.arena.reserved();
  EXPECT_EQ(reserved, 0u);

  Crafted one;  // one R_F32 leaf
  Volume_Holder leaf(read_from_memory(one.bytes()));
  ASSERT_NE(leaf.v, nullptr);
  ASSERT_EQ(leaf->grids.size(), 1u);
  EXPECT_GE(leaf->grids[0]->arena.arena.reserved(), 512u * 4);
  EXPECT_LE(leaf->grids[0]->arena.arena.reserved(), 2u * 512 * 4);
}

// Under an address-space limit of a few hundred megabytes past what the
// process maps already (as a render farm sets with ulimit -v), a file of
// 8,700 empty grids reads, in a child process that holds the limit.
TEST(VdbRead, ManyEmptyGridsReadUnderAnAddressSpaceLimit) {
  const std::vector<uint8_t> bytes = empty_grids_file(8700);
  ASSERT_FALSE(bytes.empty());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{mapped_bytes() + (uint64_t(512) << 20), mapped_bytes() + (uint64_t(512) << 20)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    qam::Volume* v = read_from_memory(bytes);
    const bool read = v && v->grids.size() == 8700;
    qam::volume_free(v, heap);
    _exit(read ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
