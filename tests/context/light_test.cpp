// Lights and cameras through the scripted back end: kinds filtered by the
// option bits, strict failures, film sizes, clip planes and camera tracks.
#include "reader_fixture.h"

namespace {

// Builds small graphs of light and camera nodes, imports them with chosen option masks and
// compares the flat light and camera lists and the log with what was put in. The helpers return
// raw pointers to the attached attributes, so a test can still change a value before it calls
// import. Each import replaces the results being checked, and tests that import repeatedly rely on
// message counts starting afresh.
class Lights_Cameras : public Reader {
 protected:
  fake_sdk::Fake_Light* light(const std::string& name, int type, fake_sdk::Fake_Node* parent = nullptr) {
    // The node gets a different name from its attribute, so the name checks show that the reader
    // takes the attribute's name.
    fake_sdk::Fake_Node* n = world.node(parent ? parent : world.root, name + " node");
    auto* l = world.attach(n, std::make_unique<fake_sdk::Fake_Light>());
    l->name = name;
    l->type = type;
    return l;
  }
  fake_sdk::Fake_Camera* camera(const std::string& name, fake_sdk::Fake_Node* parent = nullptr) {
    fake_sdk::Fake_Node* n = world.node(parent ? parent : world.root, name + " node");
    auto* c = world.attach(n, std::make_unique<fake_sdk::Fake_Camera>());
    c->name = name;
    return c;
  }
  // The view carries its own length, so the copy does not depend on a terminating zero.
  static std::string text(const fbx::String_View& s) { return std::string(s.data, size_t(s.count)); }
};

// Bit 6 selects spot lights, bit 7 point lights and bit 8 directional ones. An area light has no
// bit: it is skipped with a warning as soon as one of the three is set.
TEST_F(Lights_Cameras, KindsFollowTheOptionBits) {
  light("Spot", fbx::sdk::eSpot);
  light("Point", fbx::sdk::ePoint);
  light("Area", fbx::sdk::eArea);
  light("Sun", fbx::sdk::eDirectional);
  struct Case {
    uint64_t mask;
    std::vector<std::string> names;
    bool area_warning;
  } cases[] = {
      {0x800, {}, false},  // bits 6 to 8 clear: nothing read, nothing said, even strict
      {0x0C0, {"Spot", "Point"}, true},
      {0x100, {"Sun"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    ASSERT_NE(import(c.mask), nullptr);
    ASSERT_EQ(size_t(scene->lights.count), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(text(scene->lights.data[i].name), c.names[i]);
    EXPECT_EQ(count(FBX_LOG_WARNING, "Skipping unsupported light \"Area\""), c.area_warning ? 1 : 0);
    if (c.names.empty()) {
      EXPECT_TRUE(caller.messages.empty());
    } else {
      EXPECT_EQ(count(FBX_LOG_INFO, "Detected " + std::to_string(c.names.size()) + " lights"), 1);
    }
  }
}

TEST_F(Lights_Cameras, LightValuesAndPlacement) {
  fake_sdk::Fake_Light* spot = light("Spot", fbx::sdk::eSpot);
  fake_sdk::Fake_Node* node = static_cast<fake_sdk::Fake_Node*>(world.root->children[0]);
  // A turn of 90 degrees about Z is a quaternion with z and w both sin 45° = 0.7071. The position
  // stays 100 although the unit scale here would be 0.01.
  node->global = fbx::sdk::matrix_from_trs(v4(100, 0, 0, 1), v4(0, 0, 90), v4(1, 1, 1, 1));
  spot->inner = 15;
  light("Sun", fbx::sdk::eDirectional);
  fake_sdk::script.unit = 1;  // centimetres; light placement is not scaled
  ASSERT_NE(import(0x140), nullptr);
  ASSERT_EQ(scene->lights.count, 2);
  const fbx::Light& s = scene->lights.data[0];
  EXPECT_EQ(s.kind, fbx::Light_Kind::Spot);
  EXPECT_FLOAT_EQ(s.position.v[0], 100.0f);
  EXPECT_NEAR(s.rotation.v[2], 0.70710677f, 1e-6);
  EXPECT_NEAR(s.rotation.v[3], 0.70710677f, 1e-6);
  EXPECT_FLOAT_EQ(s.inner_angle, 15.0f);
  EXPECT_FLOAT_EQ(s.outer_angle, 40.0f);
  EXPECT_FLOAT_EQ(s.color[1], 0.5f);
  EXPECT_EQ(s.color[3], 0.0f);
  EXPECT_FLOAT_EQ(s.intensity, 100.0f);
  const fbx::Light& d = scene->lights.data[1];
  EXPECT_EQ(d.kind, fbx::Light_Kind::Directional);
  EXPECT_FLOAT_EQ(d.position.v[3], 1.0f);  // the identity rotation in the first slot
}

TEST_F(Lights_Cameras, StrictFailures) {
  // Both masks add the strict bit 0x800 to a request the empty world cannot meet, so this loop has
  // to run before the first light is added.
  struct Case {
    uint64_t mask;
    const char* message;
  } cases[] = {
      {0x8C0, "Scene does not contain any lights"},
      {0xA00, "Scene does not contain any cameras"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(import(c.mask), nullptr);
    EXPECT_EQ(count(FBX_LOG_ERROR, c.message), 1);
  }
  // A directional light exists but 0x8C0 asks only for spot and point, so the message changes from
  // no lights to no supported lights.
  light("Sun", fbx::sdk::eDirectional);
  EXPECT_EQ(import(0x8C0), nullptr);
  EXPECT_EQ(count(FBX_LOG_ERROR, "Scene does not contain any supported lights"), 1);
  ASSERT_NE(import(0x0C0), nullptr);  // not strict: no lights, silently
  EXPECT_EQ(scene->lights.count, 0);
}

TEST_F(Lights_Cameras, FilmSizesAndClipPlanes) {
  camera("Full");
  fake_sdk::Fake_Camera* flat = camera("Flat");
  // One zero side is enough to replace both: the height also becomes 1080 although only the width
  // was cleared.
  flat->film_w = 0;
  fake_sdk::script.unit = 1;
  ASSERT_NE(import(0x200), nullptr);
  ASSERT_EQ(scene->cameras.count, 2);
  const fbx::Camera& a = scene->cameras.data[0];
  // Film sizes come out in millimetres: 24.892 is 0.98 inches times 25.4, and 18.669 is 0.735
  // inches times 25.4.
  EXPECT_NEAR(a.film_width, 24.892f, 1e-4);
  EXPECT_NEAR(a.film_height, 18.669f, 1e-4);
  EXPECT_FLOAT_EQ(a.near_plane, 0.1f);
  EXPECT_FLOAT_EQ(a.far_plane, 10.0f);
  EXPECT_FLOAT_EQ(a.fov, 40.0f);
  EXPECT_FLOAT_EQ(a.transform.scale.v[0], 0.01f);
  const fbx::Camera& b = scene->cameras.data[1];
  EXPECT_EQ(b.film_width, 1920.0f);
  EXPECT_EQ(b.film_height, 1080.0f);
  EXPECT_EQ(count(FBX_LOG_WARNING,
                  "Camera \"Flat\" has malformed dimensions. Continuing but assuming 1920x1080 dimensions."),
            1);
  EXPECT_EQ(count(FBX_LOG_INFO, "Detected 2 cameras"), 1);
}

TEST_F(Lights_Cameras, CameraTracksHoldTransformAndFieldOfViewPerFrame) {
  fake_sdk::Fake_Camera* c = camera("Cam");
  c->fov = [](double t) { return 30 + 30 * t; };
  static_cast<fake_sdk::Fake_Node*>(world.root->children[0])->animate = [](double t) {
    return translation(0, 0, 100 * t);
  };
  // Keys at 0 and 23/30 seconds span 23 steps at 30 frames per second, and counting both ends
  // gives 24 frames.
  world.stack("Take")->curve({0, 23.0 / 30});  // 24 frames
  world.stacks[0]->end = 23.0 / 30;
  ASSERT_NE(import(0x600), nullptr);
  const fbx::Camera& cam = scene->cameras.data[0];
  ASSERT_EQ(cam.animations.count, 1);
  // Each frame takes two transforms: entry 2k is the camera's placement, and entry 2k + 1 carries
  // the field of view in translation x with an identity rotation. Frame 2 is therefore entries 4
  // and 5, with z = 6.667 and a field of view of 32.
  ASSERT_EQ(cam.animations.data[0].frames.count, 48);
  const fbx::Transform* f = cam.animations.data[0].frames.data;
  EXPECT_NEAR(f[5].translation.v[0], 30 + 30 * 2.0 / 30, 1e-4);  // fov of frame 2
  EXPECT_EQ(f[5].rotation.v[3], 1.0f);
  EXPECT_NEAR(f[4].translation.v[2], 100 * 2.0 / 30, 1e-4);  // a metre scene: unit scale 1
}

TEST_F(Lights_Cameras, NestedAndRepeatedNames) {
  camera("Cam");
  camera("Inner", static_cast<fake_sdk::Fake_Node*>(world.root->children[0]));  // below a camera: not found
  camera("Cam");
  light("Cam", fbx::sdk::ePoint);  // a light may share a camera's name
  ASSERT_NE(import(0x280), nullptr);
  // The search does not go below a node that already matched, so Inner is lost. Repeats are
  // numbered within one kind only, which is why the second camera becomes "Cam (1)" while the
  // light keeps "Cam".
  ASSERT_EQ(scene->cameras.count, 2);
  EXPECT_EQ(text(scene->cameras.data[0].name), "Cam");
  EXPECT_EQ(text(scene->cameras.data[1].name), "Cam (1)");
  ASSERT_EQ(scene->lights.count, 1);
  EXPECT_EQ(text(scene->lights.data[0].name), "Cam");
}

}  // namespace
