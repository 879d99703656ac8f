// The vector-field node's file load through the asset manager, on FGA files
// written by Python, and its Info rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "flamelux2/config.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/simulator/sim_test_support.h"
#include "flamelux2/ui_parameters_node_rows.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qts/context.h"
#include "qui/layout.h"
#include "support/test_support.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
namespace fs = std::filesystem;

// Writes the FGA files and prints, per file, the vector count, the bounds
// and FNV-1a 64 of the vectors as little-endian f32 triples.
const char* WRITER = R"PY(
import struct, sys, os
d = sys.argv[1]
def fnv(b):
    h = 0xcbf29ce484222325
    for x in b:
        h = ((h ^ x) * 0x100000001b3) & 0xffffffffffffffff
    return h
def write(name, num, lo, hi, vectors):
    with open(os.path.join(d, name), 'w') as f:
        f.write('%d,%d,%d,\n' % num)
        f.write('%r,%r,%r,\n' % lo)
        f.write('%r,%r,%r,\n' % hi)
        for v in vectors:
            f.write('%r,%r,%r,\n' % v)
    packed = b''.join(struct.pack('<3f', *v) for v in vectors)
    mag = max([struct.unpack('<f', struct.pack('<f', (v[0]**2 + v[1]**2 + v[2]**2) ** 0.5))[0] for v in vectors])
    print(name, len(vectors), fnv(packed), repr(mag))
cube = [(0.5 * i, -0.25 * i, 1.0 / (i + 1)) for i in range(8)]
write('cube.fga', (2, 2, 2), (-1.5, -2.0, 0.0), (1.5, 2.0, 3.25), cube)
write('zeros.fga', (2, 1, 1), (0.0, 0.0, 0.0), (1.0, 1.0, 1.0), [(0.0, 0.0, 0.0)] * 2)
with open(os.path.join(d, 'bad.fga'), 'w') as f:
    f.write('2.5,1,1\n0,0,0\n1,1,1\n1,0,0\n')
)PY";

// Gives a test its own mounted file system, asset manager and temporary folder, while the worker
// threads are shared by the suite. SetUp runs the Python writer and parses what it prints into
// `expected`, so the loader is checked against values worked out separately from it.
class Vector_Field : public ::testing::Test {
 protected:
  // Runs once before the first SetUp, which hands qts::g_ctx to qam::init; the threads must
  // already be there by then.
  static void SetUpTestSuite() { ASSERT_TRUE(qts::resize(2)); }
  static void TearDownTestSuite() { qts::fini(); }
  void SetUp() override {
    fsys.sys_mount = qio::mount_unlocked(&fsys, "sys", {qio::Mount_Flag::READ}, &qio::sys_kind, {});
    ASSERT_NE(fsys.sys_mount, nullptr);
    ASSERT_TRUE(qam::init(&assets, &qts::g_ctx, &fsys));
    dir = test_support::temp_dir();
    const fs::path script = dir / "write.py";
    std::ofstream(script) << WRITER;
    const test_support::Command_Result r =
        test_support::run_command("/usr/bin/python3 '" + script.string() + "' '" + dir.string() + "'");
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.output);
    std::string name;
    Expected e;
    while (lines >> name >> e.count >> e.hash >> e.magnitude) expected[name] = e;
    // bad.fga is written by hand in the script, outside write(), and prints nothing. Two entries
    // therefore mean that both good files were written and reported.
    ASSERT_EQ(expected.size(), 2u);
  }
  // The asset manager goes first because it was given `fsys` at init. gtest calls TearDown after a
  // failed SetUp too, hence the null check on the mount.
  void TearDown() override {
    qam::fini(&assets);
    if (fsys.sys_mount != nullptr) qio::unmount_unlocked(&fsys, fsys.sys_mount);
  }
  void load(nodes::Node_Force_Vector_Field& node, const std::string& file) {
    // An empty name stays an empty path; joined to `dir` it would name the folder instead.
    node.filename = file.empty() ? "" : (dir / file).string();
    node_force_vector_field_load(&assets, node);
  }

  struct Expected {
    size_t count = 0;
    uint64_t hash = 0;
    // The writer rounds the greatest length to f32 before printing it, so this double holds an f32
    // value and not the full-precision square root.
    double magnitude = 0;
  };
  std::map<std::string, Expected> expected;
  qio::Context fsys;
  qam::Context assets;
  fs::path dir;
};

