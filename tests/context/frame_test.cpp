// The module's import frame over the scripted back end: failures with the
// back end's status text, the axis and unit conversion, the option flags,
// one empty model when nothing is asked for, and imports kept apart.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "context/module.h"
#include "caller.h"
#include "fake_back_end.h"

namespace {

// Drives whole imports through one process-wide scripted back end and checks what the caller sees:
// the returned scene, the log messages and the stream writes. A test sets fields of the shared
// script, wraps some bytes in a Caller that supplies the log and stream callbacks, then imports
// and frees any scene it gets. The axis test and the stream test go below that entry point and use
// the context and the callback stream directly.
class Frame : public ::testing::Test {
 protected:
  // The script is global and outlives each test, so the fields that tests change, and the
  // counters, are reset here. The back end found in place is kept for TearDown.
  void SetUp() override {
    fake_sdk::script.axes = fake_sdk::Z_UP_RIGHT_HANDED;
    fake_sdk::script.unit = 1;
    fake_sdk::script.fail_import = false;
    fake_sdk::script.pause_ms = 0;
    fake_sdk::script.converts = 0;
    fake_sdk::script.most_importing = 0;
    saved = fbx::set_back_end(&fake_sdk::BACK_END);
  }
  void TearDown() override {
    fbx::set_back_end(saved);
    EXPECT_EQ(fake_sdk::script.managers.load(), 0);  // nothing survives an import
  }
  const fbx::sdk::Back_End* saved = nullptr;
};

TEST_F(Frame, FailuresCarryTheBackEndsStatusAndTheNextImportWorks) {
  // These bytes lack the FAKEFBX line that the other inputs start with, so the import stops at
  // initialisation; the next input gets past that and fails in the import step.
  Caller other{"PK\3\4 not a scene"};
  EXPECT_EQ(other.import(0x627), nullptr);
  ASSERT_EQ(other.messages.size(), 1u);
  EXPECT_EQ(other.messages[0], std::make_pair(int32_t(FBX_LOG_ERROR),
                                              std::string("Failed to initialize FBX importer: Unexpected file format")));

  Caller broken{"FAKEFBX\nbroken"};
  fake_sdk::script.fail_import = true;
  EXPECT_EQ(broken.import(0x627), nullptr);
  ASSERT_EQ(broken.messages.size(), 1u);
  EXPECT_EQ(broken.messages[0].second, "Failed to import FBX: File is corrupted");

  fake_sdk::script.fail_import = false;
  Caller good{"FAKEFBX\n"};
  FBX_Scene* scene = good.import(0);
  ASSERT_NE(scene, nullptr);
  EXPECT_TRUE(good.messages.empty());
  // Nothing asked for: one empty model and nothing else.
  ASSERT_EQ(scene->models.count, 1);
  EXPECT_EQ(scene->models.data[0].meshes.count, 0);
  EXPECT_EQ(scene->models.data[0].skeleton, nullptr);
  EXPECT_EQ(scene->lights.count + scene->cameras.count + scene->animations.count, 0);
  EXPECT_EQ(good.writes, 0);
  fbx_scene_free(scene);
}

TEST_F(Frame, AxesUnitAndOptions) {
  // The unit is in centimetres and unit_scale is unit / 100, so inches give 2.54 / 100 = 0.0254. A
  // conversion is counted only when the axes are not already right-handed Z up.
  struct Case {
    const char* name;
    fbx::sdk::Axis_System axes;
    double unit;
    int converts;
    float unit_scale;
  } cases[] = {
      {"Z up, centimetres", fbx::sdk::Z_UP_RIGHT_HANDED, 1, 0, 0.01f},
      {"Y up, metres", {1, 1, 1, 1, 0}, 100, 1, 1.0f},
      {"left-handed Z up, inches", {2, 1, 2, -1, 1}, 2.54, 1, 0.0254f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_sdk::script.axes = c.axes;
    fake_sdk::script.unit = c.unit;
    fake_sdk::script.converts = 0;
    Caller caller{"FAKEFBX\n"};
    // Calling fbx::rd directly means the test supplies the scene itself. The inner block ends the
    // context before that scene is freed.
    auto* scene = new FBX_Scene{};
    {
      fbx::Context ctx(&Caller::LOG, &caller, &Caller::STREAM, &caller);
      // 0x627 sets bits 0, 1, 2, 5, 9 and 10, the true entries of flags. Bits 12 and 40 lie beyond
      // the twelve options and must not disturb them or fail the read.
      ASSERT_TRUE(fbx::rd(ctx, 0x627 | uint64_t(1) << 12 | uint64_t(1) << 40, scene));
      EXPECT_EQ(fake_sdk::script.converts.load(), c.converts);
      EXPECT_EQ(ctx.scene->GetAxisSystem(), fbx::sdk::Z_UP_RIGHT_HANDED);
      EXPECT_FLOAT_EQ(ctx.unit_scale, c.unit_scale);
      const bool flags[12] = {true, true, true, false, false, true, false, false, false, true, true, false};
      for (int k = 0; k < 12; ++k) EXPECT_EQ(ctx.options[k], flags[k]) << k;
    }
    fbx_scene_free(scene);
  }
}

TEST_F(Frame, TheStreamFollowsTheCallbacks) {
  Caller caller{"0123456789"};
  fbx::CallbackStream s(&Caller::STREAM, &caller);
  EXPECT_EQ(s.GetState(), fbx::sdk::Stream::eClosed);
  EXPECT_EQ(s.GetReaderID(), -1);
  // The plugin id doubles as the open state: until it is set, the reader id is -1 and the stream
  // reports closed.
  s.plugin_id = 3;
  EXPECT_EQ(s.GetState(), fbx::sdk::Stream::eOpen);
  EXPECT_EQ(s.GetReaderID(), 3);
  EXPECT_EQ(s.GetWriterID(), -1);
  char b[4] = {};
  // Three back from the end of ten bytes is position 7, so a read of four returns only three.
  s.Seek(-3, 2);
  EXPECT_EQ(s.Read(b, 4), 3u);
  EXPECT_EQ(std::string(b, 3), "789");
  EXPECT_EQ(s.GetPosition(), 10);
  EXPECT_EQ(s.Read(b, 4), 4294967295u);  // at the end
  // Two from the start and then three from the current position gives 5, which the unknown origin
  // leaves alone.
  s.Seek(2, 0);
  s.Seek(3, 1);
  s.Seek(100, 7);  // unknown origin: stays
  EXPECT_EQ(s.GetPosition(), 5);
  EXPECT_EQ(s.Write("x", 1), 4294967295u);
  EXPECT_TRUE(s.Open(nullptr));
  EXPECT_EQ(s.GetPosition(), 0);
}

TEST_F(Frame, ExportIsNotImplemented) {
  Caller caller{""};
  EXPECT_EQ(fbx_scene_export(&Caller::LOG, &caller, &Caller::STREAM, &caller), 0);
  ASSERT_EQ(caller.messages.size(), 1u);
  EXPECT_EQ(caller.messages[0], std::make_pair(int32_t(FBX_LOG_ERROR), std::string("Unimplemented")));
}

TEST_F(Frame, WithoutABackEndImportsFailWithAMessage) {
  fbx::set_back_end(nullptr);
  Caller caller{"FAKEFBX\n"};
  EXPECT_EQ(caller.import(0x627), nullptr);
  ASSERT_EQ(caller.messages.size(), 1u);
  // rfind with position 0 is a prefix test; the status text after the prefix is left open.
  EXPECT_EQ(caller.messages[0].second.rfind("Failed to initialize FBX importer: ", 0), 0u);
}

TEST_F(Frame, ImportsFromTwoThreadsRunInTurn) {
  // The pause makes each import last long enough for the two threads to overlap if nothing held
  // one back; the peak count of 1 shows that they take turns.
  fake_sdk::script.pause_ms = 20;
  FBX_Scene* scenes[2] = {};
  std::thread threads[2];
  Caller callers[2] = {{"FAKEFBX\n"}, {"FAKEFBX\n"}};
  // The index is captured by value because the loop changes it while the threads start; each
  // thread writes only its own slot.
  for (int i = 0; i < 2; ++i) threads[i] = std::thread([&, i] { scenes[i] = callers[i].import(0x600); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(fake_sdk::script.most_importing.load(), 1);
  for (FBX_Scene* s : scenes) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->models.count, 1);
    fbx_scene_free(s);
  }
}

}  // namespace
