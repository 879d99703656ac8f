// The assimp back end on real files: the FBX models Debian ships with
// libassimp, each read by content through an asset request, compared in
// structure and counts with what libassimp itself reads; and an ASCII file
// of known content written by the assimp tool.
#include <gtest/gtest.h>

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <sched.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "caller.h"
#include "context/module.h"
#include "qam/fake_mount.h"
#include "qam/format_fbx.h"
#include "qam/qam.h"
#include "qts/context.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path MODELS = "/usr/share/assimp/models/FBX";

// A file that cannot be opened gives an empty string, which callers can test for.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What libassimp itself finds in a file.
struct Reference {
  size_t triangles = 0;  // over node instances
  size_t instances = 0;
  size_t bones = 0;  // over the meshes nodes carry, each mesh once
  // Holds the mesh indices already met, so the bones of a mesh under several nodes are added once.
  std::set<unsigned> used;
  unsigned takes = 0, cameras = 0, lights = 0, supported_lights = 0;
  double unit = 1;
};

// Walks the node tree and counts a mesh again for each node that carries it. A mesh of 2 triangles
// and 4 bones under two nodes adds 4 triangles, 2 instances and 4 bones. Meshes without triangles
// add nothing.
void count_instances(const aiScene* s, const aiNode* n, Reference& r) {
  for (unsigned i = 0; i < n->mNumMeshes; ++i) {
    size_t t = 0;
    for (unsigned f = 0; f < s->mMeshes[n->mMeshes[i]]->mNumFaces; ++f) t += s->mMeshes[n->mMeshes[i]]->mFaces[f].mNumIndices == 3;
    r.triangles += t;
    r.instances += t > 0;
    if (t > 0 && r.used.insert(n->mMeshes[i]).second) r.bones += s->mMeshes[n->mMeshes[i]]->mNumBones;
  }
  for (unsigned i = 0; i < n->mNumChildren; ++i) count_instances(s, n->mChildren[i], r);
}

Reference reference(const std::string& bytes) {
  Reference r;
  // Sorting by primitive type puts points and lines in meshes of their own, which count_instances
  // then leaves out because they have no face of three indices.
  const aiScene* s = aiImportFileFromMemory(bytes.data(), unsigned(bytes.size()),
                                            aiProcess_Triangulate | aiProcess_SortByPType, "fbx");
  // An ASSERT macro cannot be used in a function that returns a value, so the null scene is
  // reported here and handled by the early return.
  EXPECT_NE(s, nullptr) << aiGetErrorString();
  if (!s) return r;
  count_instances(s, s->mRootNode, r);
  r.takes = s->mNumAnimations;
  r.cameras = s->mNumCameras;
  r.lights = s->mNumLights;
  // Area lights are left out, because the imported scene is expected to lack them.
  for (unsigned i = 0; i < s->mNumLights; ++i) r.supported_lights += s->mLights[i]->mType != aiLightSource_AREA;
  double unit = 1;
  // Get fails if the stored type differs from the one asked for, so the factor is tried as double
  // and then as float. With neither present it stays 1.
  if (s->mMetaData && !s->mMetaData->Get("UnitScaleFactor", unit)) {
    float f = 1;
    if (s->mMetaData->Get("UnitScaleFactor", f)) unit = double(f);
  }
  r.unit = unit;
  aiReleaseImport(s);
  return r;
}

