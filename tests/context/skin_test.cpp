// Skinning through the scripted back end: influence reduction and
// normalisation, skeletons shared by several skins, skinning types and
// link modes, and the skeleton's tracks.
#include "reader_fixture.h"

namespace {

class Skinning : public Reader {};

// A triangle on node "Body"; joints J0 → J1 → J2 (skeleton attributes) under the root.
struct Rig {
  fake_sdk::Fake_Mesh* mesh;
  fake_sdk::Fake_Node* joints[3];
};

// Without joints_from a new chain is built. With it, the new mesh uses an existing chain:
// joints_from must be the J0 of an earlier rig, and J1 and J2 are found by following first
// children.
Rig add_rig(fake_sdk::World& world, const char* body, fake_sdk::Fake_Node* joints_from = nullptr) {
  Rig rig;
  fake_sdk::Fake_Node* node = world.node(world.root, body);
  rig.mesh = world.mesh(node);
  rig.mesh->points = {v4(0, 0, 0), v4(1, 0, 0), v4(0, 1, 0)};
  rig.mesh->polygons = {{0, 1, 2}};
  if (joints_from) {
    rig.joints[0] = joints_from;
    rig.joints[1] = joints_from->children[0];
    rig.joints[2] = rig.joints[1]->children[0];
    return rig;
  }
  fake_sdk::Fake_Node* parent = world.node(world.root, "Hips");
  world.attach(parent, std::make_unique<fake_sdk::Fake_Attribute>(fbx::sdk::eNull));
  for (int i = 0; i < 3; ++i) {
    // parent moves down with each round, which makes a chain, not three siblings: J0 under Hips,
    // J1 under J0, J2 under J1.
    parent = rig.joints[i] = world.node(parent, "J" + std::to_string(i));
    world.attach(parent, std::make_unique<fake_sdk::Fake_Attribute>(fbx::sdk::eSkeleton));
  }
  return rig;
}

TEST_F(Skinning, SixInfluencesAreReducedToFourAndNormalised) {
  Rig rig = add_rig(world, "Body");
  auto* skin = world.deformer<fake_sdk::Fake_Skin>(rig.mesh);
  const double weights[6] = {0.1, 0.3, 0.05, 0.2, 0.05, 0.3};
  // Six clusters share three joints, two each. Point 0 gets the six listed weights; point 1 gets
  // only 0 and -1, to show that such weights are dropped.
  for (int b = 0; b < 6; ++b) skin->add(rig.joints[b % 3], {0, 1}, {weights[b], b == 0 ? 0.0 : -1.0});
  ASSERT_NE(import(0x1), nullptr);
  EXPECT_EQ(count(FBX_LOG_WARNING,
                  "Too many skinning influences (6) per bone in mesh \"Body\". Continuing but influences have been "
                  "reduced to a maximum of 4 vertices per bone."),
            1);
  EXPECT_EQ(count(FBX_LOG_INFO, "Reading skinning data for mesh \"Body\"."), 1);
  const fbx::Vertices& v = *mesh(0).vertices;
  ASSERT_EQ(v.bone_weights.count, 3);
  // The two 0.05 weights, from clusters 2 and 4, are dropped, and the rest stay in cluster order.
  // They sum to 0.9, so 0.1 becomes 0.111 and 0.3 becomes 0.333.
  const float kept[4] = {0.1f, 0.3f, 0.2f, 0.3f};
  const uint32_t bones[4] = {0, 1, 3, 5};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(v.bone_weights.data[0].w[i], kept[i] / 0.9f, 1e-6) << i;
    EXPECT_EQ(v.bone_indices.data[0].i[i], bones[i]) << i;
  }
  // Weights of zero or below are never stored.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v.bone_weights.data[1].w[i], 0.0f);
  EXPECT_EQ(mesh(0).skinned, 1u);
  ASSERT_NE(model().skeleton, nullptr);
  // Bones are made per cluster, not per joint: three joints give six, including the two whose
  // influence on point 0 was dropped.
  EXPECT_EQ(model().skeleton->bones.count, 6);
}

