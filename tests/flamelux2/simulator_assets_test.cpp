// Importing scene files into the simulator's asset records: slots, read
// requests, the model buffer layout and upload, and the preparation of the
// chosen animation take.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "flamelux2/commandline_export.h"
#include "flamelux2/import_sync.h"
#include "flamelux2/nodes/transform_maths.h"
#include "flamelux2/simulator/arena.h"
#include "flamelux2/simulator/simulation_model.h"
#include "flamelux2/simulator_assets.h"
#include "flamelux2/simulator_hash.h"
#include "flamelux2/startup.h"
#include "gl/gl.h"
#include "graph/node.h"
#include "models_fixture.h"
#include "support/gl_compute/gl_spy.h"
#include "support/test_support.h"

namespace models_test {
namespace {

using namespace flamelux_simulator;

const Arena_Region* region_at(const flamelux_simulator::Arena& arena, int64_t offset) {
  for (const Arena_Region& r : arena.regions)
    if (int64_t(r.offset) == offset && !r.free) return &r;
  return nullptr;
}

TEST(Import_Format, ByExtensionWhateverTheCase) {
  const std::pair<const char*, const char*> rows[] = {
      {"x.obj", "OBJ"}, {"/a/MODEL.OBJ", "OBJ"}, {"x.fbx", "FBX"}, {"x.FBX", "FBX"},
      {"x.abc", ""},    {"obj", ""},             {"x.objx", ""},   {"", ""}};
  for (const auto& [name, format] : rows) EXPECT_EQ(flamelux2::import_format_name(name), format) << name;
}

TEST(Asset_Bounds, AnEmptyBoxHoldsTheLargestRealsAndWidensToPoints) {
  AABB box = empty_aabb();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::bit_cast<uint32_t>(box.min_extent[size_t(i)]), 0x7f7fffffu);
    EXPECT_EQ(std::bit_cast<uint32_t>(box.max_extent[size_t(i)]), 0xff7fffffu);
  }
  aabb_add(box, 1, -2, 3);
  aabb_add(box, -1, 5, 3);
  EXPECT_EQ(box.min_extent, (std::array<float, 3>{-1, -2, 3}));
  EXPECT_EQ(box.max_extent, (std::array<float, 3>{1, 5, 3}));
}

// ---------------------------------------------------------------- regions

TEST_F(Models_Test, RegionsRoundEachBlockTo256Bytes) {
  struct Row {
    int64_t vertices, bones, size;
  };
  const Row rows[] = {{16, 0, 1280}, {17, 0, 1536}, {36, 3, 3840}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.vertices << " vertices, " << r.bones << " bones");
    EXPECT_EQ(model_region_size(r.vertices, r.bones), r.size);
    Asset* asset = import(import_node(scene_file(simple_scene(r.vertices, r.bones))));
    ASSERT_TRUE(upload(asset));
    const Model* m = model(asset->model_index);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->uploaded);
    const Arena_Region* region = region_at(ctx->sim_ctx.model_arena, m->vertices_offset);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(int64_t(region->size), r.size);
    const int64_t start = m->vertices_offset;
    EXPECT_EQ(m->bones_curr_offset, start + round256(80 * r.vertices));
    EXPECT_EQ(m->bones_prev_offset, m->bones_curr_offset + round256(64 * r.bones));
    EXPECT_EQ(m->bones_mask_offset, m->bones_prev_offset + round256(64 * r.bones));
    EXPECT_EQ(m->bone_matrices.size(), size_t(r.bones));
    EXPECT_EQ(m->bone_masks.size(), size_t(r.bones));
    asset_unimport(asset);
  }
}

// ---------------------------------------------------------------- reimport

TEST_F(Models_Test, AFifthImportGetsCamerasAndTakesWithoutAModel) {
  Scene_Store& s = store;
  qam::FBX_Scene* scene = simple_scene(3);
  qam::FBX_Camera camera;
  camera.name = s.text("cam");
  camera.fov = 40;
  scene->cameras = s.view(std::vector{camera});
  qam::FBX_Animation take;
  take.name = s.text("Take 1");
  take.frame_count = 10;
  scene->animations = s.view(std::vector{take});

  std::vector<Asset*> imported;
  std::vector<std::string> files;
  for (int i = 0; i < 5; ++i) {
    files.push_back(scene_file(scene));
    imported.push_back(import(import_node(files.back())));
    ASSERT_TRUE(upload(imported.back()));
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(imported[size_t(i)]->model_index, i);
    EXPECT_EQ(flags_of(files[size_t(i)]), flamelux2::IMPORT_READ_WITH_MODEL);
  }
  Asset* fifth = imported[4];
  EXPECT_EQ(fifth->model_index, -1);
  EXPECT_EQ(flags_of(files[4]), flamelux2::IMPORT_READ_WITHOUT_MODEL);
  ASSERT_EQ(fifth->cameras.size(), 1u);
  EXPECT_EQ(fifth->cameras[0].name, "cam");
  EXPECT_EQ(fifth->cameras[0].fov, 40);
  ASSERT_EQ(fifth->animations.size(), 1u);
  EXPECT_EQ(fifth->animations[0].name.view(), "Take 1");
  EXPECT_NE(fifth->animations[0].name.data, take.name.data) << "the asset owns its copy";
  EXPECT_EQ(ctx->sim_ctx.assets, imported);
}

TEST_F(Models_Test, ReimportingFreesTheOldSlotFirst) {
  const std::string file = scene_file(simple_scene(16));
  std::vector<nodes::Node_Import*> n;
  for (int i = 0; i < 3; ++i) {
    n.push_back(import_node(file));
    ASSERT_TRUE(upload(import(n.back())));
  }
  const int64_t arena_regions = int64_t(ctx->sim_ctx.model_arena.regions.size());
  const Asset* third = n[2]->asset;
  asset_unimport(n[0]->asset);
  asset_unimport(n[1]->asset);
  project.imported_assets.erase(n[0]->id);
  project.imported_assets.erase(n[1]->id);
  n[0]->asset = n[1]->asset = nullptr;
  EXPECT_EQ(third->model_index, 2);

  // The old asset is given back before the new one takes a slot, so the new
  // one gets the lowest free slot rather than the next after slot 2. (Not
  // compared by address: an allocator may hand the freed record out again.)
  Asset* again = import(n[2]);
  EXPECT_EQ(again->model_index, 0) << "the first free slot once the old one is given back";
  EXPECT_EQ(model(2), nullptr);
  EXPECT_EQ(model(0)->asset, again);
  EXPECT_EQ(project.imported_assets.at(n[2]->id), again);
  EXPECT_EQ(ctx->sim_ctx.assets[2], again) << "the old asset's entry of the list";
  ASSERT_TRUE(upload(again));
  EXPECT_LE(int64_t(ctx->sim_ctx.model_arena.regions.size()), arena_regions) << "freed regions are reused";

  // An empty file name changes nothing.
  n[2]->filename.clear();
  n[2]->failed = true;
  import(n[2]);
  EXPECT_EQ(n[2]->asset, again);
  EXPECT_TRUE(n[2]->failed);
}