// Structure of an imported scene against the reference; a summary line.
std::string check(const fbx::Scene* scene, const Reference& r, uint64_t mask) {
  EXPECT_EQ(scene->models.count, 1);
  const fbx::Model& model = scene->models.data[0];
  size_t triangles = 0;
  // A model without bones may have no skeleton at all, which counts as zero.
  int64_t bones = model.skeleton ? model.skeleton->bones.count : 0;
  for (const fbx::Mesh& m : model.meshes_storage) {
    triangles += size_t(m.indices.count) / 3;
    const fbx::Vertices& v = *m.vertices;
    // Every index must point into the mesh's own vertices.
    for (int64_t i = 0; i < m.indices.count; ++i) EXPECT_LT(int64_t(m.indices.data[i]), v.positions.count);
    EXPECT_EQ(v.normals.count, mask & 4 ? v.positions.count : 0);
    if (!m.skinned) continue;
    for (int64_t i = 0; i < v.bone_weights.count; ++i) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) {
        sum += v.bone_weights.data[i].w[k];
        // The lower limit of 1 lets index 0 pass in a model without bones.
        EXPECT_LT(int64_t(v.bone_indices.data[i].i[k]), std::max<int64_t>(bones, 1));
      }
      // A vertex that no bone moves has a sum of 0 and is accepted; any other must have weights
      // that add up to 1.
      if (sum > 0) {
        EXPECT_NEAR(sum, 1.0, 1e-6) << m.name.data << " vertex " << i;
      }
    }
  }
  EXPECT_EQ(size_t(model.meshes.count), r.instances);
  EXPECT_EQ(size_t(bones), r.bones);
  EXPECT_EQ(triangles, r.triangles);
  EXPECT_EQ(uint64_t(scene->animations.count), r.takes);
  EXPECT_EQ(uint64_t(scene->cameras.count), mask & 0x200 ? r.cameras : 0u);
  // Any one of the three bits in 0x1C0 asks for lights. The mask 0x627 has none of them but has
  // 0x200, so it expects cameras and no lights.
  EXPECT_EQ(uint64_t(scene->lights.count), mask & 0x1C0 ? r.supported_lights : 0u);
  if (model.skeleton && scene->animations.count > 0) {
    // The skeleton's track is one flat array with an entry for every bone in every frame: 31
    // frames of 20 bones make 620.
    EXPECT_EQ(uint64_t(model.skeleton->animations.data[0].frames.count),
              uint64_t(scene->animations.data[0].frame_count) * uint64_t(bones));
  }
  std::string takes;
  for (const fbx::Animation& a : scene->animations_storage)
    takes += " (" + std::to_string(a.frame_count) + " frames @ " + std::to_string(a.frame_rate) + " fps)";
  return "meshes " + std::to_string(model.meshes.count) + ", triangles " + std::to_string(triangles) + ", bones " +
         std::to_string(bones) + ", takes " + std::to_string(scene->animations.count) + ", cameras " +
         std::to_string(scene->cameras.count) + ", lights " + std::to_string(scene->lights.count) + takes;
}

// Spins and yields with no time limit, so a condition that never comes true hangs the test.
template <typename F>
void wait_until(F condition) {
  while (!condition()) sched_yield();
}

class Assimp_Files : public ::testing::Test {
 protected:
  // The worker threads are shared by the whole suite, while the mount and the asset context are
  // made anew for each test.
  static void SetUpTestSuite() { ASSERT_TRUE(qts::resize(2)); }
  static void TearDownTestSuite() { qts::fini(); }
  void SetUp() override {
    // The mount gets the address of `store`, so the store must live until the unmount in TearDown.
    qio::Mount_Request request{{}, static_cast<void*>(&store)};
    mount = qio::mount(&qctx, "fake", {qio::Mount_Flag::READ}, &fake::kind, request);
    ASSERT_NE(mount, nullptr);
    ASSERT_TRUE(qam::init(&ctx, &qts::g_ctx, &qctx));
  }
  void TearDown() override {
    // The order matters: the asset context ends first, then the workers run dry, and only then is
    // the mount they may be reading from removed.
    qam::fini(&ctx);
    wait_until([] {
      qts::g_ctx.mutex.lock();
      // An empty queue is not enough, since a worker may still be busy with a job it has already
      // taken. Both are read under the one mutex.
      bool idle = qts::g_ctx.queue.empty();
      for (qts::Worker_Thread* w : qts::g_ctx.threads) idle = idle && w->idle.load();
      qts::g_ctx.mutex.unlock();
      return idle;
    });
    qio::unmount(&qctx, mount);
  }

  qio::Context qctx;
  fake::Store store;
  qam::Context ctx;
  qio::Mount* mount = nullptr;
};

TEST_F(Assimp_Files, ShippedModelsImportWithTheirStructure) {
  const char* files[] = {"box.fbx", "spider.fbx", "huesitos.fbx", "animation_with_skeleton.fbx",
                         "global_settings.fbx"};
  std::ofstream summary(test_support::output_dir() / "assimp_models.txt");
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const std::string bytes = file_text(MODELS / name);
    ASSERT_FALSE(bytes.empty()) << "assimp-testmodels is not installed";
    const Reference r = reference(bytes);
    store.put(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    // Each file is read with two masks, 0x627 without lights and 0x7FF with all eleven low bits
    // set, so the same reference also checks what a mask leaves out.
    for (uint64_t mask : {uint64_t(0x627), uint64_t(0x7FF)}) {
      SCOPED_TRACE(mask);
      qam::Resource* res = qam::read_file(&ctx, std::string("fake://") + name, "", mask);
      ASSERT_NE(res, nullptr);
      // The object may be used only once the request has completed, and only until dispose below.
      ASSERT_EQ(qam::resource_wait(res), qam::Status::COMPLETED);
      // The bridge compared both sides' layouts before the import: the
      // object is the module's scene record.
      const auto* scene = static_cast<const fbx::Scene*>(qam::resource_object(res));
      summary << name << " mask " << std::hex << mask << std::dec << ": " << check(scene, r, mask) << "\n";
      qam::dispose(&ctx, res);
    }
  }
}