TEST_F(Vector_Field, AFileFillsTheGridAsPythonReadsIt) {
  nodes::Node_Force_Vector_Field node;
  load(node, "cube.fga");
  EXPECT_EQ(node.filename, (dir / "cube.fga").string());
  EXPECT_EQ(node.num[0].value, 2);
  EXPECT_EQ(node.num[1].value, 2);
  EXPECT_EQ(node.num[2].value, 2);
  EXPECT_EQ(node.min_bounds, (std::array<double, 3>{-1.5, -2.0, 0.0}));
  EXPECT_EQ(node.max_bounds, (std::array<double, 3>{1.5, 2.0, 3.25}));
  ASSERT_EQ(node.vectors.size(), expected["cube.fga"].count);
  // The node keeps the hash as a signed 64-bit integer while Python prints it unsigned. The cast
  // brings back the same bits for hashes of 2^63 and above.
  EXPECT_EQ(uint64_t(node.vectors_hash), expected["cube.fga"].hash);
  EXPECT_DOUBLE_EQ(node.max_magnitude, expected["cube.fga"].magnitude);
  // Entry i is (0.5i, -0.25i, 1/(i+1)), so i = 3 gives (1.5, -0.75, 0.25). These are exact in f32
  // and can be compared for equality.
  EXPECT_EQ(node.vectors[3], (std::array<float, 3>{1.5f, -0.75f, 0.25f}));
  // The same file again: the same content and hash.
  const int64_t hash = node.vectors_hash;
  load(node, "cube.fga");
  EXPECT_EQ(node.vectors_hash, hash);

  // Zero vectors still count as content: FNV-1a over their 24 zero bytes multiplies an odd start
  // by an odd prime and stays odd, so the hash differs from the 0 of a failed load.
  load(node, "zeros.fga");
  EXPECT_EQ(node.max_magnitude, 0);
  EXPECT_EQ(uint64_t(node.vectors_hash), expected["zeros.fga"].hash);
}

TEST_F(Vector_Field, FailuresLeaveAnEmptyPathAndOneCell) {
  for (const char* file : {"bad.fga", "missing.fga", ""}) {
    SCOPED_TRACE(file);
    nodes::Node_Force_Vector_Field node;
    // A good load comes first, so the checks below show that a failure clears old content and not
    // merely that a new node starts empty.
    load(node, "cube.fga");
    ASSERT_FALSE(node.vectors.empty());
    sim_test::Log_Capture log;
    load(node, file);
    // The `{:?}` format quotes and escapes the path, so an empty one is logged as a pair of
    // quotes.
    const std::string quoted = fmt::format("{:?}", std::string(file).empty() ? "" : (dir / file).string());
    EXPECT_EQ(log.find(Log_Level::DEBUG, "Failed to parse VF file: "),
              (std::vector<std::string>{"Failed to parse VF file: " + quoted}));
    EXPECT_TRUE(node.filename.empty());
    EXPECT_TRUE(node.vectors.empty());
    EXPECT_EQ(node.vectors_hash, 0);
    for (const graph::Integer& n : node.num) EXPECT_EQ(n.value, 1);
    EXPECT_EQ(node.min_bounds, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(node.max_bounds, (std::array<double, 3>{0, 0, 0}));
  }
}

TEST_F(Vector_Field, TheInfoTabSummarisesTheLoadOrWarns) {
  ui_harness::Harness h;
  nodes::Node_Force_Vector_Field node;
  const auto stats = [&] {
    h.frame([&] {
      qui::push_layout(h.ctx, {0, 0, 900, 600}, {0, 0});
      vector_field_tag_row(h.ctx, node, "#vf_stats");
      qui::drop_layout(h.ctx);
    });
  };
  stats();
  const ui_harness::Text_Record* warning = h.text("No valid .FGA file loaded.");
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->color, h.ctx->style.color(qui::Color_Id::Attention));
  load(node, "cube.fga");
  stats();
  EXPECT_NE(h.text("2 x 2 x 2"), nullptr);
  EXPECT_NE(h.text("-1.500000 x -2.000000 x 0.000000"), nullptr);
  EXPECT_NE(h.text("1.500000 x 2.000000 x 3.250000"), nullptr);
  EXPECT_NE(h.text("Maximum magnitude"), nullptr);
  EXPECT_EQ(h.text("No valid .FGA file loaded."), nullptr);
}

TEST_F(Vector_Field, ACommittedPathLoadsAndRemembersItsFolder) {
  ui_harness::Harness h;
  // The row is handed no asset manager as an argument, so the one to load with is set on the UI
  // context.
  h.ctx->qam_ctx = &assets;
  nodes::Node_Force_Vector_Field node;
  const auto row = [&] {
    h.frame([&] {
      qui::push_layout(h.ctx, {0, 0, 900, 600}, {0, 0});
      vector_field_tag_row(h.ctx, node, "#open_file");
      qui::drop_layout(h.ctx);
    });
  };
  row();
  // The path box starts the value column, right of the 14 + 184 + 4
  // units of the label columns, on the label's line.
  const ui_harness::Text_Record* label = h.text("Filename");
  ASSERT_NE(label, nullptr);
  // 300 lies past the 202 units of the label columns, so the click lands in the path box. The
  // frames drawn between click, typing and Return let the box take in one input before the next
  // arrives.
  h.move({300, int(label->pen.y) - 4});
  h.click();
  row();
  h.type((dir / "cube.fga").string());
  row();
  h.tap(qui::Key::Return);
  row();
  row();
  EXPECT_EQ(node.vectors.size(), expected["cube.fga"].count);
  EXPECT_EQ(uint64_t(node.vectors_hash), expected["cube.fga"].hash);
  EXPECT_EQ(config::preferences.last_directories[size_t(config::Last_Directory_Type::Vector_Field)], dir.string());
}

}  // namespace