TEST_F(Models_Test, UnimportingARunningReadFreesNoRegion) {
  const std::string quick = scene_file(simple_scene(16));
  const std::string held = scene_file(simple_scene(16), /*gated=*/true);
  ASSERT_TRUE(upload(import(import_node(quick))));
  Asset* running = import(import_node(held));
  ASSERT_NE(running->resource, nullptr);
  EXPECT_FALSE(model_upload(running)) << "still pending";
  const std::vector<Arena_Region> before = ctx->sim_ctx.model_arena.regions;
  const int64_t slot = running->model_index;
  asset_unimport(running);
  open_gate();
  EXPECT_EQ(model(slot), nullptr);
  ASSERT_EQ(ctx->sim_ctx.model_arena.regions.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(ctx->sim_ctx.model_arena.regions[i].free, before[i].free);
  EXPECT_EQ(ctx->sim_ctx.assets[1], nullptr);
}

TEST_F(Models_Test, FreeingTheLastModelEmptiesTheTransformedVertexBuffer) {
  Asset* a = import(import_node(scene_file(simple_scene(6))));
  Asset* b = import(import_node(scene_file(simple_scene(9))));
  ASSERT_TRUE(upload(a));
  ASSERT_TRUE(upload(b));
  EXPECT_EQ(model(1)->transformed_vertices_offset, 6);
  EXPECT_EQ(ctx->sim_ctx.ssbo_transformed_vertices_size, round256(64 * 15));
  asset_unimport(a);
  EXPECT_EQ(model(1)->transformed_vertices_offset, 0) << "packed again in slot order";
  EXPECT_EQ(ctx->sim_ctx.ssbo_transformed_vertices_size, round256(64 * 9));
  const GLuint old = ctx->sim_ctx.ssbo_transformed_vertices;
  asset_unimport(b);
  EXPECT_EQ(ctx->sim_ctx.ssbo_transformed_vertices_size, 0);
  EXPECT_NE(ctx->sim_ctx.ssbo_transformed_vertices, old) << "a new buffer";
  EXPECT_TRUE(gl::api.IsBuffer(ctx->sim_ctx.ssbo_transformed_vertices));
  EXPECT_EQ(ctx->sim_ctx.assets, (std::vector<Asset*>{nullptr, nullptr}));
}

TEST_F(Models_Test, WithoutAnAssetManagerTheAssetIsListedWithoutARequest) {
  ctx->qam_ctx = nullptr;
  nodes::Node_Import* node = import_node(scene_file(simple_scene(3)));
  Asset* asset = import(node);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->resource, nullptr);
  EXPECT_EQ(ctx->sim_ctx.assets, std::vector<Asset*>{asset});
  EXPECT_FALSE(model_upload(asset));
  EXPECT_FALSE(asset->uploaded);
  ctx->qam_ctx = &assets;
}

// ---------------------------------------------------------------- upload

TEST_F(Models_Test, AnIndexedCubeFromTheObjReader) {
  Asset* asset = import(import_node(test_support::build_path("FIXTURES_DIR") + "/cube.obj"));
  ASSERT_TRUE(upload(asset));
  EXPECT_TRUE(asset->uploaded);
  EXPECT_EQ(asset->resource, nullptr);
  const Model* m = model(asset->model_index);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->meshes.size(), 1u);
  EXPECT_EQ(m->meshes[0].length, 36);
  EXPECT_EQ(m->vertices, 36);
  EXPECT_EQ(m->vertices_transformed, 36);
  EXPECT_EQ(m->bounds.min_extent, (std::array<float, 3>{-1, -1, -1}));
  EXPECT_EQ(m->bounds.max_extent, (std::array<float, 3>{1, 1, 1}));
  const std::vector<Model_Vertex> got = read_vertices(m->vertices_offset, 36);
  // Every corner is a corner of the cube, and the first triangle is "1 3 2".
  for (const Model_Vertex& v : got) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(std::fabs(v.position[size_t(c)]), 1.0f);
    EXPECT_EQ(v.bone_weights, (std::array<float, 4>{}));
  }
  EXPECT_EQ(got[0].position, (std::array<float, 4>{-1, -1, -1, 1}));
  EXPECT_EQ(got[1].position, (std::array<float, 4>{1, 1, -1, 1}));
  EXPECT_EQ(got[2].position, (std::array<float, 4>{1, -1, -1, 1}));
  EXPECT_FALSE(model_upload(asset)) << "later calls";
}

TEST_F(Models_Test, AVolumeInAnImportNodeIsRefusedAndNeverUploadedAsAModel) {
  // A 64^3 float grid "density" as OpenVDB writes it, under its own
  // extension and under a mesh's: the readers choose by content, so a
  // request for "OBJ" is read as a volume too.
  const std::string vdb = dir + "/density.vdb";
  const auto made = test_support::run_command(
      "/usr/bin/python3 -c \"import pyopenvdb as v\n"
      "g = v.FloatGrid()\ng.name = 'density'\na = g.getAccessor()\n"
      "[a.setValueOn((x, y, z), 0.5) for x in range(64) for y in range(64) for z in range(64)]\n"
      "v.write('" + vdb + "', grids=[g])\" && cp " + vdb + " " + dir + "/density.obj");
  ASSERT_EQ(made.status, 0) << made.output;
  for (const std::string& file : {vdb, dir + "/density.obj"}) {
    SCOPED_TRACE(file);
    nodes::Node_Import* node = import_node(test_support::build_path("FIXTURES_DIR") + "/cube.obj");
    ASSERT_TRUE(upload(import(node)));
    // The panel's Filepath changed: the node imports again.
    node->filename = file;
    Asset* asset = import(node);
    ASSERT_NE(asset, nullptr);
    ASSERT_NE(asset->resource, nullptr);
    ASSERT_EQ(qam::resource_wait(asset->resource), qam::Status::COMPLETED);
    EXPECT_EQ(qam::resource_format(asset->resource), "VDB");
    flamelux2::import_nodes_update(project, *ctx);
    // Refused: the panel reads "Unsupported file", and nothing is retried.
    EXPECT_TRUE(node->failed);
    EXPECT_EQ(node->asset, nullptr);
    EXPECT_TRUE(project.imported_assets.empty());
    for (const Model* m : ctx->sim_ctx.models) EXPECT_EQ(m, nullptr);
    flamelux2::import_nodes_update(project, *ctx);
    EXPECT_TRUE(project.imported_assets.empty());
    graph::remove_node(graph, node);
  }
}