// Both skins use the same J0 and J1, yet each gets its own run of bones: 0 and 1 for the first, 2
// and 3 for the second. Parents are indices into the whole list, so the second J1 has parent 2,
// not 0, and the repeated names get a suffix.
TEST_F(Skinning, TwoSkinsOnOneJointSetGiveTwoBoneRunsWithTheirOwnParents) {
  Rig first = add_rig(world, "A");
  Rig second = add_rig(world, "B", first.joints[0]);
  for (Rig* rig : {&first, &second}) {
    auto* skin = world.deformer<fake_sdk::Fake_Skin>(rig->mesh);
    skin->add(rig->joints[0], {0}, {1});
    skin->add(rig->joints[1], {1}, {1});
  }
  ASSERT_NE(import(0x1), nullptr);
  const fbx::Skeleton& s = *model().skeleton;
  ASSERT_EQ(s.bones.count, 4);
  const char* names[4] = {"J0", "J1", "J0 (1)", "J1 (1)"};
  const int32_t parents[4] = {-1, 0, -1, 2};  // J0's parent Hips is a null: the search ends there
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(std::string(s.bones.data[i].name.data, size_t(s.bones.data[i].name.count)), names[i]);
    EXPECT_EQ(s.bones.data[i].parent, parents[i]) << i;
  }
  EXPECT_EQ(mesh(1).vertices->bone_indices.data[1].i[0], 3u);  // the second run starts after the first
}

TEST_F(Skinning, ASkinWithoutClustersStillMakesTheSkeleton) {
  Rig rig = add_rig(world, "Body");
  world.deformer<fake_sdk::Fake_Skin>(rig.mesh);
  ASSERT_NE(import(0x1), nullptr);
  ASSERT_NE(model().skeleton, nullptr);
  EXPECT_EQ(model().skeleton->bones.count, 0);
  EXPECT_EQ(mesh(0).skinned, 1u);
  ASSERT_EQ(mesh(0).vertices->bone_weights.count, 3);
  // Vertices without influences still have entries, with weights of plain 0; normalising by their
  // sum of 0 would give NaN and fail here.
  EXPECT_EQ(mesh(0).vertices->bone_weights.data[2].w[0], 0.0f);
}

