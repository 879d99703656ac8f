// The import module's own parts: its layout table, the growth rule of its
// arrays, messages, unique names, vector operations, and the flattening and
// release of a scene it built.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "context/fbx_import.h"
#include "context/helpers.h"
#include "context/records.h"

namespace {

using fbx::Vector;
using fbx::Vector4;

// Row i is compared with entry i of fbx_record_layouts(), so the order of the rows is part of the
// test. A record type added in the middle needs its row at the same place here.
TEST(ModuleLayouts, TheExchangeTable) {
  // The array has FBX_RECORD_COUNT rows whatever is listed: with too few initialisers the last
  // rows are all zero and fail the comparison, with too many the test does not compile.
  const FBX_Record_Layout expected[FBX_RECORD_COUNT] = {
      {64, 8, 24},   {48, 8, 24},    {48, 8, 24},   {160, 16, 48}, {160, 16, 48}, {720, 16, 576},
      {136, 8, 112}, {160, 8, 96},   {144, 16, 16}, {80, 8, 48},   {400, 8, 240},
  };
  const FBX_Record_Layout* table = fbx_record_layouts();
  for (int i = 0; i < FBX_RECORD_COUNT; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[i].size, expected[i].size);
    EXPECT_EQ(table[i].align, expected[i].align);
    EXPECT_EQ(table[i].padding, expected[i].padding);
  }
}

// The expected capacities fit one rule: nothing changes while the need fits (6 stays 6), otherwise
// the new capacity is needed + needed / 2 in whole numbers. So 4 gives 4 + 2 = 6, 7 gives 7 + 3 =
// 10 and 11 gives 11 + 5 = 16.
TEST(ModuleVector, GrowthRule) {
  struct Row {
    uint64_t from, needed, capacity;
  } rows[] = {{0, 1, 1}, {0, 4, 6}, {6, 7, 10}, {6, 6, 6}, {10, 11, 16}};
  for (const Row& r : rows) EXPECT_EQ(fbx::grown_capacity(r.from, r.needed), r.capacity) << r.from << " " << r.needed;

  Vector<uint32_t> v;
  // Seven single appends go through capacities 1, 3, 6 and 10, since each growth starts from the
  // size needed at that moment. The returned pointer is written at once, because the next append
  // may move the elements.
  for (uint32_t i = 0; i < 7; ++i) *fbx::vector_append(v) = i;
  EXPECT_EQ(v.size, 7u);
  EXPECT_EQ(v.capacity, 10u);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(v[i], i);
  fbx::vector_free(v);
}

// A flattened mesh points into itself (vertices is the address of its own vertex_storage) and owns
// a map, so copying its bytes to a larger block would not do. The test grows the vector while such
// meshes are in it and checks that each one was properly moved.
TEST(ModuleVector, MeshesMoveWithTheirMapsAndVertices) {
  Vector<fbx::Mesh> meshes;
  for (int i = 0; i < 5; ++i) {  // capacities 1, 3, 6: two moves
    fbx::Mesh* m = fbx::vector_append(meshes);
    ASSERT_NE(m, nullptr);
    m->control_points[i] = uint32_t(10 * i);
    *fbx::vector_append(m->indices_storage) = uint32_t(i);
    // Flattening inside the loop sets the self-pointer before the next append can move the mesh.
    // Mesh 0 is moved twice, by the second and the fourth append; flattening after the loop would
    // set fresh pointers and prove nothing about moves.
    fbx::flatten_mesh(*m);
  }
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    fbx::Mesh& m = meshes[uint64_t(i)];
    EXPECT_EQ(m.control_points.size(), 1u);
    EXPECT_EQ(m.control_points.at(i), uint32_t(10 * i));
    EXPECT_EQ(m.indices_storage[0], uint32_t(i));
    EXPECT_EQ(m.vertices, &m.vertex_storage);  // not the old storage's
    // The test never sets the rotation, so this 1 comes from the mesh's defaults: vector_append
    // must construct its elements, not just zero them.
    EXPECT_EQ(m.transform.rotation.v[3], 1.0f);
  }
  // The elements are taken down by hand before their block is freed: release_mesh for the buffers,
  // then the destructor for members such as the map. After vector_free there would be no object
  // left to destroy.
  for (fbx::Mesh& m : meshes) {
    fbx::release_mesh(m);
    m.~Mesh();
  }
  fbx::vector_free(meshes);
}