TEST_F(Models_Test, OnlyTheFirstModelAndItsGlobalTransform) {
  qam::FBX_Scene* first = simple_scene(4);
  qam::FBX_Scene* second = simple_scene(7);
  qam::FBX_Mesh mesh = first->models[0].meshes[0];
  mesh.transform = moved(10, 0, 0);
  qam::FBX_Model m0 = first->models[0];
  m0.meshes = store.view(std::vector{mesh});
  qam::FBX_Scene both = *first;
  both.models = store.view(std::vector{m0, second->models[0]});
  Asset* asset = import(import_node(scene_file(store.one(both))));
  ASSERT_TRUE(upload(asset));
  const Model* m = model(asset->model_index);
  EXPECT_EQ(m->vertices, 4);
  EXPECT_EQ(m->bounds.min_extent, (std::array<float, 3>{10, 0, 0}));
  EXPECT_EQ(m->bounds.max_extent, (std::array<float, 3>{13, 0, 0}));
  EXPECT_EQ(read_vertices(m->vertices_offset, 4)[3].position[0], 3.0f) << "stored untransformed";
}

TEST_F(Models_Test, VertexCachesTakeThreeRunsAndRepeatShortFrames) {
  std::vector<qam::FBX_Vector> base, full, short_frame;
  for (int i = 0; i < 100; ++i) {
    base.push_back(point(float(i), 0, 0));
    full.push_back(point(float(i), 50, 0));
  }
  for (int i = 0; i < 90; ++i) short_frame.push_back(point(float(i), -20, 0));
  qam::FBX_Vertices v0, f0, f1;
  v0.positions = store.view(base);
  f0.positions = store.view(full);
  f1.positions = store.view(short_frame);
  qam::FBX_Vertex_Animation anim;
  anim.frames = store.view(std::vector{f0, f1});
  anim.id = 0;
  qam::FBX_Mesh mesh;
  mesh.transform = identity_xform();
  mesh.vertices = store.one(v0);
  mesh.vertex_animations = store.view(std::vector{anim});
  qam::FBX_Model model_in;
  model_in.meshes = store.view(std::vector{mesh});
  qam::FBX_Scene scene;
  scene.models = store.view(std::vector{model_in});
  Asset* asset = import(import_node(scene_file(store.one(scene))));
  ASSERT_TRUE(upload(asset));
  const Model* m = model(asset->model_index);
  const Mesh& me = m->meshes[0];
  EXPECT_TRUE(me.vertex_anim);
  EXPECT_EQ(m->vertices, 300);
  EXPECT_EQ(me.length, 100);
  EXPECT_EQ(me.prev_offset - me.curr_offset, 100);
  EXPECT_EQ(me.temp_offset - me.curr_offset, 200);
  EXPECT_EQ(m->vertices_transformed, 100);
  const std::vector<Model_Vertex> block = read_vertices(m->vertices_offset, 300);
  EXPECT_EQ(block[150].position, block[50].position) << "the previous run copies the current one";
  EXPECT_EQ(block[250].position, (std::array<float, 4>{})) << "the scratch run stays zero";
  ASSERT_EQ(me.vertex_animations.size(), 1u);
  const Vertex_Animation& va = me.vertex_animations[0];
  EXPECT_EQ(va.n_frames, 2);
  ASSERT_EQ(va.vertices.size(), 200u);
  for (size_t j = 89; j < 100; ++j) EXPECT_EQ(va.vertices[100 + j].position, (std::array<float, 4>{89, -20, 0, 1}));
  // Frames widen the bounds beyond the base pose.
  EXPECT_EQ(m->bounds.min_extent[1], -20);
  EXPECT_EQ(m->bounds.max_extent[1], 50);
}

TEST_F(Models_Test, UploadResultsAcrossTheRequestsLife) {
  Scene_Store& s = store;
  qam::FBX_Camera camera;
  camera.name = s.text("cam");
  qam::FBX_Animation take;
  take.name = s.text("run");
  // A first model whose only mesh has no vertex.
  qam::FBX_Mesh empty_mesh;
  empty_mesh.transform = identity_xform();
  qam::FBX_Model empty_model;
  empty_model.meshes = s.view(std::vector{empty_mesh});
  qam::FBX_Scene no_vertex;
  no_vertex.models = s.view(std::vector{empty_model});
  no_vertex.cameras = s.view(std::vector{camera});
  no_vertex.animations = s.view(std::vector{take});

  Asset* hollow = import(import_node(scene_file(s.one(no_vertex))));
  EXPECT_TRUE(upload(hollow)) << "cameras and takes still arrive";
  EXPECT_EQ(hollow->model_index, -1);
  EXPECT_EQ(model(0), nullptr) << "the slot is given back";
  EXPECT_EQ(hollow->cameras.size(), 1u);
  EXPECT_EQ(hollow->animations.size(), 1u);
  EXPECT_FALSE(model_upload(hollow));

  Asset* pending = import(import_node(scene_file(simple_scene(3), /*gated=*/true)));
  EXPECT_FALSE(model_upload(pending));
  EXPECT_NE(pending->resource, nullptr);
  open_gate();
  EXPECT_TRUE(upload(pending));

  Asset* failed = import(import_node(scene_file(simple_scene(3), false, /*failing=*/true)));
  EXPECT_FALSE(upload(failed));
  EXPECT_EQ(failed->resource, nullptr);
  EXPECT_FALSE(failed->uploaded);
  EXPECT_FALSE(model_upload(failed));
  EXPECT_FALSE(model_upload(nullptr));
}

TEST_F(Models_Test, TheModelBufferDoublesAndKeepsEarlierRegions) {
  const int64_t n = 700 * 1024 / 80;  // 700 KiB of vertices each
  Asset* a = import(import_node(scene_file(simple_scene(n))));
  ASSERT_TRUE(upload(a));
  EXPECT_EQ(ctx->sim_ctx.ssbo_model_size, 1 << 20);
  const std::vector<Model_Vertex> first = read_vertices(model(0)->vertices_offset, n);
  Asset* b = import(import_node(scene_file(simple_scene(n))));
  ASSERT_TRUE(upload(b));
  EXPECT_EQ(ctx->sim_ctx.ssbo_model_size, 2 << 20);
  EXPECT_EQ(model(1)->vertices_offset, 700 * 1024);
  const std::vector<Model_Vertex> again = read_vertices(model(0)->vertices_offset, n);
  ASSERT_EQ(again.size(), first.size());
  EXPECT_EQ(std::memcmp(again.data(), first.data(), first.size() * sizeof(Model_Vertex)), 0);
  EXPECT_EQ(again[size_t(n - 1)].position[0], float(n - 1));
}