TEST_F(Skinning, SkinningTypesAndLinkModes) {
  struct Case {
    int type;
    int link_mode;
    bool null_link;
    int32_t level;  // −1: nothing logged about the skin
    const char* message;
  } cases[] = {
      {fbx::sdk::eRigid, fbx::sdk::eNormalize, false, -1, nullptr},
      {fbx::sdk::eLinear, fbx::sdk::eTotalOne, false, -1, nullptr},
      {fbx::sdk::eBlend, fbx::sdk::eNormalize, false, FBX_LOG_WARNING,
       "Unsupported: Blend skinning in mesh \"Body\". Continuing but treating as Linear skinning."},
      {fbx::sdk::eDualQuaternion, fbx::sdk::eNormalize, false, FBX_LOG_ERROR,
       "Unsupported: Dual Quaternion skinning in mesh \"Body\"."},
      {fbx::sdk::eLinear, fbx::sdk::eNormalize, true, FBX_LOG_ERROR, "No node is linked to cluster \"cluster\""},
      {fbx::sdk::eLinear, fbx::sdk::eAdditive, false, FBX_LOG_ERROR, "Unsupported link mode for joint \"J0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message ? c.message : "silent");
    // The world lasts for the whole test, so the nodes of the previous case are taken off the
    // root; otherwise the import would meet several meshes named "Body".
    world.root->children.clear();
    Rig rig = add_rig(world, "Body");
    auto* skin = world.deformer<fake_sdk::Fake_Skin>(rig.mesh);
    skin->type = c.type;
    skin->add(c.null_link ? nullptr : rig.joints[0], {0, 1, 2}, {1, 1, 1}).link_mode = c.link_mode;
    // An error means the import returns null, while a warning lets it go on.
    const bool fails = c.level == FBX_LOG_ERROR;
    EXPECT_EQ(import(0x1) == nullptr, fails);
    if (c.message) {
      EXPECT_EQ(count(c.level, c.message), 1);
    }
    // After a failed import there is no scene, so mesh(0) may only be read on success.
    if (!fails) {
      EXPECT_EQ(mesh(0).vertices->bone_weights.data[1].w[0], 1.0f);
      int warnings = 0;
      for (const auto& m : caller.messages) warnings += m.first == FBX_LOG_WARNING;
      // Counts all warnings, whatever their text, so an unexpected extra one fails the case too.
      EXPECT_EQ(warnings, c.level == FBX_LOG_WARNING ? 1 : 0);
    }
  }
}

TEST_F(Skinning, StrictFailsWithoutSkinOrSkeleton) {
  add_mesh("Plain", {v4(0, 0, 0), v4(1, 0, 0), v4(0, 1, 0)}, {{0, 1, 2}});
  // 0x801 is the mask 0x1 used below plus 0x800, and that bit alone turns a missing skin from a
  // silent result into a failed import.
  EXPECT_EQ(import(0x801), nullptr);
  EXPECT_EQ(count(FBX_LOG_ERROR, "No skinning data found for mesh \"Plain\""), 1);
  ASSERT_NE(import(0x1), nullptr);  // not strict: silent, unskinned
  EXPECT_EQ(mesh(0).skinned, 0u);
  EXPECT_EQ(mesh(0).vertices->bone_weights.count, 0);
  // Animations asked for strictly with no skeleton: fails after its message.
  world.stack("Take");
  EXPECT_EQ(import(0xC00), nullptr);
  EXPECT_EQ(count(FBX_LOG_ERROR, "Model does not contain a skeleton. Continuing but ignoring model for skinning."), 1);
}

TEST_F(Skinning, SkeletonTracksHoldEveryBoneOfEveryFrame) {
  Rig rig = add_rig(world, "Body");
  auto* skin = world.deformer<fake_sdk::Fake_Skin>(rig.mesh);
  for (int b = 0; b < 3; ++b) {
    skin->add(rig.joints[b], {b}, {1});
    // b is captured by value because the function is called during the import, after the loop
    // variable is gone.
    rig.joints[b]->animate = [b](double t) { return translation(100 * b, 30 * t, 0); };
  }
  fake_sdk::Fake_Stack* take = world.stack("Walk");
  take->curve({0, 9.0 / 30});  // frames 0 to 9: 10 frames
  take->end = 0.1;             // node tracks would clamp here; skeleton tracks do not
  fake_sdk::script.unit = 1;   // centimetres
  ASSERT_NE(import(0x401), nullptr);
  const fbx::Skeleton& s = *model().skeleton;
  ASSERT_EQ(s.animations.count, 1);
  // Ten frames of three bones lie in one flat list, frame after frame, so a transform is at frame
  // * 3 + bone: 1 * 3 + 1 = 4 and 9 * 3 + 2 = 29.
  ASSERT_EQ(s.animations.data[0].frames.count, 30);
  const fbx::Transform& t4 = s.animations.data[0].frames.data[4];  // bone 1 of frame 1
  // Bone 1 is at x = 100 and, at 1/30 s, y = 30 / 30 = 1, both in centimetres, which gives 1.0 and
  // 0.01 after scaling.
  EXPECT_NEAR(t4.translation.v[0], 1.0f, 1e-5);
  EXPECT_NEAR(t4.translation.v[1], 0.01f, 1e-5);
  const fbx::Transform& last = s.animations.data[0].frames.data[29];  // bone 2 of frame 9
  // Frame 9 is at 0.3 s, past the take's end of 0.1: 30 * 0.3 = 9 centimetres. A clamped time
  // would give 0.03.
  EXPECT_NEAR(last.translation.v[1], 0.09f, 1e-5);
  // The mesh instance's node track is clamped to the take's span.
  ASSERT_EQ(mesh(0).keyframe_animations.count, 1);
  // Clamping changes the times that are sampled, not how many: the curve's ten frames remain.
  EXPECT_EQ(mesh(0).keyframe_animations.data[0].frames.count, 10);
}

}  // namespace
