/*
 * Checks the bytes that vdb_write produces: small volumes are built with the shared helpers,
 * written to memory and decoded by parse, which uses Cursor and the model's mask walk but not
 * vdb_read. parse returns a Parsed_File with a Parsed_Grid for each grid it read, and its ok flag
 * is true only when the bytes were consumed to their exact end, so tests can assert it before they
 * look at fields. One test walks the layout by hand as a second check on parse. The last one swaps
 * the memory sink for a sink that fails at chosen points.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "vdb_support.h"

namespace {

using namespace vdb_test;
using qam::Grid_Format;

// What an uncompressed, tile-free file says about one grid, parsed without
// the reader under test.
struct Parsed_Grid {
  // Offset of the name's length prefix, where the grid's record begins; the end position of the
  // grid before must equal it.
  size_t name_offset = 0;
  std::string name, type;
  uint32_t parent_length = 0;
  // Where the three position fields start. They take 3 * 8 = 24 bytes, so grid_position is
  // expected to be this plus 24.
  size_t grid_position_field = 0;
  int64_t grid_position = 0, block_position = 0, end_position = 0;
  uint32_t compression = 0;
  std::vector<std::string> meta_names;
  std::map<std::string, std::pair<std::string, std::string>> meta;  // name -> (type, value bytes)
  std::string map;
  double matrix[16] = {};
  uint32_t buffer_count = 0;
  std::vector<uint8_t> background;
  uint32_t root_tiles = 0;
  std::vector<std::array<int32_t, 3>> origins;
  // Counted while the tree is read, then used as the number of leaf buffers to read after it.
  int leaves = 0;
  bool zero_sections = true;  // internal value masks and values all zero, code 6
  // Raw bytes of the first leaf's 512 elements; stays empty when the data ends inside them.
  std::vector<uint8_t> first_leaf_values;
  uint64_t leaf_value_bytes = 0;
};

// Header fields, then the grids in file order. ok starts false and is set at the very end of
// parse, so an early return reads as a failure.
struct Parsed_File {
  bool ok = false;
  int64_t magic = 0;
  uint32_t version = 0, major = 0, minor = 0;
  uint8_t has_offsets = 1;
  std::string uuid;
  // Starts at 1 so that a parse which stops before this field does not look like the expected
  // count of 0.
  uint32_t file_meta = 1;
  std::vector<Parsed_Grid> grids;
};

// Reads in file order: the header, then for each grid its positions, metadata, transform, tree and
// leaf buffers. Loops driven by a count from the file also test c.ok, so a wrong count ends soon
// after the data does.
Parsed_File parse(const std::vector<uint8_t>& bytes) {
  Parsed_File f;
  Cursor c{bytes};
  f.magic = c.get<int64_t>();
  f.version = c.get<uint32_t>();
  f.major = c.get<uint32_t>();
  f.minor = c.get<uint32_t>();
  f.has_offsets = c.get<uint8_t>();
  // The uuid has no length prefix, so Cursor::str cannot read it; the 36 characters are checked
  // against the size and copied here.
  if (c.at + 36 > bytes.size()) return f;
  f.uuid.assign(reinterpret_cast<const char*>(bytes.data() + c.at), 36);
  c.at += 36;
  f.file_meta = c.get<uint32_t>();
  uint32_t grid_count = c.get<uint32_t>();
  for (uint32_t gi = 0; gi < grid_count && c.ok; ++gi) {
    Parsed_Grid g;
    g.name_offset = c.at;
    g.name = c.str();
    g.type = c.str();
    // Bytes per stored element: 12 or 4, halved to 6 or 2 for half floats. Every value array below
    // is sized by it.
    uint32_t esize = g.type.starts_with("Tree_vec3s") ? 12 : 4;
    if (g.type.ends_with("HalfFloat")) esize /= 2;
    bool vector = g.type.starts_with("Tree_vec3s");
    g.parent_length = c.get<uint32_t>();
    g.grid_position_field = c.at;
    g.grid_position = c.get<int64_t>();
    g.block_position = c.get<int64_t>();
    g.end_position = c.get<int64_t>();
    g.compression = c.get<uint32_t>();
    uint32_t entries = c.get<uint32_t>();
    for (uint32_t e = 0; e < entries && c.ok; ++e) {
      // Declarators are evaluated left to right, which matches the order in the file. The value
      // has its own length prefix, so an entry can be read without knowing its type.
      std::string name = c.str(), type = c.str(), value = c.str();
      g.meta_names.push_back(name);
      g.meta[name] = {type, value};
    }
    g.map = c.str();
    for (double& d : g.matrix) d = c.get<double>();
    g.buffer_count = c.get<uint32_t>();
    // The background takes 12 or 4 bytes whatever the stored precision, so esize must not be used
    // here.
    for (uint32_t i = 0; i < (vector ? 12u : 4u); ++i) g.background.push_back(c.get<uint8_t>());
    g.root_tiles = c.get<uint32_t>();
    uint32_t children = c.get<uint32_t>();
    std::vector<int> leaves_per_upper;
    for (uint32_t n = 0; n < children && c.ok; ++n) {
      // Braced initializers are evaluated left to right, so the reads land in x, y, z order; plain
      // function arguments would not promise that.
      std::array<int32_t, 3> o{c.get<int32_t>(), c.get<int32_t>(), c.get<int32_t>()};
      g.origins.push_back(o);
      // 512 words of 64 bits give one bit for each of the 32768 child slots of an upper node.
      std::vector<uint64_t> cm(512);
      for (auto& w : cm) w = c.get<uint64_t>();
      // A value mask of 4096 bytes, the code byte and 32768 elements follow the child mask.
      // all_zero moves the cursor only when it succeeds and && stops at the first mismatch, so a
      // failure also leaves the cursor short of the next section.
      g.zero_sections &= c.all_zero(4096) && c.get<uint8_t>() == 6 && c.all_zero(32768 * size_t(esize));
      // Each set bit has a lower node in the file: a 512-byte child mask, a 512-byte value mask,
      // the code byte and 4096 elements. Its leaves come directly after it, before the next lower
      // node, so the two walks have to be nested.
      qam::mask_for_each(cm.data(), 512, [&](int) {
        uint64_t lm[64];
        for (auto& w : lm) w = c.get<uint64_t>();
        g.zero_sections &= c.all_zero(512) && c.get<uint8_t>() == 6 && c.all_zero(4096 * size_t(esize));
        qam::mask_for_each(lm, 64, [&](int) {
          // In the tree a leaf is just its value mask, 512 bits or 64 bytes; the elements come in
          // the buffers after the whole tree.
          c.at += 64;
          ++g.leaves;
          return true;
        });
        return c.ok;
      });
    }
    // A leaf buffer repeats the mask, then has the code byte and 512 elements: 64 + 1 + 2048 =
    // 2113 bytes for R_F32.
    for (int l = 0; l < g.leaves && c.ok; ++l) {
      c.at += 64;
      g.zero_sections &= c.get<uint8_t>() == 6;
      if (l == 0 && c.at + 512 * esize <= bytes.size())
        g.first_leaf_values.assign(bytes.begin() + long(c.at), bytes.begin() + long(c.at + 512 * esize));
      // Moves on without a bounds check; an overrun is caught by the next read or by the size
      // comparison at the end.
      c.at += 512 * esize;
      g.leaf_value_bytes += 512 * esize;
    }
    f.grids.push_back(std::move(g));
  }
  // Left-over bytes fail the parse just as missing ones do.
  f.ok = c.ok && c.at == bytes.size();
  return f;
}

// Returns the value bytes as stored, or a marker text that shows up in the failure message when
// the entry is missing.
std::string meta_string(const Parsed_Grid& g, const std::string& name) {
  auto it = g.meta.find(name);
  return it == g.meta.end() ? "<absent>" : it->second.second;
}

// Copies the value into a T when the sizes match exactly. A missing entry or one of another size
// gives a zero T, so a test that expects zeros, such as a bounds minimum of (0, 0, 0), has to
// check that the entry exists as well.
template <typename T>
T meta_value(const Parsed_Grid& g, const std::string& name) {
  T v{};
  auto it = g.meta.find(name);
  if (it != g.meta.end() && it->second.second.size() == sizeof v) std::memcpy(&v, it->second.second.data(), sizeof v);
  return v;
}

TEST(VdbWrite, VolumeWithoutGridsIsTheHeaderAndTwoCounts) {
  Volume_Holder v(new_volume());
  std::vector<uint8_t> bytes = write_to_memory(*v.v);
  // 8 for the magic, 3 * 4 for the version numbers, 1 flag, 36 for the uuid and 2 * 4 for the
  // counts make 65.
  ASSERT_EQ(bytes.size(), 65u);
  Parsed_File f = parse(bytes);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.magic, 0x56444220);
  // The magic fills the low half of a little-endian 64-bit integer, hence the four zero bytes
  // behind it.
  const uint8_t magic_bytes[8] = {0x20, 0x42, 0x44, 0x56, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes.data(), magic_bytes, 8), 0);
  EXPECT_EQ(f.version, 224u);
  EXPECT_EQ(f.major, 8u);
  EXPECT_EQ(f.minor, 1u);
  EXPECT_EQ(f.has_offsets, 0);
  EXPECT_EQ(f.file_meta, 0u);
  EXPECT_TRUE(f.grids.empty());
}

TEST(VdbWrite, SingleVoxelGridHasTheDocumentedLayout) {
  Volume_Holder v(new_volume());
  qam::Grid* g = add_grid(v.v, "density", Grid_Format::R_F32);
  float value = 0.75f;
  set_voxel(g, 0, 0, 0, &value);
  finish_leaves(g);
  std::vector<uint8_t> bytes = write_to_memory(*v.v);

  Cursor c{bytes};
  // Skips the header up to the first count: 8 + 12 + 1 + 36 = 57.
  c.at = 57;
  EXPECT_EQ(c.get<uint32_t>(), 0u);  // file metadata
  EXPECT_EQ(c.get<uint32_t>(), 1u);  // grids
  EXPECT_EQ(c.str(), "density");
  EXPECT_EQ(c.str(), "Tree_float_5_4_3");
  EXPECT_EQ(c.get<uint32_t>(), 0u);  // instance parent
  size_t field = c.at;
  EXPECT_EQ(c.get<int64_t>(), int64_t(field + 24));
  EXPECT_EQ(c.get<int64_t>(), 0);
  EXPECT_EQ(c.get<int64_t>(), int64_t(bytes.size()));
  EXPECT_EQ(c.get<uint32_t>(), 0u);  // compression
  uint32_t entries = c.get<uint32_t>();
  for (uint32_t e = 0; e < entries; ++e) {
    c.str();
    c.str();
    c.str();
  }
  EXPECT_EQ(c.str(), "AffineMap");
  c.at += 16 * 8;
  size_t tree = c.at;
  EXPECT_EQ(c.get<uint32_t>(), 1u);
  EXPECT_EQ(c.get<float>(), 0.0f);
  EXPECT_EQ(c.get<uint32_t>(), 0u);
  EXPECT_EQ(c.get<uint32_t>(), 1u);
  for (int a = 0; a < 3; ++a) EXPECT_EQ(c.get<int32_t>(), 0);
  EXPECT_EQ(c.get<uint64_t>(), 1u);  // upper child mask: bit 0
  // The first word of the child mask is already read, so 4096 - 8 bytes of it are left, then the
  // value mask of 4096.
  EXPECT_TRUE(c.all_zero(4096 - 8 + 4096));
  EXPECT_EQ(c.get<uint8_t>(), 6);
  EXPECT_TRUE(c.all_zero(131072));
  EXPECT_EQ(c.get<uint64_t>(), 1u);  // lower child mask: bit 0
  EXPECT_TRUE(c.all_zero(512 - 8 + 512));
  EXPECT_EQ(c.get<uint8_t>(), 6);
  EXPECT_TRUE(c.all_zero(16384));
  EXPECT_EQ(c.get<uint64_t>(), 1u);  // leaf mask: voxel 0
  EXPECT_TRUE(c.all_zero(56));
  // Four 32-bit fields make 16, the origin 12, the upper masks 2 * 4096, its code 1 and values
  // 32768 * 4; the lower masks make 2 * 512, its code 1 and values 4096 * 4, and the leaf mask 64.
  EXPECT_EQ(c.at, tree + 16 + 12 + 8192 + 1 + 131072 + 1024 + 1 + 16384 + 64);
  EXPECT_EQ(c.get<uint64_t>(), 1u);  // buffers: the mask again
  EXPECT_TRUE(c.all_zero(56));
  EXPECT_EQ(c.get<uint8_t>(), 6);
  EXPECT_EQ(c.get<float>(), 0.75f);
  // 512 elements of 4 bytes, less the one just read.
  EXPECT_TRUE(c.all_zero(2044));
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.at, bytes.size());
}

TEST(VdbWrite, MetadataTableInOrder) {
  Volume_Holder v(new_volume("1.0.8"));
  v->timestep = 42;
  v->simulation_time = 1.75f;
  qam::Grid* g = add_grid(v.v, "temperature", Grid_Format::R_F32, 1);
  float value = 1.0f;
  set_voxel(g, 9, 9, 9, &value);
  finish_leaves(g);
  Parsed_File f = parse(write_to_memory(*v.v));
  ASSERT_TRUE(f.ok);
  const Parsed_Grid& p = f.grids.at(0);
  const std::vector<std::string> names = {"class", "creator", "file_compression", "is_saved_as_half_float", "name",
                                          "original_texture_resolution", "timestep", "simulation_time",
                                          "flamelux_version", "file_voxel_count"};
  // Order is checked on the vector because the map in Parsed_Grid sorts its entries by name.
  EXPECT_EQ(p.meta_names, names);  // one voxel: no bounds entries
  const std::map<std::string, std::string> types = {
      {"class", "string"}, {"creator", "string"},  {"file_compression", "string"}, {"is_saved_as_half_float", "bool"},
      {"name", "string"},  {"original_texture_resolution", "vec3i"}, {"timestep", "int32"},
      {"simulation_time", "float"}, {"flamelux_version", "string"}, {"file_voxel_count", "int64"}};
  for (const auto& [name, type] : types) EXPECT_EQ(p.meta.at(name).first, type) << name;
  EXPECT_EQ(meta_string(p, "class"), "level set");
  EXPECT_EQ(meta_string(p, "creator"), "Flamelux");
  EXPECT_EQ(meta_string(p, "file_compression"), "none");
  // A bool is stored as one raw byte, so the expected string is built with an explicit length to
  // hold the zero.
  EXPECT_EQ(meta_string(p, "is_saved_as_half_float"), std::string(1, '\0'));
  EXPECT_EQ(meta_string(p, "name"), "temperature");
  auto res = meta_value<std::array<int32_t, 3>>(p, "original_texture_resolution");
  EXPECT_EQ(res, (std::array<int32_t, 3>{64, 32, 16}));
  EXPECT_EQ(meta_value<int32_t>(p, "timestep"), 42);
  EXPECT_EQ(meta_value<float>(p, "simulation_time"), 1.75f);
  EXPECT_EQ(meta_string(p, "flamelux_version"), "1.0.8");
  EXPECT_EQ(meta_value<int64_t>(p, "file_voxel_count"), 1);
}

// One row of the table test. voxels_to stays at 7 or below so that the cube fits in a single leaf,
// which makes leaf_bytes 512 times the element size, for example 512 * 6 = 3072 for RGB_F16.
struct Grid_Case {
  const char* what;
  Grid_Format format;
  uint8_t grid_class;
  int voxels_to;  // active voxels (0,0,0)..(n,n,n)
  std::string type, class_name, half;
  uint64_t leaf_bytes;
  size_t background_bytes;
  bool has_bounds;
};

TEST(VdbWrite, GridTypeClassPrecisionAndBoundsFollowTheGrid) {
  const Grid_Case cases[] = {
      {"full leaf", Grid_Format::R_F32, 0, 7, "Tree_float_5_4_3", "unknown", std::string(1, '\0'), 2048, 4, true},
      {"fog volume", Grid_Format::R_F32, 2, 0, "Tree_float_5_4_3", "fog volume", std::string(1, '\0'), 2048, 4, false},
      {"half", Grid_Format::R_F16, 3, 1, "Tree_float_5_4_3_HalfFloat", "staggered", std::string(1, '\1'), 1024, 4, true},
      {"vector", Grid_Format::RGB_F32, 0, 0, "Tree_vec3s_5_4_3", "unknown", std::string(1, '\0'), 6144, 12, false},
      {"half vector", Grid_Format::RGB_F16, 0, 0, "Tree_vec3s_5_4_3_HalfFloat", "unknown", std::string(1, '\1'), 3072,
       12, false},
  };
  for (const Grid_Case& k : cases) {
    SCOPED_TRACE(k.what);
    Volume_Holder v(new_volume());
    qam::Grid* g = add_grid(v.v, "g", k.format, k.grid_class);
    // Long enough for the largest element. set_voxel copies one element's size, so R_F16 takes {1,
    // 2} and RGB_F16 the first six bytes.
    uint8_t value[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (int x = 0; x <= k.voxels_to; ++x)
      for (int y = 0; y <= k.voxels_to; ++y)
        for (int z = 0; z <= k.voxels_to; ++z) set_voxel(g, x, y, z, value);
    finish_leaves(g);
    Parsed_File f = parse(write_to_memory(*v.v));
    ASSERT_TRUE(f.ok);
    const Parsed_Grid& p = f.grids.at(0);
    EXPECT_EQ(p.type, k.type);
    EXPECT_EQ(meta_string(p, "class"), k.class_name);
    EXPECT_EQ(meta_string(p, "is_saved_as_half_float"), k.half);
    EXPECT_EQ(p.leaf_value_bytes, k.leaf_bytes);
    EXPECT_EQ(p.background, std::vector<uint8_t>(k.background_bytes, 0));
    EXPECT_TRUE(p.zero_sections);
    EXPECT_EQ(p.buffer_count, 1u);
    EXPECT_EQ(p.root_tiles, 0u);
    // The cube includes both ends: voxels_to = 1 gives 2 * 2 * 2 = 8 voxels and 7 gives a full
    // leaf of 512.
    int n = k.voxels_to + 1;
    EXPECT_EQ(meta_value<int64_t>(p, "file_voxel_count"), int64_t(n) * n * n);
    EXPECT_EQ(p.meta.count("file_bbox_min"), k.has_bounds ? 1u : 0u);
    EXPECT_EQ(p.meta.count("file_bbox_max"), k.has_bounds ? 1u : 0u);
    if (k.has_bounds) {
      using Vec3i = std::array<int32_t, 3>;
      EXPECT_EQ(meta_value<Vec3i>(p, "file_bbox_min"), (Vec3i{0, 0, 0}));
      EXPECT_EQ(meta_value<Vec3i>(p, "file_bbox_max"), (Vec3i{k.voxels_to, k.voxels_to, k.voxels_to}));
    }
    // Values are written as stored, half floats included.
    uint32_t size = qam::grid_format_size(k.format);
    ASSERT_EQ(p.first_leaf_values.size(), 512u * size);
    // Voxel (0, 0, 0) is element 0 of the leaf and is set in every case, so the buffer must begin
    // with the value.
    EXPECT_EQ(std::memcmp(p.first_leaf_values.data(), value, size), 0);
  }
}

TEST(VdbWrite, BoundsNeedExtentOnEveryAxis) {
  // Voxels on one plane (z = 3) span x and y but not z.
  Volume_Holder v(new_volume());
  qam::Grid* g = add_grid(v.v, "g", Grid_Format::R_F32);
  float one = 1.0f;
  set_voxel(g, 0, 0, 3, &one);
  set_voxel(g, 5, 6, 3, &one);
  finish_leaves(g);
  Parsed_File f = parse(write_to_memory(*v.v));
  ASSERT_TRUE(f.ok);
  // The bounds would run from (0, 0, 3) to (5, 6, 3). Equal ends on z alone are enough to leave
  // them out, while both voxels are still counted.
  EXPECT_EQ(f.grids[0].meta.count("file_bbox_min"), 0u);
  EXPECT_EQ(meta_value<int64_t>(f.grids[0], "file_voxel_count"), 2);
}

TEST(VdbWrite, TransformRowsWithTheFourthColumnFixed) {
  Volume_Holder v(new_volume());
  qam::Grid* g = add_grid(v.v, "g", Grid_Format::R_F32);
  // Row r holds 10r + 1 to 10r + 4, so no two elements are equal and a transposed matrix would
  // show. In the file 4, 14, 24 and 34 give way to 0, 0, 0 and 1.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) g->transform[r][c] = 10 * r + c + 1;
  Parsed_File f = parse(write_to_memory(*v.v));
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.grids[0].map, "AffineMap");
  const double want[16] = {1, 2, 3, 0, 11, 12, 13, 0, 21, 22, 23, 0, 31, 32, 33, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(f.grids[0].matrix[i], want[i]) << i;
}

TEST(VdbWrite, UuidIsVersionFourAndFresh) {
  Volume_Holder v(new_volume());
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    Parsed_File f = parse(write_to_memory(*v.v));
    ASSERT_EQ(f.uuid.size(), 36u);
    for (int k = 0; k < 36; ++k) {
      char ch = f.uuid[k];
      if (k == 8 || k == 13 || k == 18 || k == 23)
        EXPECT_EQ(ch, '-') << f.uuid;
      else
        EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << f.uuid;
    }
    // Character 14 opens the third group and holds the version; character 19 opens the fourth,
    // where the variant bits 10xx allow 8, 9, a or b.
    EXPECT_EQ(f.uuid[14], '4') << f.uuid;
    EXPECT_NE(std::string("89ab").find(f.uuid[19]), std::string::npos) << f.uuid;
    seen.insert(f.uuid);
  }
  // The same volume was written eight times, so an id derived from its contents would repeat and
  // shrink the set.
  EXPECT_EQ(seen.size(), 8u);
}

TEST(VdbWrite, EndPositionIsWhereTheNextGridBegins) {
  Volume_Holder v(new_volume());
  float one = 1.0f;
  // finish_leaves is left out because neither counts nor bounds are checked here.
  set_voxel(add_grid(v.v, "a", Grid_Format::R_F32), 1, 2, 3, &one);
  // A grid without voxels sits between two filled ones, so its end position has to be right even
  // though its tree has no nodes.
  add_grid(v.v, "b", Grid_Format::RGB_F16);
  set_voxel(add_grid(v.v, "c", Grid_Format::R_F16), 300, 20, 9000 - 900, &one);
  std::vector<uint8_t> bytes = write_to_memory(*v.v);
  Parsed_File f = parse(bytes);
  ASSERT_TRUE(f.ok);
  ASSERT_EQ(f.grids.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const Parsed_Grid& p = f.grids[i];
    EXPECT_EQ(p.grid_position, int64_t(p.grid_position_field + 24));
    EXPECT_EQ(p.block_position, 0);
    EXPECT_EQ(p.end_position, int64_t(i + 1 < 3 ? f.grids[i + 1].name_offset : bytes.size())) << i;
  }
  EXPECT_TRUE(f.grids[1].origins.empty());
}

TEST(VdbWrite, UpperNodesInRootSlotOrderWithTheirOrigins) {
  Volume_Holder v(new_volume());
  qam::Grid* g = add_grid(v.v, "g", Grid_Format::R_F32);
  float one = 1.0f;
  // The slot is 4 * (x / 4096) + 2 * (y / 4096) + z / 4096, so (4101, 7, 3) gives 4, and the
  // origin is the slot's lowest corner.
  set_voxel(g, 4096 + 5, 7, 3, &one);  // slot 4
  Parsed_File f = parse(write_to_memory(*v.v));
  ASSERT_TRUE(f.ok);
  ASSERT_EQ(f.grids[0].origins.size(), 1u);
  EXPECT_EQ(f.grids[0].origins[0], (std::array<int32_t, 3>{4096, 0, 0}));

  // (10, 8191, 4200) gives 0 + 2 + 1 = 3. This node is made second but expected first in the file,
  // so the order cannot come from creation.
  set_voxel(g, 10, 8191, 4200, &one);  // slot 3
  f = parse(write_to_memory(*v.v));
  ASSERT_TRUE(f.ok);
  ASSERT_EQ(f.grids[0].origins.size(), 2u);
  EXPECT_EQ(f.grids[0].origins[0], (std::array<int32_t, 3>{0, 4096, 4096}));
  EXPECT_EQ(f.grids[0].origins[1], (std::array<int32_t, 3>{4096, 0, 0}));
}

// A sink that refuses writes after `budget` bytes, or any seek.
struct Failing_Sink {
  qam::Vdb_Memory_Writer inner;
  uint64_t budget = 0;
  bool seek_fails = false;
};

TEST(VdbWrite, FailedWriteOrSeekFailsTheVolume) {
  Volume_Holder v(new_volume());
  float one = 1.0f;
  set_voxel(add_grid(v.v, "a", Grid_Format::R_F32), 1, 2, 3, &one);
  // The size of a complete write, from which the larger budgets are taken.
  uint64_t full = write_to_memory(*v.v).size();
  struct Case {
    uint64_t budget;
    bool seek_fails;
  };
  // A budget of 64 ends inside the grid count, as the header and both counts take 65 bytes, and
  // full - 1 has no room for the last byte. The final row has room for the whole file but refuses
  // to seek.
  const Case cases[] = {{0, false}, {64, false}, {full / 2, false}, {full - 1, false}, {full, true}};
  for (const Case& k : cases) {
    Failing_Sink s{{}, k.budget, k.seek_fails};
    qam::Vdb_Sink sink = qam::vdb_sink(&s.inner);
    // data now points at the Failing_Sink, so the callbacks taken from the memory writer no longer
    // fit and are replaced below; each one passes &f->inner on instead.
    sink.data = &s;
    sink.write = [](void* d, const void* src, uint64_t n) {
      auto* f = static_cast<Failing_Sink*>(d);
      // Measures the size of the buffer, not the position, so a write made after seeking back
      // counts as growth too.
      if (f->inner.bytes.size() + n > f->budget) return false;
      return qam::vdb_sink(&f->inner).write(&f->inner, src, n);
    };
    sink.position = [](void* d) { return static_cast<Failing_Sink*>(d)->inner.position; };
    sink.size = [](void* d) { return uint64_t(static_cast<Failing_Sink*>(d)->inner.bytes.size()); };
    sink.seek = [](void* d, uint64_t p) {
      auto* f = static_cast<Failing_Sink*>(d);
      return !f->seek_fails && qam::vdb_sink(&f->inner).seek(&f->inner, p);
    };
    EXPECT_FALSE(qam::vdb_write(sink, *v.v)) << k.budget;
  }
}

}  // namespace