TEST_F(Models_Test, TheFirstModelGivesTheStartUpsEmptyModelBufferItsStorage) {
  model_buffer(0);  // as the start-up leaves it
  const int64_t n = 700 * 1024 / 80;
  Asset* a = import(import_node(scene_file(simple_scene(n))));
  ASSERT_TRUE(upload(a));
  ASSERT_NE(model(0), nullptr);
  const int64_t region = flamelux_simulator::model_region_size(model(0)->vertices, 0);
  EXPECT_EQ(ctx->sim_ctx.ssbo_model_size, region);
  GLint64 size = 0;
  gl::api.GetNamedBufferParameteri64v(ctx->sim_ctx.ssbo_model, GL_BUFFER_SIZE, &size);
  EXPECT_EQ(size, region);
  const std::vector<Model_Vertex> first = read_vertices(model(0)->vertices_offset, n);
  ASSERT_EQ(first.size(), size_t(n));
  EXPECT_EQ(first.back().position[0], float(n - 1));

  Asset* b = import(import_node(scene_file(simple_scene(n))));
  ASSERT_TRUE(upload(b));
  EXPECT_EQ(ctx->sim_ctx.ssbo_model_size, 2 * region);
  const std::vector<Model_Vertex> again = read_vertices(model(0)->vertices_offset, n);
  ASSERT_EQ(again.size(), first.size());
  EXPECT_EQ(std::memcmp(again.data(), first.data(), first.size() * sizeof(Model_Vertex)), 0);
}

TEST_F(Models_Test, AModelBufferThatCannotGrowGivesTheSlotBack) {
  qam::FBX_Scene* scene = simple_scene(20000);  // 1.6 MB: more than the buffer
  qam::FBX_Camera camera;
  scene->cameras = store.view(std::vector{camera});
  Asset* asset = import(import_node(scene_file(scene)));
  qam::resource_wait(asset->resource);
  const GLuint old = ctx->sim_ctx.ssbo_model;
  bool refused = false;
  test_support::Gl_Spy<&gl::Api::GetError> errors;
  errors.replace = [&](auto real) -> GLenum {
    const GLenum e = real();
    return refused ? GLenum(GL_OUT_OF_MEMORY) : e;
  };
  test_support::Gl_Spy<&gl::Api::BufferData> data;
  data.replace = [&](auto real, GLenum target, GLsizeiptr size, const void* bytes, GLenum usage) {
    if (size == (2 << 20)) {
      refused = true;  // the doubled model buffer
      return;
    }
    real(target, size, bytes, usage);
  };
  sim_test::Log_Capture log;
  EXPECT_TRUE(model_upload(asset));
  EXPECT_EQ(asset->model_index, -1);
  EXPECT_EQ(model(0), nullptr);
  EXPECT_EQ(asset->cameras.size(), 1u);
  EXPECT_EQ(ctx->sim_ctx.ssbo_model, old) << "the old buffer stays";
  EXPECT_EQ(ctx->sim_ctx.ssbo_model_size, 1 << 20);
  for (const Arena_Region& r : ctx->sim_ctx.model_arena.regions) EXPECT_TRUE(r.free);
  EXPECT_EQ(asset->model_left_out, "No room for the model of \"" + asset->filename + "\" in the model buffer");
}

// ---------------------------------------------------------------- nodes of one file

int64_t used_bytes(const flamelux_simulator::Arena& arena) {
  int64_t n = 0;
  for (const Arena_Region& r : arena.regions)
    if (!r.free) n += int64_t(r.size);
  return n;
}

// Import nodes that name one file read it once, also those asked for while
// it is read, and hold one copy of its vertices: each model of it reads the
// same vertex block and keeps its own bone blocks and transformed vertices;
// the block stays as long as one of them does.
TEST_F(Models_Test, NodesOfOneFileShareOneReadAndOneVertexBlock) {
  const int64_t n = 1000, bones = 2;
  qam::FBX_Scene* scene = simple_scene(n, bones);
  qam::FBX_Camera camera;
  camera.name = store.text("cam");
  scene->cameras = store.view(std::vector{camera});
  qam::FBX_Animation take;
  take.name = store.text("Take 1");
  scene->animations = store.view(std::vector{take});
  const std::string file = scene_file(scene, true);

  std::vector<Asset*> assets;
  for (int i = 0; i < 3; ++i) assets.push_back(import(import_node(file)));
  EXPECT_NE(assets[0]->resource, nullptr);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(assets[i]->shares_read);
    EXPECT_EQ(assets[i]->resource, nullptr);
    EXPECT_FALSE(model_upload(assets[i])) << "waits for the read";
  }
  open_gate();
  for (Asset* a : assets) ASSERT_TRUE(upload(a));
  assets.push_back(import(import_node(file)));  // once the read is done
  ASSERT_TRUE(upload(assets.back()));
  EXPECT_EQ(reads_of(file), 1);

  const int64_t block = model(assets[0]->model_index)->vertices_offset;
  std::set<int64_t> transformed, bone_blocks;
  for (const Asset* a : assets) {
    const Model* m = model(a->model_index);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->uploaded);
    EXPECT_EQ(m->vertices_offset, block);
    EXPECT_EQ(m->vertices, n);
    EXPECT_EQ(m->bones.size(), size_t(bones));
    ASSERT_EQ(a->cameras.size(), 1u);
    EXPECT_EQ(a->cameras[0].name, "cam");
    ASSERT_EQ(a->animations.size(), 1u);
    EXPECT_EQ(a->animations[0].name.view(), "Take 1");
    EXPECT_TRUE(a->model_left_out.empty()) << a->model_left_out;
    transformed.insert(m->transformed_vertices_offset);
    bone_blocks.insert(m->bones_curr_offset);
    bone_blocks.insert(m->bones_prev_offset);
    bone_blocks.insert(m->bones_mask_offset);
  }
  EXPECT_EQ(transformed.size(), 4u);
  EXPECT_EQ(bone_blocks.size(), 12u);
  EXPECT_EQ(used_bytes(ctx->sim_ctx.model_arena), model_region_size(n, bones) + 3 * model_region_size(0, bones));
  EXPECT_EQ(ctx->sim_ctx.ssbo_transformed_vertices_size, round256(64 * 4 * n));

  // The model that made the block goes; the others still read it.
  asset_unimport(assets[0]);
  EXPECT_NE(region_at(ctx->sim_ctx.model_arena, block), nullptr);
  const std::vector<Model_Vertex> kept = read_vertices(block, n);
  EXPECT_EQ(kept[size_t(n - 1)].position[0], float(n - 1));
  for (size_t i = 1; i < assets.size(); ++i) asset_unimport(assets[i]);
  EXPECT_EQ(used_bytes(ctx->sim_ctx.model_arena), 0);
  project.imported_assets.clear();
}

