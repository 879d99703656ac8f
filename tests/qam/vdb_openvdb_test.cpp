// Files checked both ways with OpenVDB's Python module and vdb_print: ours
// read by OpenVDB, OpenVDB's (blosc, active-mask compression, tiles) read by
// ours. Both travel through file-system streams on the host mount, as in the
// asset manager.
#include <gtest/gtest.h>

#include <Imath/half.h>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/stream.h"
#include "support/test_support.h"
#include "vdb_support.h"

namespace {

using namespace vdb_test;
using qam::Grid_Format;

// Exchanges VDB files with OpenVDB in both directions and compares what each side sees. A Python
// script makes or checks files and, beside many of them, text expectations: fill_grid writes those
// lines for our files, and parse_expect reads the script's lines for its own. The fixture's
// write_file and read_file move volumes through a mounted file system, while world_points and
// voxel_floats turn a grid into plain numbers for comparison. Files stay in the shared output
// directory, where a test must finish writing one before the script or a reader opens it.
const std::string PYTHON = "/usr/bin/python3";
const std::string CHECK_SCRIPT = test_support::source_dir() + "/tests/qam/vdb_openvdb_check.py";

// Returns the command's exit code, or -1 when it did not exit normally, such as when a signal
// ended it. The output is discarded, so this suits commands whose code alone matters.
int run(const std::string& command) {
  int status = std::system((command + " > /dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns "ok" only for a command that exits with 0 and prints nothing. Anything printed, stderr
// included, comes back as it is, so a failed comparison with "ok" shows the script's own message.
std::string run_output(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return "cannot run " + command;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The pipe is read to its end first, so the command can't block on a full pipe or lose its
  // reader before it is done.
  int status = pclose(p);
  // This is the raw wait status, not the exit code: on Linux an exit code of 1 appears as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\nexit status " + std::to_string(status);
  else if (out.empty()) out = "ok";
  return out;
}

class OpenVdb : public ::testing::Test {
 protected:
  qio::Context ctx;
  void SetUp() override {
    // The streams below are opened on this mount, so a test can't go on without it; TearDown
    // unmounts it while ctx is still alive.
    ctx.sys_mount = qio::mount_unlocked(&ctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
    ASSERT_NE(ctx.sys_mount, nullptr);
  }
  void TearDown() override { qio::unmount_unlocked(&ctx, ctx.sys_mount); }

  bool write_file(const std::filesystem::path& path, const qam::Volume& volume) {
    qio::Stream* s = qio::stream_open_file_on(&ctx, ctx.sys_mount, path.string(),
                                              {qio::Stream_Flag::WRITE, qio::Stream_Flag::CREATE});
    if (!s) return false;
    bool ok = qam::volume_write(nullptr, s, const_cast<qam::Volume*>(&volume), 0);
    // The close stands first so that it also runs after a failed write. A failed close counts as a
    // failed write.
    return qio::stream_close(s) && ok;
  }

  // Returns null when the file can't be opened or read; otherwise the caller owns the volume, and
  // the tests hand it to a Volume_Holder. An error logged during the read fails the test even if a
  // volume came out, so files that are meant to be refused must not be read through here.
  qam::Volume* read_file(const std::filesystem::path& path) {
    qio::Stream* s = qio::stream_open_file_on(&ctx, ctx.sys_mount, path.string(), {qio::Stream_Flag::READ});
    if (!s) return nullptr;
    void* out = nullptr;
    Log_Recorder log;
    bool ok = qam::volume_read(nullptr, s, 0, &out);
    qio::stream_close(s);
    EXPECT_EQ(ok, out != nullptr);
    // The message is built only when the check fails, so front() is never called on an empty list.
    EXPECT_TRUE(log.errors().empty()) << path << ": " << log.errors().front();
    return static_cast<qam::Volume*>(out);
  }
};

// The expectation lines the check script reads and writes.
struct Expect_Grid {
  std::string name, type;
  int64_t active = 0;
  bool half = false;
  // Four points of three coordinates, in the order world_points writes them: the origin, then one
  // step along x, y and z.
  double world[12] = {};
  struct Value {
    int x, y, z;
    std::vector<float> v;
  };
  std::vector<Value> values;
  std::vector<Value> inactive;  // inactive voxels inside leaves
};

// Reads one record per line, chosen by its first word; words it doesn't know, such as bbox and
// meta, are skipped. A "grid" line opens a grid and the lines after it belong to that grid, so it
// has to come first: back() needs a grid to exist. A file that can't be opened gives an empty
// list, which the callers check for.
std::vector<Expect_Grid> parse_expect(const std::filesystem::path& path) {
  std::vector<Expect_Grid> grids;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string kind;
    f >> kind;
    if (kind == "grid") {
      Expect_Grid g;
      int half = 0;
      // Fields are split at white space, so a grid name with a space in it would shift all that
      // follow.
      f >> g.name >> g.type >> g.active >> half;
      g.half = half;
      grids.push_back(g);
    } else if (kind == "world") {
      for (double& d : grids.back().world) f >> d;
    } else if (kind == "value" || kind == "inactive") {
      Expect_Grid::Value v;
      f >> v.x >> v.y >> v.z;
      // The number of values left on the line sets the component count: "value 1 2 3 0.5" gives
      // one float, "value 1 2 3 0.5 1 2" gives three.
      float c;
      while (f >> c) v.v.push_back(c);
      (kind == "value" ? grids.back().values : grids.back().inactive).push_back(v);
    }
  }
  return grids;
}

// World positions of the index points (0,0,0), (1,0,0), (0,1,0), (0,0,1)
// under p·M.
void world_points(const qam::Grid* g, double out[12]) {
  // Points are row vectors, so row 3 holds the translation and row a the step along axis a. With a
  // scale of 0.25 and an x translation of 1.5, the point (1,0,0) lands at x = 1.75.
  for (int c = 0; c < 3; ++c) out[c] = g->transform[3][c];
  for (int a = 0; a < 3; ++a)
    for (int c = 0; c < 3; ++c) out[3 + a * 3 + c] = g->transform[a][c] + g->transform[3][c];
}

// The value a leaf holds for a voxel, active or not; null without a leaf.
const uint8_t* leaf_value(const qam::Grid* grid, int x, int y, int z) {
  // Coordinates must lie in 0 to 8191, since bit 12 of each picks one of eight roots. The next 5
  // bits pick an upper slot, the next 4 a lower slot and the last 3 the voxel. For (4100, 0, 9)
  // that is root 4, upper slot 0, lower slot 1 and voxel 4 * 64 + 1 = 257.
  const qam::Upper_Node* upper = grid->roots[(x >> 12) * 4 + (y >> 12) * 2 + (z >> 12)];
  if (!upper) return nullptr;
  int s = ((x >> 7) & 31) * 1024 + ((y >> 7) & 31) * 32 + ((z >> 7) & 31);
  // A tile has no child bit, so a voxel covered by a tile gives null here and below; find_voxel is
  // the one that sees tiles.
  if (!qam::mask_test(upper->child_mask, s)) return nullptr;
  const qam::Lower_Node* lower = upper->children[s];
  int t = ((x >> 3) & 15) * 256 + ((y >> 3) & 15) * 16 + ((z >> 3) & 15);
  if (!qam::mask_test(lower->child_mask, t)) return nullptr;
  return lower->children[t]->values + size_t((x & 7) * 64 + (y & 7) * 8 + (z & 7)) * qam::grid_format_size(grid->format);
}

std::vector<float> voxel_floats(const qam::Grid* g, int x, int y, int z, bool active = true) {
  // An active voxel may come from a leaf or a tile, an inactive one only from a leaf. Where there
  // is no value the result is empty, which callers notice as a size that doesn't match.
  const uint8_t* p = active ? find_voxel(g, x, y, z) : leaf_value(g, x, y, z);
  std::vector<float> out;
  if (!p) return out;
  int n = (g->format == Grid_Format::RGB_F16 || g->format == Grid_Format::RGB_F32) ? 3 : 1;
  bool half = g->format == Grid_Format::R_F16 || g->format == Grid_Format::RGB_F16;
  for (int i = 0; i < n; ++i) {
    if (half) {
      Imath::half h;
      std::memcpy(&h, p + 2 * i, 2);
      out.push_back(float(h));
    } else {
      float f;
      std::memcpy(&f, p + 4 * i, 4);
      out.push_back(f);
    }
  }
  return out;
}

// One grid of ours with scattered voxels; the expectation lines beside it.
void fill_grid(qam::Grid* g, int seed, std::ostream& expect, const std::string& version) {
  int n = (g->format == Grid_Format::RGB_F16 || g->format == Grid_Format::RGB_F32) ? 3 : 1;
  bool half = g->format == Grid_Format::R_F16 || g->format == Grid_Format::RGB_F16;
  std::vector<std::string> value_lines;
  for (int i = 0; i < 150; ++i) {
    // 53 and 400 share no factor, so the 150 x values all differ and no voxel is set twice. Odd
    // seeds move y up by 4096, into another root's upper node.
    int x = (i * 53 + seed) % 400, y = (i * 29) % 150 + (seed % 2) * 4096, z = (i * 71 + seed) % 900;
    // Room for the largest format, three 32-bit floats.
    uint8_t bytes[12];
    std::string line = fmt::format("value {} {} {}", x, y, z);
    for (int c = 0; c < n; ++c) {
      // Values are multiples of 0.25 below 64, which a half holds exactly, so the printed float
      // equals the stored value in both precisions.
      float v = float(i) * 0.25f + float(c) - float(seed);
      if (half) {
        Imath::half h(v);
        std::memcpy(bytes + 2 * c, &h, 2);
      } else {
        std::memcpy(bytes + 4 * c, &v, 4);
      }
      line += fmt::format(" {}", v);
    }
    set_voxel(g, x, y, z, bytes);
    value_lines.push_back(line);
  }
  // The count and box written below are taken from the grid, so its leaves have to be finished
  // first. The value lines were held back until now because they must follow their grid's header.
  finish_leaves(g);
  expect << fmt::format("grid {} {} {} {}\n", g->name, n == 3 ? "vec3s" : "float", g->voxel_count, half ? 1 : 0);
  expect << fmt::format("bbox {} {} {} {} {} {}\n", g->bbox_min[0], g->bbox_min[1], g->bbox_min[2], g->bbox_max[0],
                        g->bbox_max[1], g->bbox_max[2]);
  double w[12];
  world_points(g, w);
  expect << "world";
  for (double d : w) expect << fmt::format(" {}", d);
  expect << "\n";
  expect << "meta flamelux_version " << version << "\n";
  expect << "meta file_voxel_count " << g->voxel_count << "\n";
  for (const std::string& l : value_lines) expect << l << "\n";
}

TEST_F(OpenVdb, OurFilesReadByOpenVdb) {
  struct File_Case {
    const char* file;
    std::vector<std::pair<const char*, Grid_Format>> grids;
  };
  const File_Case files[] = {
      {"flamelux_float", {{"density", Grid_Format::R_F32}}},
      {"flamelux_half", {{"density", Grid_Format::R_F16}, {"temperature", Grid_Format::R_F16}}},
      {"flamelux_vectors", {{"velocity", Grid_Format::RGB_F32}, {"color", Grid_Format::RGB_F16}}},
      {"flamelux_mixed",
       {{"a", Grid_Format::R_F32}, {"b", Grid_Format::RGB_F16}, {"c", Grid_Format::R_F16}, {"d", Grid_Format::RGB_F32}}},
  };
  std::filesystem::path dir = test_support::output_dir();
  for (const File_Case& f : files) {
    Volume_Holder v(new_volume("1.0.8"));
    std::ofstream expect(dir / (std::string(f.file) + ".expect"));
    int seed = 0;
    for (const auto& [name, format] : f.grids) {
      qam::Grid* g = add_grid(v.v, name, format, 2);
      // seed still counts the grids before this one: the first gets a scale of 0.25, the second
      // 0.5 and a z translation of -2. The transform must be set before fill_grid, which writes
      // the world points, and which gets the seed already raised by one.
      g->transform[0][0] = g->transform[1][1] = g->transform[2][2] = 0.25 * (seed + 1);
      g->transform[3][0] = 1.5;
      g->transform[3][2] = -2.0 * seed;
      fill_grid(g, ++seed, expect, "1.0.8");
    }
    // Closing flushes the lines to disk before the script reads them.
    expect.close();
    std::filesystem::path vdb = dir / (std::string(f.file) + ".vdb");
    ASSERT_TRUE(write_file(vdb, *v.v)) << f.file;
    EXPECT_EQ(run_output(PYTHON + " " + CHECK_SCRIPT + " check " + vdb.string() + " " +
                         (dir / (std::string(f.file) + ".expect")).string()),
              "ok")
        << f.file;
    // A second reader beside the Python module: vdb_print must list the file and its metadata and
    // exit with 0.
    EXPECT_EQ(run("vdb_print -l -m " + vdb.string()), 0) << f.file;
  }
}

TEST_F(OpenVdb, OpenVdbFilesReadByUs) {
  std::filesystem::path dir = test_support::output_dir();
  // Makes every .vdb file listed below, together with an .expect file of the same base name.
  ASSERT_EQ(run_output(PYTHON + " " + CHECK_SCRIPT + " make " + dir.string()), "ok");
  // Level sets and fog with inactive values cover every mask-compression
  // code OpenVDB writes; the map files each of its linear maps.
  const char* files[] = {"openvdb_scattered",
                         "openvdb_tiles",
                         "openvdb_half",
                         "openvdb_vector",
                         "openvdb_several",
                         "openvdb_scaled",
                         "openvdb_sphere",
                         "openvdb_sphere_half",
                         "openvdb_fog_inactive",
                         "openvdb_vectors_inactive",
                         "openvdb_ScaleMap",
                         "openvdb_ScaleTranslateMap",
                         "openvdb_UniformScaleTranslateMap",
                         "openvdb_AffineMap"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    std::vector<Expect_Grid> want = parse_expect(dir / (std::string(file) + ".expect"));
    // Without this a missing or empty expectation file would leave nothing to compare.
    ASSERT_FALSE(want.empty());
    Volume_Holder v(read_file(dir / (std::string(file) + ".vdb")));
    ASSERT_NE(v.v, nullptr);
    ASSERT_EQ(v->grids.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const qam::Grid* g = v->grids[i];
      const Expect_Grid& w = want[i];
      EXPECT_EQ(g->name, w.name);
      // The script names only the value type; the half flag decides between the 16-bit and 32-bit
      // format.
      Grid_Format format = w.type == "vec3s" ? (w.half ? Grid_Format::RGB_F16 : Grid_Format::RGB_F32)
                                             : (w.half ? Grid_Format::R_F16 : Grid_Format::R_F32);
      EXPECT_EQ(g->format, format) << w.name;
      EXPECT_EQ(g->voxel_count, w.active) << w.name;
      EXPECT_NE(g->compression & qam::GRID_COMPRESSION_BLOSC, 0) << w.name;
      double world[12];
      world_points(g, world);
      for (int k = 0; k < 12; ++k) EXPECT_NEAR(world[k], w.world[k], 1e-12) << w.name << " " << k;
      for (bool active : {true, false}) {
        for (const Expect_Grid::Value& e : active ? w.values : w.inactive) {
          std::vector<float> got = voxel_floats(g, e.x, e.y, e.z, active);
          // Checked before the loop, which indexes both lists by the same component. It also
          // catches a voxel that was not found, whose list is empty.
          ASSERT_EQ(got.size(), e.v.size()) << w.name << " " << e.x << " " << e.y << " " << e.z << " active " << active;
          // Floats must match exactly. Rounding to half loses at most about 0.0005 of a value, so
          // halves may differ by 0.001 of theirs, and by 0.001 outright below 1.
          for (size_t c = 0; c < got.size(); ++c)
            EXPECT_NEAR(got[c], e.v[c], w.half ? 1e-3 * std::max(1.0f, std::fabs(e.v[c])) : 0.0)
                << w.name << " " << e.x << " " << e.y << " " << e.z << " active " << active;
        }
      }
    }
  }
  // Each map file names the map it was made for.
  for (const char* map : {"ScaleMap", "ScaleTranslateMap", "UniformScaleTranslateMap", "AffineMap"}) {
    std::ifstream in(dir / (std::string("openvdb_") + map + ".vdb"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint32_t length = uint32_t(std::strlen(map));  // strings are a 32-bit length and the text
    // The length in front tells names apart that end alike: "ScaleTranslateMap" (17) also occurs
    // inside "UniformScaleTranslateMap" (24), but not right after a length of 17.
    EXPECT_NE(bytes.find(std::string(reinterpret_cast<const char*>(&length), 4) + map), std::string::npos) << map;
  }
  // The tile file: a lower tile (512 voxels) and an upper tile (2,097,152).
  Volume_Holder tiles(read_file(dir / "openvdb_tiles.vdb"));
  ASSERT_NE(tiles.v, nullptr);
  EXPECT_EQ(tiles->grids[0]->voxel_count, 512 + 2097152);
  EXPECT_EQ(tiles->grids[0]->bbox_max[0], 255);
}

// Boxes of one value as FloatGrid.fill stores them: the interior as active
// tiles, the faces of a box off the node grid as leaves. A file of a few
// kilobytes reads whole while its tiles stand for at most a 512³ grid, the
// largest the program simulates, and a box of tiles alone writes again as
// it was; one past that is refused, naming the limit.
TEST_F(OpenVdb, TiledBoxesReadUpToTheLargestSimulationGrid) {
  struct Box_Case {
    const char* file;
    // Both corners are inclusive.
    int lo[3], hi[3];
    bool reads;
    bool tiles_only;  // the box covers whole upper nodes: the file holds no leaf
  } cases[] = {
      {"openvdb_box_384", {0, 0, 0}, {383, 383, 383}, true, true},
      {"openvdb_box_512", {0, 0, 0}, {511, 511, 511}, true, true},
      {"openvdb_box_offset", {3, 5, 7}, {386, 300, 257}, true, false},
      {"openvdb_box_640", {0, 0, 0}, {639, 639, 639}, false, true},
  };
  const std::filesystem::path dir = test_support::output_dir();
  for (const Box_Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path path = dir / (std::string(c.file) + ".vdb");
    ASSERT_EQ(run_output(fmt::format("{} {} box {} {} {} {} {} {} {} 0.75", PYTHON, CHECK_SCRIPT, path.string(),
                                     c.lo[0], c.lo[1], c.lo[2], c.hi[0], c.hi[1], c.hi[2])),
              "ok");
    // The size shows that the voxels are stored as tiles; the offset box also carries leaves for
    // its faces, so it is left out.
    if (c.tiles_only) {
      ASSERT_LT(std::filesystem::file_size(path), 64u << 10);
    }
    int64_t voxels = 1;
    // The corners are inclusive, hence the + 1: the offset box has 384 * 296 * 251 = 28,529,664
    // voxels.
    for (int a = 0; a < 3; ++a) voxels *= c.hi[a] - c.lo[a] + 1;
    if (!c.reads) {
      // Read directly, because read_file would report the expected error as a failure.
      qio::Stream* s = qio::stream_open_file_on(&ctx, ctx.sys_mount, path.string(), {qio::Stream_Flag::READ});
      ASSERT_NE(s, nullptr);
      void* out = nullptr;
      Log_Recorder log;
      EXPECT_FALSE(qam::volume_read(nullptr, s, 0, &out));
      qio::stream_close(s);
      // The whole list is compared, so a second error would fail too.
      EXPECT_EQ(log.errors(),
                std::vector<std::string>{
                    fmt::format("Grid density has tiles of {} active voxels, more than the {} (512 x 512 x 512) a grid "
                                "may expand to, which is not supported",
                                voxels, qam::VDB_READ_TILE_VOXELS)});
      continue;
    }
    Volume_Holder v(read_file(path));
    ASSERT_NE(v.v, nullptr);
    ASSERT_EQ(v->grids.size(), 1u);
    const qam::Grid* g = v->grids[0];
    EXPECT_EQ(g->voxel_count, voxels);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(g->bbox_min[a], c.lo[a]) << a;
      EXPECT_EQ(g->bbox_max[a], c.hi[a]) << a;
    }
    // For the tile-only boxes all three points lie in tiles; the offset box has its corners in
    // leaves.
    const int mid[3] = {(c.lo[0] + c.hi[0]) / 2, (c.lo[1] + c.hi[1]) / 2, (c.lo[2] + c.hi[2]) / 2};
    for (const int* p : {c.lo, c.hi, mid}) EXPECT_EQ(voxel_floats(g, p[0], p[1], p[2]), std::vector<float>{0.75f});
    // One step past the box, first along x and then along z, must find nothing, so the expansion
    // can't spill over a face.
    EXPECT_EQ(find_voxel(g, c.hi[0] + 1, c.hi[1], c.hi[2]), nullptr);
    EXPECT_EQ(find_voxel(g, c.lo[0], c.lo[1], c.hi[2] + 1), nullptr);
    // Written again, the tiles stay tiles: OpenVDB reads the same box.
    if (c.tiles_only) {
      const std::filesystem::path again = dir / (std::string(c.file) + "_again.vdb");
      ASSERT_TRUE(write_file(again, *v.v));
      EXPECT_EQ(run_output(PYTHON + " " + CHECK_SCRIPT + " same " + path.string() + " " + again.string()), "ok");
    }
  }
}

// Grids OpenVDB prunes with a tolerance: every leaf of a smooth field
// becomes a tile of a value of its own. They read with the values OpenVDB
// reads, within the memory their own bytes justify (without the allowance a
// read has beyond them), and what we write of them again holds the same
// voxels and values to OpenVDB.
TEST_F(OpenVdb, PrunedGridsReadWithOpenVdbsValues) {
  struct Pruned_Case {
    const char* file;
    const char* type;
    int n;
    double tolerance;
  } cases[] = {
      {"openvdb_pruned_fog", "float", 128, 0.02},
      {"openvdb_pruned_vectors", "vec3s", 128, 0.05},
  };
  const std::filesystem::path dir = test_support::output_dir();
  for (const Pruned_Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path path = dir / (std::string(c.file) + ".vdb");
    ASSERT_EQ(run_output(fmt::format("{} {} pruned {} {} {} {}", PYTHON, CHECK_SCRIPT, path.string(), c.type, c.n,
                                     c.tolerance)),
              "ok");
    // Here the suffix follows the full file name, as in openvdb_pruned_fog.vdb.expect, whereas the
    // files of the "make" command have .expect in place of .vdb.
    const std::vector<Expect_Grid> want = parse_expect(path.string() + ".expect");
    ASSERT_EQ(want.size(), 1u);
    std::ifstream in(path, std::ios::binary);
    // The file is held in memory so that the read can be given a limit computed from its size.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Log_Recorder log;
    qam::Vdb_Memory_Reader reader{bytes};
    uint64_t counted = 0;
    Volume_Holder v(qam::vdb_read(qam::vdb_source(&reader), heap,
                                  bytes.size() * qam::VDB_READ_LEAF_BYTES_PER_FILE_BYTE, &counted));
    ASSERT_NE(v.v, nullptr) << ::testing::PrintToString(log.errors());
    // counted is what the read charged against its limit, which must stay within the limit it was
    // given.
    EXPECT_LE(counted, bytes.size() * qam::VDB_READ_LEAF_BYTES_PER_FILE_BYTE);
    const qam::Grid* g = v->grids[0];
    EXPECT_EQ(g->voxel_count, int64_t(c.n) * c.n * c.n);
    // Each voxel of the 128-wide cube is active, 2,097,152 in all, by the script's count as well
    // as ours.
    EXPECT_EQ(g->voxel_count, want[0].active);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(g->bbox_min[a], 0);
      EXPECT_EQ(g->bbox_max[a], c.n - 1);
    }
    // Makes sure the loop below has a real sample to compare.
    ASSERT_GT(want[0].values.size(), 1000u);
    for (const Expect_Grid::Value& e : want[0].values)
      ASSERT_EQ(voxel_floats(g, e.x, e.y, e.z), e.v) << e.x << " " << e.y << " " << e.z;

    // The file is read a second time as the program reads it, through a stream and with the
    // ordinary limit, and it is this volume that is written again.
    Volume_Holder streamed(read_file(path));
    ASSERT_NE(streamed.v, nullptr);
    const std::filesystem::path again = dir / (std::string(c.file) + "_again.vdb");
    ASSERT_TRUE(write_file(again, *streamed.v));
    EXPECT_EQ(run_output(PYTHON + " " + CHECK_SCRIPT + " same " + path.string() + " " + again.string()), "ok");
  }
}

// A fog volume and a level set keep their class through our reader and
// writer, as OpenVDB reads the file written again.
TEST_F(OpenVdb, GridClassSurvivesReadAndWrite) {
  const std::filesystem::path dir = test_support::output_dir();
  ASSERT_EQ(run_output(PYTHON + " " + CHECK_SCRIPT + " classes " + dir.string()), "ok");
  struct Class_Case {
    const char* file;
    const char* name;
    uint8_t grid_class;
    const char* class_name;
  } cases[] = {
      {"openvdb_fog", "fog", qam::GRID_CLASS_FOG_VOLUME, "fog volume"},
      {"openvdb_level_set", "surface", qam::GRID_CLASS_LEVEL_SET, "level set"},
  };
  for (const Class_Case& c : cases) {
    SCOPED_TRACE(c.file);
    Volume_Holder v(read_file(dir / (std::string(c.file) + ".vdb")));
    ASSERT_NE(v.v, nullptr);
    ASSERT_EQ(v->grids.size(), 1u);
    EXPECT_EQ(v->grids[0]->grid_class, c.grid_class);
    const std::filesystem::path again = dir / (std::string(c.file) + "_again.vdb");
    ASSERT_TRUE(write_file(again, *v.v));
    // The script prints the grid's name and class, so run_output returns that text with its
    // newline rather than "ok".
    EXPECT_EQ(run_output(PYTHON + " " + CHECK_SCRIPT + " class " + again.string()),
              std::string(c.name) + " " + c.class_name + "\n");
    // Our own reader has to find the class again too, not only OpenVDB.
    Volume_Holder back(read_file(again));
    ASSERT_NE(back.v, nullptr);
    EXPECT_EQ(back->grids[0]->grid_class, c.grid_class);
  }
}

}  // namespace