TEST_F(Assimp_Files, UnitScaleIsTheFilesFactorInMetres) {
  for (const char* name : {"box.fbx", "global_settings.fbx"}) {
    SCOPED_TRACE(name);
    Caller caller{file_text(MODELS / name)};
    const Reference r = reference(caller.bytes);
    // The scene is made by hand because the test calls rd directly, in order to look into the
    // context afterwards. The inner block ends the context before the scene is released.
    FBX_Scene* scene = new FBX_Scene{};
    {
      fbx::Context c(&Caller::LOG, &caller, &Caller::STREAM, &caller);
      ASSERT_TRUE(fbx::rd(c, 0x627, scene));
      // The file's factor is in centimetres per unit, so a factor of 1 gives 0.01 metres.
      EXPECT_FLOAT_EQ(c.unit_scale, float(r.unit / 100));
      EXPECT_EQ(c.scene->GetAxisSystem(), fbx::sdk::Z_UP_RIGHT_HANDED);
    }
    fbx::release_scene(scene);
  }
}

TEST_F(Assimp_Files, NonFbxBytesFailWithTheImportersStatus) {
  Caller text{"solid nothing\nendsolid\n"};
  EXPECT_EQ(text.import(0x627), nullptr);
  ASSERT_EQ(text.messages.size(), 1u);
  EXPECT_EQ(text.messages[0].second, "Failed to initialize FBX importer: Unexpected file format");
  // The first 200 bytes are enough for the file to be recognised, so this one fails in the second
  // step, the import itself.
  Caller cut{file_text(MODELS / "box.fbx").substr(0, 200)};
  EXPECT_EQ(cut.import(0x627), nullptr);
  ASSERT_EQ(cut.messages.size(), 1u);
  // Searching backwards from position 0 can match only at the start. What follows the prefix is
  // the importer's own text and is not compared.
  EXPECT_EQ(cut.messages[0].second.rfind("Failed to import FBX: ", 0), 0u);
  EXPECT_EQ(cut.writes, 0);
}

TEST_F(Assimp_Files, AnAsciiFileOfKnownContent) {
  const fs::path dir = test_support::output_dir() / "ascii";
  fs::create_directories(dir);
  // A unit square cut along its diagonal into objects A and B. The temporary stream closes at the
  // end of the statement, so the file is complete before the tool reads it.
  std::ofstream(dir / "two.obj") << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\no A\nf 1 2 3\no B\nf 1 3 4\n";
  // Without this a file left by an earlier run could stand in for a failed export.
  fs::remove(dir / "two.fbx");
  const std::string command =
      "assimp export '" + (dir / "two.obj").string() + "' '" + (dir / "two.fbx").string() + "' -ffbxa >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "assimp-utils is not installed";
  Caller caller{file_text(dir / "two.fbx")};
  FBX_Scene* scene = caller.import(0x627);
  ASSERT_NE(scene, nullptr);
  const fbx::Model& model = scene->models.data[0];
  ASSERT_EQ(model.meshes.count, 2);
  EXPECT_EQ(model.meshes.data[0].indices.count, 3);
  EXPECT_EQ(model.meshes.data[1].indices.count, 3);
  EXPECT_EQ(std::string(model.meshes.data[1].name.data, size_t(model.meshes.data[1].name.count)), "B");
  const fbx::Transform& t = model.meshes.data[1].transform;
  // The file is Y up in centimetres: a quarter turn about x brings it to Z
  // up, and the unit scale 0.01 reaches the instance through its transform.
  EXPECT_NEAR(t.rotation.v[0], 0.70710677f, 1e-6);
  // A quarter turn is stored with half its angle: the sine and the cosine of 45 degrees are both
  // 0.7071.
  EXPECT_NEAR(t.rotation.v[3], 0.70710677f, 1e-6);
  EXPECT_NEAR(t.scale.v[1], 0.01f, 1e-7);
  // B uses three of the file's four points, and its mesh holds just those.
  EXPECT_EQ(model.meshes.data[1].vertices->positions.count, 3);
  fbx_scene_free(scene);
}

}  // namespace