// Whether a second node's file is the first one's: by the file on disk the
// name leads to, as it was when the first was asked for. One file shares
// the read and the vertex block; another file, even one of the same bytes,
// or the same name rewritten since, is read for itself.
TEST_F(Models_Test, ANodeSharesTheFileOnDiskNotTheName) {
  namespace fs = std::filesystem;
  struct Row {
    const char* name;
    // Makes the second node's name for the first node's file.
    std::function<std::string(const std::string& file)> second_name;
    bool one_file;
  };
  const Row rows[] = {
      {"the same name", [](const std::string& f) { return f; }, true},
      {"through a folder and ..",
       [](const std::string& f) {
         const fs::path p(f);
         fs::create_directories(p.parent_path() / "sub");
         return (p.parent_path() / "sub" / ".." / p.filename()).string();
       },
       true},
      {"a symbolic link",
       [](const std::string& f) {
         fs::create_symlink(f, f + ".link");
         return f + ".link";
       },
       true},
      {"a hard link",
       [](const std::string& f) {
         fs::create_hard_link(f, f + ".hard");
         return f + ".hard";
       },
       true},
      {"a copy of its bytes",
       [](const std::string& f) {
         fs::copy_file(f, f + ".copy");
         return f + ".copy";
       },
       false},
      {"the same name rewritten since",
       [this](const std::string& f) {
         // Another scene's bytes written over the file, which is then newer.
         fs::copy_file(scene_file(simple_scene(7)), f, fs::copy_options::overwrite_existing);
         fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(2));
         return f;
       },
       false},
  };
  const int64_t n = 5;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string file = scene_file(simple_scene(n));
    Asset* first = import(import_node(file));
    ASSERT_TRUE(upload(first));
    Asset* second = import(import_node(r.second_name(file)));
    EXPECT_EQ(second->shares_read, r.one_file);
    EXPECT_EQ(second->resource == nullptr, r.one_file) << "a read of its own";
    ASSERT_TRUE(upload(second));
    const Model* a = model(first->model_index);
    const Model* b = model(second->model_index);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->vertices_offset == a->vertices_offset, r.one_file);
    EXPECT_EQ(a->vertices, n) << "the first keeps what it read";
    if (r.one_file) {
      EXPECT_EQ(reads_of(file), 1);
    }
    for (Asset* asset : {first, second}) asset_unimport(asset);
    project.imported_assets.clear();
    EXPECT_EQ(used_bytes(ctx->sim_ctx.model_arena), 0);
  }
}

// A rewritten file is read again once for the nodes asked for after it
// changed, which then share that read; the nodes of the old one keep theirs.
TEST_F(Models_Test, NodesOfAFileRewrittenShareItsNewRead) {
  namespace fs = std::filesystem;
  const std::string file = scene_file(simple_scene(4));
  Asset* old_one = import(import_node(file));
  ASSERT_TRUE(upload(old_one));
  const std::string newer = scene_file(simple_scene(9));
  fs::copy_file(newer, file, fs::copy_options::overwrite_existing);
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
  Asset* b = import(import_node(file));
  Asset* c = import(import_node(file));
  EXPECT_FALSE(b->shares_read);
  EXPECT_TRUE(c->shares_read);
  ASSERT_TRUE(upload(b));
  ASSERT_TRUE(upload(c));
  EXPECT_EQ(reads_of(newer), 1) << "the new bytes, read once";
  EXPECT_EQ(model(b->model_index)->vertices, 9);
  EXPECT_EQ(model(c->model_index)->vertices_offset, model(b->model_index)->vertices_offset);
  EXPECT_EQ(model(old_one->model_index)->vertices, 4);
  EXPECT_NE(model(old_one->model_index)->vertices_offset, model(b->model_index)->vertices_offset);
}

// Six nodes of one file under three names, all asked for while it is read:
// one read, and one vertex block for the four that get a model slot; the
// fifth and sixth find the slots taken (each model has volumes of its own
// on the GPU, one pair a slot) and get the cameras, said with their nodes.
TEST_F(Models_Test, SixNodesOfOneFileUnderThreeNamesShareOneRead) {
  namespace fs = std::filesystem;
  const int64_t n = 600;
  qam::FBX_Scene* scene = simple_scene(n);
  qam::FBX_Camera camera;
  camera.name = store.text("cam");
  scene->cameras = store.view(std::vector{camera});
  const std::string file = scene_file(scene, true);
  fs::create_directories(dir + "/sub");
  fs::create_symlink(file, dir + "/link.tscn");
  const std::string names[] = {file, dir + "/sub/../" + fs::path(file).filename().string(), dir + "/link.tscn"};
  std::vector<nodes::Node_Import*> nodes;
  for (int i = 0; i < 6; ++i) nodes.push_back(import_node(names[i % 3]));
  sim_test::Log_Capture log;
  flamelux2::import_nodes_update(project, *ctx);
  open_gate();
  for (int frame = 0; frame < 4 && flamelux2::import_reads_in_flight(project); ++frame) {
    for (nodes::Node_Import* node : nodes)
      if (node->asset != nullptr && node->asset->resource != nullptr) qam::resource_wait(node->asset->resource);
    flamelux2::import_nodes_update(project, *ctx);
  }
  EXPECT_EQ(reads_of(file), 1);
  std::set<int64_t> blocks;
  for (size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(i);
    const Asset* a = nodes[i]->asset;
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->uploaded);
    ASSERT_EQ(a->cameras.size(), 1u);
    if (i < 4) {
      ASSERT_EQ(a->model_index, int64_t(i));
      EXPECT_TRUE(model(a->model_index)->uploaded);
      blocks.insert(model(a->model_index)->vertices_offset);
    } else {
      EXPECT_EQ(a->model_index, -1);
      const std::string line = fmt::format("Import node {}: No room for the model of \"{}\": the four model slots are taken",
                                           nodes[i]->id, names[i % 3]);
      EXPECT_EQ(log.find(Log_Level::WARNING, line).size(), 1u) << line;
    }
  }
  EXPECT_EQ(blocks.size(), 1u);
  EXPECT_EQ(used_bytes(ctx->sim_ctx.model_arena), model_region_size(n, 0));
  EXPECT_EQ(ctx->sim_ctx.ssbo_transformed_vertices_size, round256(64 * 4 * n));
}

