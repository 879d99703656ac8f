// Takes through the scripted back end: spans, rates and frame counts, the
// refusal of absurd spans, node tracks, and vertex animation baked from
// point caches and blend shapes.
#include "reader_fixture.h"

namespace {

// Declared ahead because a test above the definition already calls it.
fake_sdk::Fake_Channel* add_shape(fake_sdk::World& world, fake_sdk::Fake_Mesh* m, double percent);

class Animations : public Reader {
 protected:
  // The text is built from pointer and count, so nothing here relies on a terminating zero.
  std::string name(int i) const {
    return std::string(scene->animations.data[i].name.data, size_t(scene->animations.data[i].name.count));
  }
};

TEST_F(Animations, SpansRatesAndFrameCounts) {
  // Both ends of the span are frames, so a whole number of intervals gives one frame more: 10/30
  // to 40/30 is one second, 30 intervals, 31 frames. A part interval is rounded up: 2.5 intervals
  // become 3, hence 4 frames. The last case has a default end of 5, which must lose to the one
  // curve that has keys.
  struct Case {
    const char* what;
    std::vector<std::vector<double>> curves;
    double default_end;
    float beg, end, duration;
    uint32_t frames;
  } cases[] = {
      {"keys at frames 10 to 40", {{10.0 / 30, 20.0 / 30}, {30.0 / 30, 40.0 / 30}}, 1, 0.33333f, 1.33333f, 1, 31},
      {"no curve: the default span", {}, 2, 0, 2, 2, 61},
      {"a 2.5-frame default span", {}, 2.5 / 30, 0, 0.083333f, 0.083333f, 4},
      {"a curve without keys adds nothing", {{}, {0.0, 1.0}}, 5, 0, 1, 1, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The world outlives a pass of the loop, so the last take has to go or the count of 1 below
    // would fail.
    world.stacks.clear();
    fake_sdk::Fake_Stack* take = world.stack("Take");
    for (const auto& keys : c.curves) take->curve(keys);
    world.default_end = c.default_end;
    ASSERT_NE(import(0x400), nullptr);
    ASSERT_EQ(scene->animations.count, 1);
    const fbx::Animation& a = scene->animations.data[0];
    EXPECT_NEAR(a.time_range.beg, c.beg, 1e-4);
    EXPECT_NEAR(a.time_range.end, c.end, 1e-4);
    EXPECT_NEAR(a.duration, c.duration, 1e-4);
    EXPECT_FLOAT_EQ(a.frame_rate, 30.0f);
    EXPECT_EQ(a.frame_count, c.frames);
    EXPECT_EQ(count(FBX_LOG_INFO, "Detected 1 animations"), 1);
  }
}

TEST_F(Animations, RepeatedNamesAndTheCustomRate) {
  // With the custom mode the rate comes from custom_rate. Neither take has a curve, so both get
  // the default span of 0 to 1, which is the 1.000000s in the logged line.
  world.time_mode = fbx::sdk::eCustom;
  world.custom_rate = 12;
  world.stack("Run");
  world.stack("Run");
  ASSERT_NE(import(0x400), nullptr);
  ASSERT_EQ(scene->animations.count, 2);
  EXPECT_EQ(name(0), "Run");
  EXPECT_EQ(name(1), "Run (1)");
  EXPECT_FLOAT_EQ(scene->animations.data[1].frame_rate, 12.0f);
  EXPECT_EQ(count(FBX_LOG_INFO, "  Run (1) (1.000000s @ 12.000000 fps)"), 1);
}

TEST_F(Animations, AFarKeyIsRefused) {
  // At 30 frames per second 1e10 seconds would be 3e11 frames.
  world.stack("Far")->curve({0, 1e10});
  EXPECT_EQ(import(0x400), nullptr);
  EXPECT_EQ(count(FBX_LOG_ERROR, "Animation \"Far\" has too many frames"), 1);
  // One refused take fails the whole import, so it must be removed before the longest accepted one
  // is tried.
  world.stacks.clear();
  world.stack("Long")->curve({0, 1048575.0 / 30});  // 1,048,576 frames: still taken
  ASSERT_NE(import(0x400), nullptr);
  EXPECT_EQ(scene->animations.data[0].frame_count, 1048576u);
}

TEST_F(Animations, ABakedTakeAboveFourGibibytesIsRefusedBeforeAllocating) {
  // 100 triangles over 1,048,576 frames: 300 corners of 16 bytes per frame
  // make 5 GB of positions alone.
  std::vector<Vector4d> points;
  std::vector<std::vector<int>> triangles;
  // The points zigzag between y 0 and y 1, so any three neighbours form a real triangle, and 102
  // points give 100 of them.
  for (int i = 0; i < 102; ++i) points.push_back(v4(i, i % 2, 0));
  for (int i = 0; i < 100; ++i) triangles.push_back({i, i + 1, i + 2});
  fake_sdk::Fake_Mesh* m = add_mesh("Big", points, triangles);
  add_shape(world, m, 50);
  world.stack("Long")->curve({0, 1048575.0 / 30});
  EXPECT_EQ(import(0x401), nullptr);
  EXPECT_EQ(count(FBX_LOG_ERROR, "Out of memory"), 1);
  // The message that announces baking must be absent, which shows that the size was checked before
  // the work began.
  EXPECT_FALSE(logged("Baking 1048576 frames of vertex animation for mesh \"Big\""));
}

TEST_F(Animations, WithoutBitTenNothingMoves) {
  fake_sdk::Fake_Mesh* m = add_mesh("M", {v4(0, 0, 0), v4(1, 0, 0), v4(0, 1, 0)}, {{0, 1, 2}});
  // The mesh claims a shape and the take has keys, so only the mask 0x1, which lacks 0x400, keeps
  // the three lists empty.
  m->shapes = 1;
  world.stack("Take")->curve({0, 1});
  ASSERT_NE(import(0x1), nullptr);
  EXPECT_EQ(scene->animations.count, 0);
  EXPECT_EQ(mesh(0).keyframe_animations.count, 0);
  EXPECT_EQ(mesh(0).vertex_animations.count, 0);
}

TEST_F(Animations, NodeTracksAreClampedToTheTake) {
  fake_sdk::Fake_Mesh* m = add_mesh("M", {v4(0, 0, 0), v4(1, 0, 0), v4(0, 1, 0)}, {{0, 1, 2}});
  // The x translation equals the time asked for, so each frame of the track shows the time at
  // which it was sampled.
  static_cast<fake_sdk::Fake_Node*>(m->nodes[0])->animate = [](double t) { return translation(t, 0, 0); };
  fake_sdk::Fake_Stack* take = world.stack("Take");
  take->curve({0, 0.3});  // 10 frames at 30 fps
  // The curve sets the frame count, while `end` sets the limit that ValidateTime clamps to. Frame
  // 3 is at 0.1 s and stays there; frame 9 would be at 0.3 s and is sampled at 0.2 s.
  take->end = 0.2;
  ASSERT_NE(import(0x401), nullptr);
  const fbx::Keyframe_Animation& track = mesh(0).keyframe_animations.data[0];
  ASSERT_EQ(track.frames.count, 10);
  EXPECT_EQ(track.id, 0u);
  EXPECT_NEAR(track.frames.data[3].translation.v[0], 0.1f, 1e-6);
  EXPECT_NEAR(track.frames.data[9].translation.v[0], 0.2f, 1e-6);  // clamped
}

// A triangle with one blend-shape channel whose target moves every point by (2, 0, 0).
fake_sdk::Fake_Channel* add_shape(fake_sdk::World& world, fake_sdk::Fake_Mesh* m, double percent) {
  // The world owns the deformer, and the shape owns its channels and targets, so the returned
  // pointer is good until the world drops the deformer.
  auto* shapes = world.deformer<fake_sdk::Fake_Blend_Shape>(m);
  shapes->channels.push_back(std::make_unique<fake_sdk::Fake_Channel>());
  fake_sdk::Fake_Channel* ch = shapes->channels.back().get();
  ch->targets.push_back(std::make_unique<fake_sdk::Fake_Shape>());
  // Targets hold full positions, not offsets. At 50 percent a point with x 1 and target 3 ends at
  // 1 + 0.5 * 2 = 2.
  for (const Vector4d& p : m->points) ch->targets.back()->points.push_back(v4(p.v[0] + 2, p.v[1], p.v[2]));
  ch->percent = [percent](double) { return percent; };
  // The fake mesh answers GetShapeCount from this field and not from its deformers, so it has to
  // be set by hand.
  m->shapes = 1;
  return ch;
}

TEST_F(Animations, BlendShapesAndPointCachesAreBaked) {
  // Three points of three doubles need a cache length of 9. With 12 the result is the rest pose at
  // x 1, not the 2 that the blend shape at 50 would give, so a cache that does not fit still shuts
  // out the blend shape.
  struct Case {
    const char* what;
    bool cache;
    unsigned cache_length;
    float x;  // point 1's x in every frame (rest: 1)
  } cases[] = {
      {"blend shape at 50", false, 0, 2.0f},
      {"a fitting cache beats the blend shape", true, 9, 7.0f},
      {"a cache of another length: rest pose", true, 12, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the root's children takes the mesh of the last pass out of the scene; its memory
    // stays with the world.
    world.root->children.clear();
    world.stacks.clear();
    // Keys at 0 and 2/30 span two intervals, so three frames are baked.
    world.stack("Take")->curve({0, 2.0 / 30});
    fake_sdk::Fake_Mesh* m = add_mesh("M", {v4(0, 0, 0), v4(1, 0, 0), v4(0, 1, 0)}, {{0, 1, 2}});
    m->uvs.push_back(element(fake_sdk::eByControlPoint, {v4(0, 0, 0), v4(1, 0.5, 0), v4(0, 1, 0)}));
    add_shape(world, m, 50);
    fake_sdk::Fake_Vertex_Cache* cache = nullptr;
    if (c.cache) {
      cache = world.deformer<fake_sdk::Fake_Vertex_Cache>(m);
      cache->cache.length = c.cache_length;
      // The fake calls this only if the reader asks for exactly `length` doubles.
      cache->cache.fill = [](double, double* d) {
        for (int i = 0; i < 9; ++i) d[i] = 7;
      };
    }
    ASSERT_NE(import(0x411), nullptr);
    ASSERT_EQ(mesh(0).vertex_animations.count, 1);
    const fbx::Vertex_Animation& baked = mesh(0).vertex_animations.data[0];
    ASSERT_EQ(baked.frames.count, 3);
    for (int f = 0; f < 3; ++f) {
      const fbx::Vertices& v = baked.frames.data[f];
      ASSERT_EQ(v.positions.count, 3);
      EXPECT_FLOAT_EQ(v.positions.data[1].v[0], c.x);
      EXPECT_FLOAT_EQ(v.positions.data[1].v[3], 1.0f);
      // UVs come from the mesh's own vertices; channels it lacks stay zero.
      ASSERT_EQ(v.uvs[3].count, 3);
      EXPECT_FLOAT_EQ(v.uvs[0].data[1].v, 0.5f);
      EXPECT_FLOAT_EQ(v.uvs[3].data[1].u, 0.0f);
    }
    if (cache) {
      // One opening serves all three frames, and the file is closed even if its length does not
      // fit.
      EXPECT_EQ(cache->cache.opened, 1);
      EXPECT_EQ(cache->cache.closed, 1);
    }
    EXPECT_EQ(count(FBX_LOG_INFO, "Baking 3 frames of vertex animation for mesh \"M\""), 1);
    int warnings = 0;
    // Everything that is not information counts, so falling back to the rest pose must happen
    // without a warning.
    for (const auto& msg : caller.messages) warnings += msg.first != FBX_LOG_INFO;
    EXPECT_EQ(warnings, 0);
  }
}

TEST_F(Animations, AMeshWithNeitherCacheNorShapesBakesNothing) {
  add_mesh("M", {v4(0, 0, 0), v4(1, 0, 0), v4(0, 1, 0)}, {{0, 1, 2}});
  world.stack("Take")->curve({0, 1});
  ASSERT_NE(import(0x401), nullptr);
  EXPECT_EQ(mesh(0).vertex_animations.count, 0);
  // The node still gets its track: only the vertex animation depends on a cache or shapes.
  EXPECT_EQ(mesh(0).keyframe_animations.count, 1);
}

}  // namespace