// The size counts the closing zero, so nine characters give 10 and ten give 11. The capacities are
// those of growing one byte at a time (1, 3, 6, 10, 16): ten bytes just fit in 10, the eleventh
// forces 16. A single step from empty to ten would have given 15.
TEST(ModuleText, FormattedSizesFollowTheGrowthRule) {
  fbx::Formatted_Text nine = fbx::format_text("%s", "123456789");
  ASSERT_TRUE(nine.ok);
  EXPECT_EQ(nine.size, 10u);
  EXPECT_EQ(nine.capacity, 10u);
  EXPECT_STREQ(nine.data, "123456789");
  fbx::Formatted_Text ten = fbx::format_text("%d%s", 12345, "67890");
  ASSERT_TRUE(ten.ok);
  EXPECT_EQ(ten.size, 11u);
  EXPECT_EQ(ten.capacity, 16u);
  EXPECT_STREQ(ten.data, "1234567890");
  // The caller owns the text and returns it with std::free, not delete.
  std::free(nine.data);
  std::free(ten.data);
}

// The strings are copies, so an entry stays valid whatever happens to the callback's pointers
// after it returns.
struct Logged {
  int32_t level;
  std::string file, procedure, text;
  int32_t line;
};
std::vector<Logged> g_logged;

// The user pointer is only checked for arriving unchanged; the entry goes to g_logged directly.
void record(void* user, int32_t level, const FBX_Log_Location* at, const char* text) {
  EXPECT_EQ(user, &g_logged);
  g_logged.push_back({level, at->file, at->procedure, text, at->line});
}

TEST(ModuleText, MessagesCarryTheModulesLocation) {
  const FBX_Log_Callbacks callbacks{record};
  // The list is global and outlives a test, so a repeated run in the same process would otherwise
  // start with old entries.
  g_logged.clear();
  // This must stay directly above the FBX_LOG line, as the expected number is this line plus one;
  // even a comment between them breaks the test. The Log_Target there is in parentheses because
  // the preprocessor would split the macro's arguments at the comma inside the braces.
  const int line = __LINE__ + 1;
  FBX_LOG((fbx::Log_Target{&callbacks, &g_logged}), FBX_LOG_WARNING, "Mesh \"%s\" contains %d bad polygon(s)", "Box", 3);
  ASSERT_EQ(g_logged.size(), 1u);
  EXPECT_EQ(g_logged[0].level, FBX_LOG_WARNING);
  EXPECT_EQ(g_logged[0].text, "Mesh \"Box\" contains 3 bad polygon(s)");
  // Only part of the path is compared, since what comes before it depends on how the compiler was
  // given the file.
  EXPECT_NE(g_logged[0].file.find("tests/context/module_test.cpp"), std::string::npos) << g_logged[0].file;
  // TestBody is the method GoogleTest generates around the body of a TEST, so it is the enclosing
  // function's name here.
  EXPECT_EQ(g_logged[0].procedure, "TestBody");
  EXPECT_EQ(g_logged[0].line, line);
}