// The four model slots go to the models the scene reads, in graph order,
// before any that nothing reads: five Import nodes of one OBJ, some of them
// feeding an Emitter of the Simulation that the Scene shows. An Import
// that only a switched-off Scene reads counts as read by nothing.
TEST_F(Models_Test, TheModelsTheSceneReadsTakeTheSlotsBeforeTheOthers) {
  const std::string file = test_support::build_path("FIXTURES_DIR") + "/cube.obj";
  const auto link = [&](graph::Node* from, std::string_view output, graph::Node* to, std::string_view input) {
    for (graph::Output_Pin* out : from->outputs)
      for (graph::Input_Pin* in : to->inputs)
        if (out->info->label == output && in->info->label == input) return graph::link_pin(&registry, out, in);
    ADD_FAILURE() << "no pins " << output << " -> " << input;
  };
  struct Row {
    const char* what;
    std::set<size_t> linked;  // the Import nodes feeding the Emitter
    bool scene_on;
    std::vector<size_t> slotted;  // the nodes holding slots 0 to 3
  };
  const Row rows[] = {
      {"the fifth alone linked", {4}, true, {4, 0, 1, 2}},
      {"the second and fifth linked", {1, 4}, true, {1, 4, 0, 2}},
      {"the fifth linked to a switched-off Scene", {4}, false, {0, 1, 2, 3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<graph::Node*> made;
    std::vector<nodes::Node_Import*> imports;
    for (int i = 0; i < 5; ++i) {
      imports.push_back(import_node(file));
      imports.back()->label = fmt::format("Model {}", i + 1);
      made.push_back(imports.back());
    }
    const auto add = [&]<class T>(T*) {
      auto* n = graph::new_node<T>(&registry);
      EXPECT_TRUE(graph::add_node_without_selecting(graph, n));
      made.push_back(n);
      return n;
    };
    auto* emitter = add((nodes::Node_Emitter*)nullptr);
    auto* simulation = add((nodes::Node_Simulation*)nullptr);
    auto* scene = add((nodes::Node_Scene*)nullptr);
    scene->on = r.scene_on;
    for (size_t i : r.linked) link(imports[i], "Geometry", emitter, "Shapes");
    link(emitter, "Emitter", simulation, "Emitters");
    link(simulation, "Volume", scene, "Volume");

    sim_test::Log_Capture log;
    flamelux2::import_nodes_update(project, *ctx);
    for (int frame = 0; frame < 4 && flamelux2::import_reads_in_flight(project); ++frame) {
      for (nodes::Node_Import* node : imports)
        if (node->asset != nullptr && node->asset->resource != nullptr) qam::resource_wait(node->asset->resource);
      flamelux2::import_nodes_update(project, *ctx);
    }
    for (size_t slot = 0; slot < 4; ++slot) {
      const Asset* a = imports[r.slotted[slot]]->asset;
      ASSERT_NE(a, nullptr) << slot;
      EXPECT_EQ(a->model_index, int64_t(slot)) << "node " << r.slotted[slot];
      EXPECT_TRUE(model(int64_t(slot))->uploaded);
    }
    for (size_t i = 0; i < imports.size(); ++i) {
      if (std::find(r.slotted.begin(), r.slotted.end(), i) != r.slotted.end()) continue;
      ASSERT_NE(imports[i]->asset, nullptr);
      EXPECT_EQ(imports[i]->asset->model_index, -1) << "node " << i;
      const std::string line = fmt::format(
          "Import node {} \"Model {}\": No room for the model of \"{}\": the four model slots are taken",
          imports[i]->id, i + 1, file);
      EXPECT_EQ(log.find(Log_Level::WARNING, line).size(), 1u) << line;
    }
    for (graph::Node* n : made) graph::remove_node(graph, n);
    flamelux2::import_nodes_update(project, *ctx);  // the nodes gone give their slots back
    for (size_t slot = 0; slot < 4; ++slot) EXPECT_EQ(model(int64_t(slot)), nullptr);
  }
}

// The transformed-vertex buffer is replaced, not kept, as models come: the
// old one is let go before the new one is made, so that the device never
// holds both (with several models of a large file, a large part of it).
TEST_F(Models_Test, TheOldTransformedVertexBufferGoesBeforeTheNewIsMade) {
  const int64_t n = 1000;
  std::vector<int64_t> held_while_making;
  test_support::Gl_Spy<&gl::Api::BufferData> data;
  data.replace = [&](auto real, GLenum target, GLsizeiptr size, const void* bytes, GLenum usage) {
    if (size % round256(64 * n) == 0) held_while_making.push_back(ctx->sim_ctx.ssbo_transformed_vertices_size);
    real(target, size, bytes, usage);
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(upload(import(import_node(scene_file(simple_scene(n))))));
  EXPECT_EQ(held_while_making, (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(ctx->sim_ctx.ssbo_transformed_vertices_size, round256(64 * 3 * n));
  EXPECT_NE(ctx->sim_ctx.ssbo_transformed_vertices, 0u);
}

// The user's Reimport reads the file as it is on the disk now, whatever
// another node of the file holds: even a rewrite that keeps the file's size
// and modification time (one within the file system's clock step) gives the
// new bytes, and the other node keeps what it read. (Whether the reader
// itself runs again for unchanged bytes is the asset manager's affair: a
// loaded object of the same content still held is shared.)
TEST_F(Models_Test, TheUsersReimportReadsTheFileAgain) {
  namespace fs = std::filesystem;
  const std::string file = scene_file(simple_scene(3));
  nodes::Node_Import* first = import_node(file);
  nodes::Node_Import* second = import_node(file);
  ASSERT_TRUE(upload(import(first)));
  ASSERT_TRUE(upload(import(second)));
  EXPECT_EQ(reads_of(file), 1);
  const fs::file_time_type written = fs::last_write_time(file);
  const std::string newer = scene_file(simple_scene(7));
  fs::copy_file(newer, file, fs::copy_options::overwrite_existing);
  fs::last_write_time(file, written);
  ASSERT_EQ(fs::file_size(file), fs::file_size(newer));
  const auto saved = std::pair(flamelux2::simulator_context, flamelux2::current_project);
  flamelux2::simulator_context = ctx.get();
  flamelux2::current_project = &project;
  flamelux2::import_node_reimport(second);
  std::tie(flamelux2::simulator_context, flamelux2::current_project) = saved;
  EXPECT_FALSE(second->asset->shares_read);
  ASSERT_TRUE(upload(second->asset));
  EXPECT_EQ(reads_of(newer), 1) << "the bytes now in the file";
  ASSERT_NE(model(second->asset->model_index), nullptr);
  EXPECT_EQ(model(second->asset->model_index)->vertices, 7);
  EXPECT_EQ(model(first->asset->model_index)->vertices, 3) << "the other node keeps what it read";
}

// A node whose file another node was to read reads it itself once that read
// is gone, and a read that fails fails each node of the file.
TEST_F(Models_Test, ANodeOfOneFileReadsItselfOnceTheSharedReadIsGone) {
  const std::string file = scene_file(simple_scene(3), true);
  Asset* first = import(import_node(file));
  Asset* second = import(import_node(file));
  ASSERT_TRUE(second->shares_read);
  asset_unimport(first);
  EXPECT_FALSE(model_upload(second));
  EXPECT_FALSE(second->shares_read);
  EXPECT_NE(second->resource, nullptr);
  open_gate();
  ASSERT_TRUE(upload(second));
  EXPECT_NE(model(second->model_index), nullptr);
  project.imported_assets.clear();

  const std::string broken = scene_file(simple_scene(3), false, true);
  nodes::Node_Import* a = import_node(broken);
  nodes::Node_Import* b = import_node(broken);
  // The reads end when they end: each frame waits for those still running,
  // and a node whose read already failed has no asset any more.
  flamelux2::import_nodes_update(project, *ctx);
  for (int frame = 0; frame < 4 && !(a->failed && b->failed); ++frame) {
    for (nodes::Node_Import* node : {a, b})
      if (node->asset != nullptr && node->asset->resource != nullptr) qam::resource_wait(node->asset->resource);
    flamelux2::import_nodes_update(project, *ctx);
  }
  EXPECT_TRUE(a->failed);
  EXPECT_TRUE(b->failed);
}

// A model that is not made is said, naming the node and the file: a fifth
// node of one file (the four slots are taken), a model whose transformed
// vertices the device has no memory for (the buffer is made before
// anything is written, and the old one stays). While a command-line export
// runs it is said on standard error too.
TEST_F(Models_Test, AModelLeftOutIsSaidWithItsNodeAndNothingOfItStays) {
  struct Row {
    const char* name;
    int64_t files;  // the nodes' files, in turn: 1 = every node of one file
    int64_t nodes;
    int64_t refused_bytes;  // a transformed-vertex buffer the driver cannot make; 0: none
    int64_t left_out;       // the node whose model is left out; -1: the one whose read ends last
    const char* words;
    bool commandline;
  };
  const int64_t n = 1000;
  const Row rows[] = {
      {"a fifth node of one file", 1, 5, 0, 4, ": the four model slots are taken", false},
      {"no memory for the transformed vertices", 2, 2, round256(64 * 2 * n), -1,
       ": the GPU has no memory for the transformed vertices of the imported models", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    bool refused = false;
    test_support::Gl_Spy<&gl::Api::GetError> errors;
    errors.replace = [&](auto real) -> GLenum {
      const GLenum e = real();
      return std::exchange(refused, false) ? GLenum(GL_OUT_OF_MEMORY) : e;
    };
    test_support::Gl_Spy<&gl::Api::BufferData> data;
    data.replace = [&](auto real, GLenum target, GLsizeiptr size, const void* bytes, GLenum usage) {
      if (r.refused_bytes > 0 && size == r.refused_bytes) {
        refused = true;
        return;
      }
      real(target, size, bytes, usage);
    };
    std::vector<std::string> files;
    for (int64_t f = 0; f < r.files; ++f) files.push_back(scene_file(simple_scene(n)));
    std::vector<nodes::Node_Import*> nodes;
    for (int64_t i = 0; i < r.nodes; ++i) nodes.push_back(import_node(files[size_t(i % r.files)]));
    const flamelux2::Cmdline_Export_State state = flamelux2::cmdline_export_state;
    if (r.commandline) flamelux2::cmdline_export_state = flamelux2::Cmdline_Export_State::Wait_Finish;
    sim_test::Log_Capture log;
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 8; ++frame) {
      for (nodes::Node_Import* node : nodes)
        if (node->asset != nullptr && node->asset->resource != nullptr) qam::resource_wait(node->asset->resource);
      flamelux2::import_nodes_update(project, *ctx);
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    flamelux2::cmdline_export_state = state;

    // Two files' reads end in either order; the model uploaded second is the
    // one that finds no room.
    std::vector<size_t> without_model;
    for (size_t i = 0; i < nodes.size(); ++i) {
      ASSERT_NE(nodes[i]->asset, nullptr);
      EXPECT_TRUE(nodes[i]->asset->uploaded);
      if (nodes[i]->asset->model_index == -1) without_model.push_back(i);
    }
    ASSERT_EQ(without_model.size(), 1u);
    const size_t left_out = without_model[0];
    if (r.left_out >= 0) {
      EXPECT_EQ(left_out, size_t(r.left_out));
    }
    const nodes::Node_Import* out = nodes[left_out];
    const std::string line = fmt::format("Import node {}: No room for the model of \"{}\"{}", out->id,
                                         files[left_out % size_t(r.files)], r.words);
    EXPECT_EQ(printed, r.commandline ? line + "\n" : "");
    EXPECT_EQ(log.find(Log_Level::WARNING, "Import node ").size(), 1u) << "said once";
    EXPECT_EQ(log.find(Log_Level::WARNING, line).size(), 1u);
    // The others keep their models; nothing of the left-out one stays.
    int64_t kept = 0;
    for (const nodes::Node_Import* node : nodes) {
      if (node == out) continue;
      ASSERT_NE(node->asset->model_index, -1);
      kept += ctx->sim_ctx.models[size_t(node->asset->model_index)]->vertices_transformed;
    }
    EXPECT_EQ(ctx->sim_ctx.ssbo_transformed_vertices_size, round256(64 * kept));
    EXPECT_EQ(used_bytes(ctx->sim_ctx.model_arena), model_region_size(n, 0));
    for (nodes::Node_Import* node : nodes) graph::remove_node(graph, node);
    flamelux2::import_nodes_update(project, *ctx);
    EXPECT_EQ(used_bytes(ctx->sim_ctx.model_arena), 0);
  }
}

TEST_F(Models_Test, ShortArraysAndBadIndicesAreNeverReadPastTheirEnds) {
  Scene_Store& s = store;
  // Skinned, three positions, one normal, weights for two; bone index 5 of 2.
  qam::FBX_Vertices v;
  v.positions = s.view(std::vector{point(0, 0, 0), point(1, 0, 0), point(0, 1, 0)});
  v.normals = s.view(std::vector{point(0, 0, 1, 0)});
  v.bone_weights = s.view(std::vector<std::array<float, 4>>{{0.5f, 0.5f, 0, 0}, {1, 0, 0, 0}});
  v.bone_indices = s.view(std::vector<std::array<uint32_t, 4>>{{1, 5, 0, 0}, {0, 0, 0, 0}});
  qam::FBX_Mesh good;
  good.transform = identity_xform();
  good.name = s.text("good");
  good.vertices = s.one(v);
  good.skinned = 1;
  qam::FBX_Mesh bad = good;
  bad.name = s.text("bad");
  bad.indices = s.view(std::vector<uint32_t>{0, 1, 3});
  qam::FBX_Model model_in;
  model_in.meshes = s.view(std::vector{good, bad});
  qam::FBX_Skeleton skeleton;
  std::vector<qam::FBX_Bone> bones(2);
  for (qam::FBX_Bone& b : bones) b.inv_bind_pose = b.global_transform = identity_xform();
  skeleton.bones = s.view(bones);
  model_in.skeleton = s.one(skeleton);
  qam::FBX_Scene scene;
  scene.models = s.view(std::vector{model_in});
  const std::string file = scene_file(s.one(scene));
  sim_test::Log_Capture log;
  Asset* asset = import(import_node(file));
  ASSERT_TRUE(upload(asset));
  const Model* m = model(asset->model_index);
  ASSERT_EQ(m->meshes.size(), 2u);
  EXPECT_EQ(m->meshes[1].length, 0) << "the mesh with a bad index is left out";
  EXPECT_EQ(m->vertices, 3);
  const std::vector<std::string> warnings = log.find(Log_Level::WARNING, "Mesh \"bad\" of \"" + file + "\"");
  EXPECT_EQ(warnings.size(), 1u);
  const std::vector<Model_Vertex> got = read_vertices(m->vertices_offset, 3);
  EXPECT_EQ(got[0].normal, (std::array<float, 4>{0, 0, 1, 0}));
  EXPECT_EQ(got[2].normal, (std::array<float, 4>{})) << "missing entries read zeros";
  EXPECT_EQ(got[0].bone_weights, (std::array<float, 4>{0.5f, 0, 0, 0})) << "bone 5 of 2 drops out";
  EXPECT_EQ(got[0].bone_indices, (std::array<uint32_t, 4>{1, 0, 0, 0}));
  EXPECT_EQ(got[2].bone_weights, (std::array<float, 4>{}));
}

// ---------------------------------------------------------------- takes

TEST_F(Models_Test, TakesPrepareSkeletonCamerasAndTracksOncePerChange) {
  Scene_Store& s = store;
  qam::FBX_Scene* scene = simple_scene(3, 100);
  // Take 0 animates the skeleton (250 transforms: 2 frames of 100 bones) and
  // the camera (7 transforms: 3 frames); take 1 animates the mesh only.
  std::vector<qam::FBX_Transform> skeleton_frames(250);
  for (size_t i = 0; i < skeleton_frames.size(); ++i) skeleton_frames[i] = moved(float(i), 0, 0);
  qam::FBX_Keyframe_Animation skeleton_track;
  skeleton_track.frames = s.view(skeleton_frames);
  skeleton_track.id = 0;
  auto* skeleton = const_cast<qam::FBX_Skeleton*>(scene->models[0].skeleton);
  skeleton->animations = s.view(std::vector{skeleton_track});
  std::vector<qam::FBX_Transform> camera_frames(7);
  for (size_t i = 0; i < 7; ++i) camera_frames[i] = moved(float(10 * i), 0, 0);
  qam::FBX_Keyframe_Animation camera_track;
  camera_track.frames = s.view(camera_frames);
  qam::FBX_Camera camera;
  camera.animations = s.view(std::vector{camera_track});
  scene->cameras = s.view(std::vector{camera});
  qam::FBX_Keyframe_Animation mesh_track;
  mesh_track.frames = s.view(std::vector{moved(1, 2, 3)});
  mesh_track.id = 1;
  auto* mesh = const_cast<qam::FBX_Mesh*>(&scene->models[0].meshes[0]);
  mesh->keyframe_animations = s.view(std::vector{mesh_track});
  scene->animations = s.view(std::vector<qam::FBX_Animation>(2));

  Asset* asset = import(import_node(scene_file(scene)));
  asset->curr_anim_index = 0;
  ASSERT_TRUE(upload(asset));
  Model* m = model(asset->model_index);
  EXPECT_EQ(asset->prev_anim_index, 0);
  EXPECT_EQ(m->skeleton_frames, 2);
  ASSERT_EQ(m->bone_tracks.size(), 250u);
  ASSERT_EQ(m->bone_xforms.size(), 250u);
  EXPECT_EQ(nodes::at(m->bone_xforms[199], 0, 3), 199.0f);
  EXPECT_EQ(nodes::at(m->bone_tracks[150], 0, 3), 150.0f);
  for (size_t e = 200; e < 250; ++e) EXPECT_EQ(m->bone_tracks[e].m, Mat4{}.m) << e;
  ASSERT_EQ(asset->cameras[0].global_transforms.size(), 3u);
  EXPECT_EQ(asset->cameras[0].global_transforms[2].translation.v[0], 40.0f);
  EXPECT_EQ(asset->cameras[0].fovs, (std::vector<float>{10, 30, 50}));
  EXPECT_EQ(m->meshes[0].keyframe_anim_index, -1) << "take 0 does not animate the mesh";

  // Staying rebuilds nothing.
  m->bone_tracks[0].m[0] = 1234;
  EXPECT_FALSE(model_upload(asset));
  EXPECT_EQ(m->bone_tracks[0].m[0], 1234);

  asset->curr_anim_index = 7;  // past the last take: the last
  model_upload(asset);
  EXPECT_EQ(m->skeleton_frames, 0);
  EXPECT_TRUE(m->bone_tracks.empty());
  EXPECT_EQ(m->meshes[0].keyframe_anim_index, 0);
  EXPECT_TRUE(asset->cameras[0].fovs.empty());

  asset->curr_anim_index = 0;
  model_upload(asset);
  EXPECT_EQ(m->bone_tracks.size(), 250u);
  EXPECT_NE(m->bone_tracks[0].m[0], 1234) << "switching back rebuilds";

  asset->curr_anim_index = -1;
  model_upload(asset);
  EXPECT_EQ(m->skeleton_frames, 0);
  EXPECT_TRUE(m->bone_tracks.empty() && m->bone_xforms.empty());
  EXPECT_EQ(m->meshes[0].keyframe_anim_index, -1);
  EXPECT_EQ(m->meshes[0].vertex_anim_index, -1);
  EXPECT_TRUE(asset->cameras[0].global_transforms.empty());
}

// ---------------------------------------------------------------- hash

TEST_F(Models_Test, OnlyTheNodesSettingsOfAModelCountInTheInputHash) {
  Asset* asset = import(import_node(scene_file(simple_scene(3))));
  ASSERT_TRUE(upload(asset));
  Model* m = model(0);
  auto hash = [&] {
    ctx->hashes[0] = 14695981039346656037ull;
    flamelux2::simulator_hash_update_with_type_info(*ctx, graph::type_of<Simulation_Context>(), &ctx->sim_ctx);
    return ctx->hashes[0];
  };
  const uint64_t before = hash();
  m->vertices_offset += 256;
  m->prev_mat.m[0] = 9;
  m->bounds.max_extent[0] = 100;
  m->meshes[0].length = 2;
  EXPECT_EQ(hash(), before);
  m->curr_mat.m[12] = 1;
  EXPECT_NE(hash(), before);
  m->vertices_offset -= 256;
  m->meshes[0].length = 3;
}

}  // namespace
}  // namespace models_test
