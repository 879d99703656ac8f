/*
 * Feeds scenes built in memory through the asset manager's normal read path and gives each test a
 * simulator context, model buffer and graph to import them into. scene_file adds an entry to a
 * table and writes a small file holding the tag and the entry's index; a later read of that file
 * finds the entry by its index, notes the flags, counts the read and hands over the scene pointer.
 * The table is not emptied between tests, so indices keep growing through the process.
 */
#include "models_fixture.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "flamelux2/nodes/node_types.h"
#include "flamelux2/simulator/arena.h"
#include "flamelux2/simulator_assets.h"
#include "gl/gl.h"
#include "graph/node.h"
#include "qio/kinds.h"
#include "qio/stream.h"
#include "qts/context.h"
#include "support/test_support.h"

namespace models_test {

namespace {

// The atomics are written by the reading thread and polled by the test; they also make an entry
// impossible to copy or move.
struct Entry {
  const qam::FBX_Scene* scene = nullptr;
  bool gated = false;
  bool failing = false;
  std::atomic<uint64_t> flags{0};
  std::atomic<int64_t> reads{0};
};
// A deque keeps references to its elements valid across emplace_back, so a held read can go on
// using its entry.
std::deque<Entry> g_scenes;  // appended on the main thread before any read
std::atomic<bool> g_gate_open{false};

constexpr char MAGIC[4] = {'T', 'S', 'C', 'N'};

bool scene_test(qam::Context*, qio::Stream* stream) {
  char head[4] = {};
  return qio::stream_read(stream, head, 4) && std::memcmp(head, MAGIC, 4) == 0;
}

bool scene_read(qam::Context*, qio::Stream* stream, uint64_t flags, void** out) {
  // The tag is read again here, so the stream has to start at the tag and not behind the four
  // bytes scene_test consumed.
  char head[8] = {};
  if (!qio::stream_read(stream, head, 8)) return false;
  uint32_t index = 0;
  std::memcpy(&index, head + 4, 4);
  if (index >= g_scenes.size()) return false;
  Entry& e = g_scenes[index];
  // Flags and count are stored before the gate and the failure check, so a held or failed read
  // already shows in flags_of and reads_of.
  e.flags = flags;
  ++e.reads;
  if (e.gated)
    while (!g_gate_open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Checked after the gate, so an entry that is both gated and failing fails only once the gate
  // opens; *out is left untouched.
  if (e.failing) return false;
  *out = const_cast<qam::FBX_Scene*>(e.scene);
  return true;
}

void scene_free(qam::Context*, void*) {}  // the test owns its scenes

const qam::Reader SCENE_READER{"TSCN", scene_test, scene_read, scene_free};

}  // namespace

void Models_Test::SetUpTestSuite() { ASSERT_TRUE(qts::resize(2)); }
void Models_Test::TearDownTestSuite() { qts::fini(); }

void Models_Test::SetUp() {
  Programs_Test::SetUp();
  // The gate outlives a test and TearDown leaves it open; unless it is closed here, gated reads of
  // the next test would not wait.
  g_gate_open = false;
  files.sys_mount = qio::mount(&files, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
  ASSERT_NE(files.sys_mount, nullptr);
  ASSERT_TRUE(qam::init(&assets, &qts::g_ctx, &files));
  {
    std::lock_guard lock(assets.rw_mutex);
    ASSERT_TRUE(qam::register_reader_unlocked(&assets, SCENE_READER));
  }
  ctx->qam_ctx = &assets;
  flamelux_simulator::scene_readers.push_back(SCENE_READER.name);
  flamelux_simulator::arena_init(ctx->sim_ctx.model_arena);
  // 1 MiB holds 13107 vertices of 80 bytes, the stride read_vertices uses.
  model_buffer(1 << 20);
  nodes::register_node_types(&registry);
  graph = graph::new_context(&registry);
  project.graph = graph;
  dir = test_support::temp_dir().string();
}

void Models_Test::TearDown() {
  // The gate opens first because a held read loops without a timeout, and releasing assets could
  // wait on it.
  open_gate();
  // Iterates over a copy, so the loop stays valid if asset_unimport changes the list.
  for (flamelux_simulator::Asset* a : std::vector(ctx->sim_ctx.assets)) flamelux_simulator::asset_unimport(a);
  project.imported_assets.clear();
  qam::fini(&assets);
  std::erase(flamelux_simulator::scene_readers, SCENE_READER.name);
  if (files.sys_mount != nullptr) qio::unmount(&files, files.sys_mount);
  graph::delete_context(graph, true);
  project.graph = nullptr;
  gl::api.DeleteBuffers(1, &ctx->sim_ctx.ssbo_model);
  gl::api.DeleteBuffers(1, &ctx->sim_ctx.ssbo_transformed_vertices);
  Programs_Test::TearDown();
}

void Models_Test::model_buffer(int64_t bytes) {
  flamelux_simulator::Simulation_Context& sim = ctx->sim_ctx;
  gl::api.DeleteBuffers(1, &sim.ssbo_model);
  gl::api.CreateBuffers(1, &sim.ssbo_model);
  gl::api.NamedBufferData(sim.ssbo_model, bytes, nullptr, GL_STATIC_DRAW);
  const uint32_t zero = 0;
  // Storage allocated from a null pointer has undefined contents, so zeros are written explicitly.
  gl::api.ClearNamedBufferData(sim.ssbo_model, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
  sim.ssbo_model_size = bytes;
}

std::string Models_Test::scene_file(const qam::FBX_Scene* scene, bool gated, bool failing) {
  const uint32_t index = uint32_t(g_scenes.size());
  Entry& e = g_scenes.emplace_back();
  e.scene = scene;
  e.gated = gated;
  e.failing = failing;
  const std::string path = dir + "/scene" + std::to_string(index) + ".tscn";
  std::ofstream out(path, std::ios::binary);
  out.write(MAGIC, 4);
  // The index goes out in host byte order, as scene_read copies it back. The stream closes on
  // return, before the caller can use the path.
  out.write(reinterpret_cast<const char*>(&index), 4);
  return path;
}

void Models_Test::open_gate() { g_gate_open = true; }

uint64_t Models_Test::flags_of(const std::string& file) {
  // For "/tmp/scene12.tscn" this points at "12.tscn", and stoul stops at the dot. Searching from
  // the end skips a "scene" in the directory name.
  const size_t at = file.rfind("scene") + 5;
  return g_scenes[std::stoul(file.substr(at))].flags.load();
}

int64_t Models_Test::reads_of(const std::string& file) {
  const size_t at = file.rfind("scene") + 5;
  return g_scenes[std::stoul(file.substr(at))].reads.load();
}

nodes::Node_Import* Models_Test::import_node(const std::string& file) {
  auto* n = graph::new_node<nodes::Node_Import>(&registry);
  EXPECT_TRUE(graph::add_node_without_selecting(graph, n));
  n->filename = file;
  return n;
}

flamelux_simulator::Asset* Models_Test::import(nodes::Node_Import* node) {
  flamelux2::import_node_reimport(*ctx, project, node);
  return node->asset;
}

bool Models_Test::upload(flamelux_simulator::Asset* asset) {
  if (asset != nullptr && asset->resource != nullptr) qam::resource_wait(asset->resource);
  return flamelux_simulator::model_upload(asset);
}

std::vector<flamelux_simulator::Model_Vertex> Models_Test::read_vertices(int64_t byte_offset, int64_t count) {
  std::vector<flamelux_simulator::Model_Vertex> out;
  out.resize(size_t(count));
  gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
  // The offset is in bytes but the count is in vertices: 2 vertices copy 160 bytes. The literal 80
  // must match the size of Model_Vertex, or the copy would not fit the vector.
  gl::api.GetNamedBufferSubData(ctx->sim_ctx.ssbo_model, byte_offset, GLsizeiptr(count * 80), out.data());
  return out;
}

// Builds from the inside out because the store keeps its own copies: a field set on mesh after
// model.meshes is made would not reach the scene.
qam::FBX_Scene* Models_Test::simple_scene(int64_t n, int64_t bones) {
  std::vector<qam::FBX_Vector> positions;
  for (int64_t i = 0; i < n; ++i) positions.push_back(point(float(i), 0, 0));
  qam::FBX_Vertices vertices;
  vertices.positions = store.view(positions);
  qam::FBX_Mesh mesh;
  mesh.transform = identity_xform();
  mesh.name = store.text("mesh");
  mesh.vertices = store.one(vertices);
  qam::FBX_Model model;
  model.meshes = store.view(std::vector{mesh});
  if (bones > 0) {
    qam::FBX_Skeleton skeleton;
    std::vector<qam::FBX_Bone> list(static_cast<size_t>(bones));
    for (qam::FBX_Bone& b : list) b.inv_bind_pose = b.global_transform = identity_xform();
    skeleton.bones = store.view(list);
    model.skeleton = store.one(skeleton);
  }
  qam::FBX_Scene scene;
  scene.models = store.view(std::vector{model});
  return store.one(scene);
}

}  // namespace models_test