// Repeats get " (n)" appended, counting from 1. A name from the file that already ends in a
// parenthesised part has its last pair turned into brackets, so "Wheel (1)" becomes "Wheel [1]"
// and leaves "Wheel (1)" free for the second "Wheel". Without an opening parenthesis the name
// stays as it is.
TEST(ModuleNames, UniquePerKind) {
  struct Case {
    const char* name;
    fbx::Name_Kind kind;
    std::vector<const char*> in;
    std::vector<std::string> out;
  } cases[] = {
      {"repeats", fbx::Name_Kind::Mesh, {"Rock", "Rock", "Rock"}, {"Rock", "Rock (1)", "Rock (2)"}},
      {"file names that look generated", fbx::Name_Kind::Mesh, {"Wheel (1)", "Wheel", "Wheel"},
       {"Wheel [1]", "Wheel", "Wheel (1)"}},
      {"empty and absent", fbx::Name_Kind::Light, {"", nullptr}, {"Unnamed", "Unnamed (1)"}},
      {"the last parenthesis", fbx::Name_Kind::Camera, {"a (b) (c)", "no open)"}, {"a (b) [c]", "no open)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh tables for each case, or names counted in an earlier one would change the suffixes.
    fbx::Name_Tables names;
    for (size_t i = 0; i < c.in.size(); ++i) EXPECT_EQ(names.make_unique_name(c.kind, c.in[i]), c.out[i]) << i;
  }
  fbx::Name_Tables names;
  EXPECT_EQ(names.make_unique_name(fbx::Name_Kind::Mesh, "Rock"), "Rock");
  // The same tables have already given out "Rock" for a mesh; a light still gets it without a
  // suffix because each kind is counted apart.
  EXPECT_EQ(names.make_unique_name(fbx::Name_Kind::Light, "Rock"), "Rock");
}

TEST(ModuleVectors, Operations) {
  // The length is taken from x, y and z alone: sqrt(9 + 16) = 5 gives 0.6 and 0.8. The 9 in the
  // fourth place is ignored and comes back as 0.
  const Vector4 n3 = fbx::normalize3({{3, 0, 4, 9}});
  EXPECT_FLOAT_EQ(n3.v[0], 0.6f);
  EXPECT_FLOAT_EQ(n3.v[1], 0);
  EXPECT_FLOAT_EQ(n3.v[2], 0.8f);
  EXPECT_FLOAT_EQ(n3.v[3], 0);
  // A zero vector must come back as zeros; dividing by its length would give NaN, which fails
  // EXPECT_EQ.
  const Vector4 zero = fbx::normalize4({{0, 0, 0, 0}});
  for (float x : zero.v) EXPECT_EQ(x, 0);
  const Vector4 n4 = fbx::normalize4({{1, 1, 1, 1}});
  for (float x : n4.v) EXPECT_FLOAT_EQ(x, 0.5f);
  const Vector4 c = fbx::cross3({{1, 0, 0, 7}}, {{0, 1, 0, 7}});
  EXPECT_EQ(c.v[2], 1);
  EXPECT_EQ(c.v[3], 0);
  // 4 + 10 + 18 = 32; the fourth components would add 10000 if they were counted.
  EXPECT_EQ(fbx::dot3({{1, 2, 3, 100}}, {{4, 5, 6, 100}}), 32);
}

// A scene with one of everything, built as the readers build it.
FBX_Scene* small_scene() {
  // Everything is appended to the storage vectors first and flattened once at the end, because the
  // views point into that storage and a later append could move it. The pointers kept on the way,
  // such as model and mesh, stay valid because their own vectors are not appended to again.
  auto* scene = new FBX_Scene{};
  fbx::Animation* take = fbx::vector_append(scene->animations_storage);
  fbx::set_string(take->name_storage, "Take 001", 8);
  fbx::Model* model = fbx::vector_append(scene->models_storage);
  // This flag makes flattening point model.skeleton at skeleton_storage; without it the pointer
  // stays null even if the storage has bones.
  model->has_skeleton = 1;
  fbx::Bone* bone = fbx::vector_append(model->skeleton_storage.bones_storage);
  fbx::set_string(bone->name_storage, "hip", 3);
  fbx::Keyframe_Animation* bone_track = fbx::vector_append(model->skeleton_storage.animations_storage);
  fbx::vector_append(bone_track->frames_storage);
  fbx::Mesh* mesh = fbx::vector_append(model->meshes_storage);
  fbx::set_string(mesh->name_storage, "Box", 3);
  for (uint32_t i : {0u, 1u, 2u}) *fbx::vector_append(mesh->indices_storage) = i;
  for (int i = 0; i < 3; ++i) fbx::vector_append(mesh->vertex_storage.positions_storage);
  fbx::vector_append(mesh->vertex_storage.uvs_storage[1]);
  fbx::Vertex_Animation* baked = fbx::vector_append(mesh->vertex_animation_storage);
  fbx::Vertices* frame = fbx::vector_append(baked->frames_storage);
  fbx::vector_append(frame->normals_storage);
  fbx::vector_append(fbx::vector_append(mesh->keyframe_storage)->frames_storage);
  mesh->control_points[0] = 0;
  fbx::Camera* camera = fbx::vector_append(scene->cameras_storage);
  fbx::set_string(camera->name_storage, "", 0);
  for (int i = 0; i < 2; ++i) fbx::vector_append(fbx::vector_append(camera->animations_storage)->frames_storage);
  fbx::Light* light = fbx::vector_append(scene->lights_storage);
  fbx::set_string(light->name_storage, "Sun", 3);
  fbx::vector_append(light->animations_storage);
  return fbx::flatten_scene(scene);
}

TEST(ModuleScene, FlattenedViewsMirrorTheirStorageAndFreeingLeavesNothing) {
  FBX_Scene* scene = small_scene();
  ASSERT_EQ(scene->animations.count, 1);
  EXPECT_EQ(std::string(scene->animations.data[0].name.data, size_t(scene->animations.data[0].name.count)), "Take 001");
  ASSERT_EQ(scene->models.count, 1);
  const fbx::Model& model = scene->models.data[0];
  ASSERT_EQ(model.skeleton, &model.skeleton_storage);
  EXPECT_EQ(model.skeleton->bones.count, 1);
  EXPECT_EQ(model.skeleton->bones.data[0].name.count, 3);
  EXPECT_EQ(model.skeleton->animations.data[0].frames.count, 1);
  ASSERT_EQ(model.meshes.count, 1);
  const fbx::Mesh& mesh = model.meshes.data[0];
  EXPECT_EQ(mesh.name.count, 3);
  EXPECT_EQ(mesh.alt_name.count, 0);
  EXPECT_EQ(mesh.indices.count, 3);
  // The view shares the storage's buffer instead of copying it, so there is one buffer to free.
  EXPECT_EQ(mesh.indices.data, mesh.indices_storage.data);
  ASSERT_EQ(mesh.vertices, &mesh.vertex_storage);
  EXPECT_EQ(mesh.vertices->positions.count, 3);
  EXPECT_EQ(mesh.vertices->uvs[0].count, 0);
  EXPECT_EQ(mesh.vertices->uvs[1].count, 1);
  EXPECT_EQ(mesh.vertex_animations.data[0].frames.data[0].normals.count, 1);
  EXPECT_EQ(mesh.keyframe_animations.data[0].frames.count, 1);
  ASSERT_EQ(scene->cameras.count, 1);
  EXPECT_EQ(scene->cameras.data[0].name.count, 0);
  EXPECT_EQ(scene->cameras.data[0].animations.count, 2);
  EXPECT_EQ(scene->lights.data[0].name.count, 3);
  EXPECT_EQ(scene->lights.data[0].animations.count, 1);
  fbx_scene_free(scene);  // LSan reports anything left
  fbx_scene_free(nullptr);
}

TEST(ModuleScene, MeshCopiesAreDeepWithTheirOwnCapacities) {
  fbx::Mesh source;
  fbx::set_string(source.name_storage, "Wheel", 5);
  // Room for 20 is reserved so that a copied capacity would show: seven elements under the growth
  // rule end at 10.
  ASSERT_TRUE(fbx::vector_reserve(source.indices_storage, 20));
  for (uint32_t i = 0; i < 7; ++i) *fbx::vector_append(source.indices_storage) = i;
  for (int i = 0; i < 2; ++i) fbx::vector_append(source.vertex_storage.positions_storage)->v[0] = float(i);
  fbx::Keyframe_Animation* track = fbx::vector_append(source.keyframe_storage);
  track->id = 3;
  fbx::vector_append(track->frames_storage)->translation.v[1] = 5;
  fbx::Vertices* baked = fbx::vector_append(fbx::vector_append(source.vertex_animation_storage)->frames_storage);
  fbx::vector_append(baked->colors_storage)->v[2] = 0.5f;
  source.control_points[4] = 1;
  source.skinned = 1;
  source.transform.translation.v[0] = 9;
  fbx::flatten_mesh(source);

  fbx::Mesh copy;
  // The copy is not flattened by the test, yet its views are read below, so copy_mesh has to set
  // them itself.
  ASSERT_TRUE(fbx::copy_mesh(source, &copy));
  EXPECT_EQ(std::string(copy.name.data, size_t(copy.name.count)), "Wheel");
  EXPECT_NE(copy.name.data, source.name.data);
  EXPECT_EQ(copy.alt_name_storage.size, 1u);  // the zero alone
  EXPECT_EQ(copy.alt_name.count, 0);
  ASSERT_EQ(copy.indices.count, 7);
  EXPECT_EQ(copy.indices_storage.capacity, 10u);  // the rule's, not the source's 20
  EXPECT_EQ(copy.indices.data[6], 6u);
  EXPECT_EQ(copy.vertices, &copy.vertex_storage);
  EXPECT_EQ(copy.vertices->positions.data[1].v[0], 1.0f);
  ASSERT_EQ(copy.keyframe_animations.count, 1);
  EXPECT_EQ(copy.keyframe_animations.data[0].id, 3u);
  EXPECT_EQ(copy.keyframe_animations.data[0].frames.data[0].translation.v[1], 5.0f);
  EXPECT_NE(copy.keyframe_animations.data[0].frames.data, track->frames_storage.data);
  EXPECT_EQ(copy.vertex_animations.data[0].frames.data[0].colors.data[0].v[2], 0.5f);
  // The source has one control point entry; the map is deliberately the part that does not come
  // across.
  EXPECT_TRUE(copy.control_points.empty());
  EXPECT_EQ(copy.skinned, 1u);
  EXPECT_EQ(copy.transform.translation.v[0], 9.0f);
  // Both are released on their own, so a buffer shared by the two would be freed twice. The checks
  // that read source or track have to come before this.
  fbx::release_mesh(source);
  fbx::release_mesh(copy);  // LSan reports anything either kept
}

TEST(ModuleScene, WithoutSkeletonThePointerStaysNull) {
  auto* scene = new FBX_Scene{};
  fbx::vector_append(scene->models_storage);
  fbx::flatten_scene(scene);
  ASSERT_EQ(scene->models.count, 1);
  EXPECT_EQ(scene->models.data[0].skeleton, nullptr);
  EXPECT_EQ(scene->models.data[0].meshes.count, 0);
  fbx_scene_free(scene);
}

}  // namespace
