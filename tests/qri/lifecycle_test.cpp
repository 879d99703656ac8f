// The render interface's life cycle on the null and debug back ends and on
// a test back end that maps its heaps: start-up, frames, shutdown and the
// debug-mode texture checks.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <fstream>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/mount.h"
#include "qio/mount_mem.h"
#include "qri/debug.h"
#include "qri/embedded.h"
#include "qri/file.h"
#include "qri/compiler.h"
#include "qri/lifecycle.h"
#include "qri/program.h"
#include "qri/promise.h"
#include "qri/technique.h"
#include "qri/texture.h"
#include "qri/validate.h"
#include "qri/core_support.h"
#include "support/log_recorder.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qri;

// These paths are relative to the qri folder inside the source directory, as the files written by
// the tests below show.
const std::vector<std::string> MODULE_DIRS = {"simulator/modules", "render/modules", "terrain/modules"};
const std::vector<std::string> TECHNIQUE_DIRS = {"simulator/techniques", "render/techniques", "terrain/techniques"};

// A back end that keeps a CPU mapping of each heap in its heap part, as the
// GL back end does, and describes an NVIDIA GPU.
struct Test_Heap_Part {
  // Set when the heap's Initialize command is submitted and freed with its Destroy command. The
  // memory starts zeroed, and the debug check test writes its results through this pointer in
  // place of a GPU.
  uint8_t* mapping;
};
bool test_init(void*, const Context_Description&, Allocator) { return true; }
bool test_init_fails(void*, const Context_Description&, Allocator) { return false; }
// Only heap commands get extra work here. The whole buffer then goes on to the null back end,
// which handles every command as usual.
bool test_submit(void* state, Command_Buffer& buffer, Allocator a) {
  for_each_command(buffer, [](Command* c) {
    if (c->kind == Command_Kind::INITIALIZE) {
      auto* init = command_payload<Command_Initialize>(c);
      if (init->resource.tag == Resource_Tag::HEAP) {
        auto* heap = static_cast<Heap*>(init->resource.object);
        static_cast<Test_Heap_Part*>(backend_part(heap))->mapping = static_cast<uint8_t*>(std::calloc(1, heap->capacity));
      }
    } else if (c->kind == Command_Kind::DESTROY) {
      auto* d = command_payload<Command_Destroy>(c);
      if (d->resource.tag == Resource_Tag::HEAP) std::free(static_cast<Test_Heap_Part*>(backend_part(static_cast<Heap*>(d->resource.object)))->mapping);
    }
  });
  return null_submit(state, buffer, a);
}
// Only heaps need room for back-end data. Without this size there would be no place for the
// mapping that test_submit stores.
Backend_Sizes test_sizes() { return {0, 0, 0, 0, sizeof(Test_Heap_Part)}; }
// Class and platform are left unknown so that the start-up code has to work them out from the
// vendor and name; the start-up line test expects DISCRETE and DESKTOP.
Device test_device(void*) { return {Device_Vendor::NVIDIA, "GeForce RTX 3060", Device_Class::UNKNOWN, Device_Platform::UNKNOWN, Driver{{535, 104, 5}, 3}}; }
Api_Info test_api(void*) { return {"OpenGL", 4, 6}; }

// Starting from a copy of the null back end keeps its functions for whatever is not replaced here.
Backend test_backend(const char* name, bool fails = false) {
  Backend b = null_backend();
  b.name = name;
  b.init = fails ? test_init_fails : test_init;
  b.submit = test_submit;
  b.sizes = test_sizes;
  b.device_info = test_device;
  b.api_info = test_api;
  return b;
}

// The hooks are copied while the fixture is constructed, before SetUp replaces them. The clock
// value is static so that the captureless hook lambda can read it; no test here advances it, so
// time stands still.
struct Lifecycle : ::testing::Test {
  qio::Context fs;
  std::unique_ptr<Context> ctx = std::make_unique<Context>();
  Context_Description description;
  Lifecycle_Hooks saved = lifecycle_hooks();
  static inline uint64_t now = 0;
  static inline std::vector<std::string> nvml_saved;

  void SetUp() override {
    fs.sys_mount = qio::mount_unlocked(&fs, "sys", {qio::Mount_Flag::READ}, &qio::sys_kind, {});
    fs.mem_mount = qio::mount_unlocked(&fs, "mem", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::mem_kind, {});
    description.qio_ctx = &fs;
    lifecycle_hooks().counter = [] { return now; };
    lifecycle_hooks().counter_frequency = []() -> uint64_t { return 1000; };
    lifecycle_hooks().power = [] { return Power_State::NO_BATTERY; };
    nvml_saved = nvml_library_names();
    // A path that does not exist makes a machine with the NVIDIA library behave like one without
    // it, so the expected warning does not depend on where the test runs.
    nvml_library_names() = {"/nonexistent/libnvidia-ml.so.1"};
    register_backend(test_backend("qri-test"));
    register_backend(test_backend("qri-test-fails", true));
  }
  void TearDown() override {
    // This also runs after tests that have already called fini or whose init failed, so fini has
    // to accept an empty context. Hooks and mounts are put back only afterwards, while nothing of
    // the context is left to use them.
    fini(ctx.get());
    lifecycle_hooks() = saved;
    nvml_library_names() = nvml_saved;
    set_source_directory("");
    while (!fs.mounts.empty()) qio::unmount_unlocked(&fs, qio::mount_handle(fs.mounts.back()));
  }
  // A sample of the record, not every field: the 2D texture pool speaks for the other pools. The
  // allocation test adds a count of live blocks to catch what this does not look at.
  bool is_zero() const {
    return ctx->backend.name.empty() && ctx->modules.empty() && ctx->techniques.empty() && !ctx->belt.heap &&
           !ctx->swapchain_texture && ctx->command_buffers.empty() && !ctx->staging_memory && !ctx->resource_mount &&
           ctx->texture_2d_pool.bits == nullptr;
  }
};

TEST_F(Lifecycle, UnknownBackEndLeavesAZeroRecord) {
  test_support::Log_Recorder log;
  EXPECT_FALSE(init(*ctx, "gl", MODULE_DIRS, description, TECHNIQUE_DIRS));
  EXPECT_EQ(log.errors(), std::vector<std::string>{"Unknown rendering backend: gl"});
  EXPECT_TRUE(is_zero());
  // The same context is used again after the first failure, so a failed start must leave it fit
  // for another. This time the back end is found but its own init refuses.
  EXPECT_FALSE(init(*ctx, "qri-test-fails", MODULE_DIRS, description, TECHNIQUE_DIRS));
  EXPECT_TRUE(is_zero());
}

// Every allocation of the context's own records, failing in turn: the start
// either copes (an arena starts without its first block and grows later) or
// fails with a zero record; either way every block it took comes back.
TEST_F(Lifecycle, EachFailingAllocationFailsTheStartAndFreesTheRest) {
  qri_test::Counting_Allocator counting;
  description.allocator = counting.allocator();
  testing::internal::CaptureStdout();
  // An undisturbed run first counts the allocations. The loop below then repeats it once for each
  // of them, with that one failing.
  ASSERT_TRUE(init(*ctx, "qri-debug", MODULE_DIRS, description, TECHNIQUE_DIRS));
  fini(ctx.get());
  testing::internal::GetCapturedStdout();
  const int64_t total = counting.allocations;
  ASSERT_GT(total, 3);
  EXPECT_EQ(counting.live, 0);
  int64_t failed = 0;
  for (int64_t n = 0; n < total; ++n) {
    SCOPED_TRACE(n);
    // The counter is reset in place, so the allocator already stored in the description goes on
    // counting through the same object.
    counting = {.fail_at = n};
    ctx = std::make_unique<Context>();
    testing::internal::CaptureStdout();
    // When the start fails, fini is not called, so the two checks below show that init itself gave
    // back what it had taken.
    const bool started = init(*ctx, "qri-debug", MODULE_DIRS, description, TECHNIQUE_DIRS);
    if (started) fini(ctx.get());
    testing::internal::GetCapturedStdout();
    failed += !started;
    EXPECT_TRUE(is_zero());
    EXPECT_EQ(counting.live, 0);
  }
  // Only the three range arenas' first blocks can be done without (they grow
  // when first used); the pools, the command buffer, the belt and the debug
  // checks cannot.
  EXPECT_EQ(failed, total - 3);
}

TEST_F(Lifecycle, NullAndDebugStartWithTheBuiltInTechniquesAndNoBeltMemory) {
  // Both back ends run in one context, one after the other, so the second start also shows that
  // fini left the record reusable.
  for (const char* name : {"qri-null", "qri-debug"}) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(init(*ctx, name, MODULE_DIRS, description, TECHNIQUE_DIRS)) << name;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ctx->belt.memory, nullptr);
    // What the four checks share, and the UI's two halves.
    std::vector<std::string> names;
    for (auto& [n, m] : ctx->modules) names.push_back(n);
    // The comparison includes the order: the map is expected to yield its names sorted.
    EXPECT_EQ(names, (std::vector<std::string>{"debug_texture", "qui_fragment", "qui_vertex"}));
    names.clear();
    for (auto& [n, t] : ctx->techniques) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"debug_texture_1d", "debug_texture_2d", "debug_texture_3d",
                                               "debug_texture_cm", "qui"}));
    EXPECT_TRUE(ctx->debug.initialised);
    EXPECT_EQ(ctx->swapchain_target->color_count, 1u);
    EXPECT_EQ(ctx->swapchain_target->depth, nullptr);
    testing::internal::CaptureStdout();
    fini(ctx.get());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(is_zero());
  }
}

TEST_F(Lifecycle, TheStartUpLineNamesTheIdentifiedDevice) {
  // The recorder has to exist before init, since the line and the warning are written during the
  // start.
  test_support::Log_Recorder log;
  ASSERT_TRUE(init(*ctx, "qri-test", MODULE_DIRS, description, TECHNIQUE_DIRS));
  EXPECT_TRUE(log.has_info("Rendering using [OpenGL] [4.6] on [DISCRETE] [DESKTOP] [NVIDIA] [GeForce RTX 3060] driver [535.104.5]"));
  // NVIDIA without its management library: the service runs "null".
  EXPECT_EQ(log.at_level(Log_Level::WARNING), std::vector<std::string>{"Could not load device info backend: nvml"});
  EXPECT_EQ(ctx->device_info.backend, &null_device_info_backend());
}

TEST_F(Lifecycle, AWindowGivesTheSwapchainItsSize) {
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("qri", 0, 0, 1920, 1080, SDL_WINDOW_HIDDEN);
  ASSERT_TRUE(window);
  description.window = window;
  ASSERT_TRUE(init(*ctx, "qri-null", MODULE_DIRS, description, TECHNIQUE_DIRS));
  int w = 0, h = 0;
  // The size is read back rather than taken from the request, because the window system may grant
  // something other than 1920 by 1080.
  SDL_GetWindowSize(window, &w, &h);
  EXPECT_EQ(ctx->swapchain_texture->size, (std::array<uint32_t, 2>{uint32_t(w), uint32_t(h)}));
  EXPECT_EQ(ctx->swapchain_target->size, ctx->swapchain_texture->size);
  // The context was given this window, so it ends before the window does. The fini in TearDown
  // then finds an empty record.
  fini(ctx.get());
  SDL_DestroyWindow(window);
  SDL_Quit();
}

TEST_F(Lifecycle, SourceFolderProblemsFailTheStart) {
  const fs::path dir = test_support::temp_dir();
  const auto put = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel) << text;
  };
  put("qri/render/modules/a.glsl", "#pragma QVX name common\n");
  put("qri/render/modules/b.glsl", "#pragma QVX name common\n");
  set_source_directory(dir.string());
  {
    test_support::Log_Recorder log;
    EXPECT_FALSE(init(*ctx, "qri-null", MODULE_DIRS, description, TECHNIQUE_DIRS));
    // Only the last error is compared, as others may come before it.
    EXPECT_EQ(log.errors().back(), "Duplicate module: 'common'");
    EXPECT_TRUE(is_zero());
  }
  // With one of the two files gone the module name is unique again, so the next failure can only
  // come from the technique's missing import.
  fs::remove(dir / "qri/render/modules/b.glsl");
  put("qri/render/techniques/broken.glsl",
      "#pragma QVX name broken\n#pragma QVX configuration general FOR_MAIN\n#pragma QVX shader compute\n"
      "#pragma QVX import absent\n");
  {
    test_support::Log_Recorder log;
    EXPECT_FALSE(init(*ctx, "qri-null", MODULE_DIRS, description, TECHNIQUE_DIRS));
    EXPECT_EQ(log.errors().back(), "Dependency \"absent\" not found\n");
    EXPECT_TRUE(is_zero());
  }
  // A source copy of a built-in technique replaces the archive's.
  fs::remove(dir / "qri/render/techniques/broken.glsl");
  // The copy is the shipped shader with one comment line added, so it stays valid. The prefix of
  // the file name then tells the two sources apart: the 2D check now comes from the source folder,
  // while the 1D check, which has no copy there, still comes from the archive.
  std::ifstream in(fs::path(test_support::source_dir()) / "shaders/qri/render/techniques/debug/debug_texture_2d.glsl");
  put("qri/render/techniques/debug/debug_texture_2d.glsl",
      std::string((std::istreambuf_iterator<char>(in)), {}) + "// edited\n");
  ASSERT_TRUE(init(*ctx, "qri-null", MODULE_DIRS, description, TECHNIQUE_DIRS));
  EXPECT_TRUE(ctx->techniques.at("debug_texture_2d")->file.name.starts_with("sys://"));
  EXPECT_TRUE(ctx->techniques.at("debug_texture_1d")->file.name.starts_with("qri-resources://"));
}

// The UI's technique: a broken copy in the working folder is never read; a
// copy in the source folder replaces the archive's.
TEST_F(Lifecycle, TheUiTechniqueComesFromTheSourceFolderNeverTheWorkingFolder) {
  const fs::path dir = test_support::temp_dir();
  const auto put = [&](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  };
  const std::string broken = "#pragma QVX name qui\n#pragma QVX shader nonsense\n";
  // The broken text is placed both with and without the qri folder, so either way of resolving the
  // path against the working folder would find it.
  put(dir / "work/render/techniques/qui.glsl", broken);
  put(dir / "work/qri/render/techniques/qui.glsl", broken);
  // Within this test the local name hides the fixture's saved hooks. The working folder belongs to
  // the whole process, so it is restored before the assertion below, which could otherwise leave
  // the test early and strand later ones in the temporary folder.
  const fs::path saved = fs::current_path();
  fs::current_path(dir / "work");
  const bool started = init(*ctx, "qri-null", MODULE_DIRS, description, TECHNIQUE_DIRS);
  fs::current_path(saved);
  ASSERT_TRUE(started);
  EXPECT_EQ(ctx->techniques.at("qui")->file.name, "qri-resources://render/techniques/qui.glsl");
  fini(ctx.get());

  std::ifstream in(fs::path(test_support::source_dir()) / "shaders/qri/render/techniques/qui.glsl");
  put(dir / "source/qri/render/techniques/qui.glsl", std::string((std::istreambuf_iterator<char>(in)), {}) + "// edited\n");
  // The source folder is set only now, so the first start above had nothing but the archive to
  // choose from.
  set_source_directory((dir / "source").string());
  ASSERT_TRUE(init(*ctx, "qri-null", MODULE_DIRS, description, TECHNIQUE_DIRS));
  EXPECT_TRUE(ctx->techniques.at("qui")->file.name.starts_with("sys://")) << ctx->techniques.at("qui")->file.name;
  EXPECT_NE(find_technique_program(*ctx->techniques.at("qui"), "FOR_MAIN", 0), nullptr);
}

TEST_F(Lifecycle, FramesCycleTheBeltAndReclaimEverythingReleased) {
  ASSERT_TRUE(init(*ctx, "qri-test", MODULE_DIRS, description, TECHNIQUE_DIRS));
  std::vector<uint64_t> offsets;
  for (int i = 0; i < 4; ++i) {
    offsets.push_back(ctx->belt.offset);
    EXPECT_TRUE(execute(*ctx));
  }
  // The belt has three parts of 67,108,864 bytes, 64 MiB each, and each frame moves on by one. The
  // fourth frame begins at 0 again.
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 67'108'864, 134'217'728, 0}));
  {
    // The lock is held while the pools are drawn on directly, and the block ends before execute is
    // called.
    std::lock_guard guard(ctx->command_lock);
    std::vector<Transfer*> transfers;
    // These transfers take one promise each, 4096 in all. The loop after them takes promises until
    // none is left, another 4096, which makes the 8192 counted below. Nothing here hands them
    // back: execute must reclaim them because they are marked released.
    for (int i = 0; i < 4096; ++i) {
      Transfer* t = pool_new<Transfer>(ctx->transfer_pool);
      ASSERT_TRUE(t);
      t->promise = take_promise(*ctx);
      t->promise->store(uint8_t(Promise_State::RELEASED));
      t->context = ctx.get();
      t->size = 0;
    }
    while (Promise* p = take_promise(*ctx)) p->store(uint8_t(Promise_State::RELEASED));
  }
  EXPECT_EQ(pool_taken_count(ctx->promise_pool), 8192u);
  EXPECT_TRUE(execute(*ctx));
  EXPECT_EQ(pool_taken_count(ctx->promise_pool), 0u);
  EXPECT_EQ(pool_taken_count(ctx->transfer_pool), 0u);
  // A texture's Destroy is carried out in the frame that recorded it.
  auto* t = pool_new<Texture>(ctx->texture_2d_pool);
  ASSERT_TRUE(create_texture_2d(*t, *ctx, {4, 4}, 1, Texture_Format::RGBA_UNORM8, true, "T"));
  const uint64_t bytes = statistic(*ctx, Statistic::TEXTURE_2D_BYTES);
  destroy_texture(*ctx, t);
  EXPECT_TRUE(execute(*ctx));
  // One level of 4 by 4 texels at 4 bytes each is 64 bytes.
  EXPECT_EQ(statistic(*ctx, Statistic::TEXTURE_2D_BYTES), bytes - 64);
  EXPECT_EQ(pool_taken_count(ctx->texture_2d_pool), 1u);  // the swapchain's
  EXPECT_EQ(ctx->statistics[size_t(Statistic::DESTRUCTIONS)].last_frame, 1u);
}

TEST_F(Lifecycle, DebugChecksReportNansAndInfsOfCompletedItems) {
  ASSERT_TRUE(init(*ctx, "qri-test", MODULE_DIRS, description, TECHNIQUE_DIRS));
  Debug& d = ctx->debug;
  // The check programs become ready over the first frames, one more each
  // frame: a frame stops at the first that is not ready.
  for (int i = 0; i < 30; ++i) execute(*ctx);
  auto* tex = pool_new<Texture>(ctx->texture_2d_pool);
  ASSERT_TRUE(create_texture_2d(*tex, *ctx, {4, 4}, 1, Texture_Format::RGBA_F32, true, "Velocity"));
  // The test back end made this mapping when the readback heap was initialised. The null back end
  // alone would leave nothing to write results into.
  uint8_t* mapping = static_cast<Test_Heap_Part*>(backend_part(current_heap(d.readback->heap)))->mapping;
  ASSERT_TRUE(mapping);
  // The promises live on the stack and the items only point to them, so debug_update has to be
  // done with the items before this test returns. Setting them to complete stands for a back end
  // that has finished the readback.
  std::atomic<uint8_t> promises[3];
  const std::source_location where = std::source_location::current();
  // Each pair is the NaN count and then the Inf count. The first item gives two warnings, the
  // second none and the third one, which makes the three lines expected below.
  const uint32_t counts[3][2] = {{3, 2}, {0, 0}, {0, 5}};
  for (uint32_t i = 0; i < 3; ++i) {
    auto* item = pool_new<Debug_Item>(d.items_pool);
    item->texture = tex;
    item->frame = 7;
    item->writer = "dispatch";
    item->name = "probe";
    item->location = where;
    item->readback = d.readback;
    item->slot = i;
    promises[i] = uint8_t(Promise_State::COMPLETE);
    item->promise = &promises[i];
    // Each item owns one bit of the slot mask, so the word holds 7 after the loop. debug_update
    // must clear a bit for every item it finishes, including the one with nothing to report.
    d.readback_slots[0] |= uint64_t{1} << i;
    // Results lie 16 bytes apart and the two counts fill the first 8, so slot 2 starts 32 bytes
    // past the readback offset.
    std::memcpy(mapping + d.readback->offset + i * 16, counts[i], 8);
    d.items.push_back(item);
  }
  const size_t before = ctx->command_buffers.front().used;
  testing::internal::CaptureStdout();
  debug_update(d);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string at = "lifecycle_test.cpp:" + std::to_string(where.line());
  EXPECT_EQ(out, "WARNING: 2D texture \"Velocity\" level 0 written by dispatch at " + at +
                     " (probe) on frame 7 contains 3 NaN(s)\n"
                     "WARNING: 2D texture \"Velocity\" level 0 written by dispatch at " + at +
                     " (probe) on frame 7 contains 2 Inf(s)\n"
                     "WARNING: 2D texture \"Velocity\" level 0 written by dispatch at " + at +
                     " (probe) on frame 7 contains 5 Inf(s)\n");
  EXPECT_TRUE(d.items.empty());
  EXPECT_EQ(d.readback_slots[0], 0u);
  // Three items were finished but only two had counts other than zero, and the command buffer
  // grows by two clears, not three.
  EXPECT_EQ(ctx->command_buffers.front().used - before, 2 * command_record_size(sizeof(Command_Clear)));
  // The texture has to be given back before TearDown ends the context, since fini treats a texture
  // still in the pool as a leak.
  destroy_texture(*ctx, tex);
}

TEST(LifecycleDeathTest, AForgottenTextureIsALeakAtShutdown) {
  // The statement runs in a child process that is meant to die, so it builds its own file system
  // and context instead of using the fixture. If init failed, abort would also end the child, but
  // without the expected message, and the test would still fail. The message counts 1 object, so
  // the swapchain's own texture is not taken for a leak.
  EXPECT_DEATH(
      {
        qio::Context fs;
        fs.sys_mount = qio::mount_unlocked(&fs, "sys", {qio::Mount_Flag::READ}, &qio::sys_kind, {});
        fs.mem_mount = qio::mount_unlocked(&fs, "mem", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::mem_kind, {});
        Context_Description description;
        description.qio_ctx = &fs;
        auto ctx = std::make_unique<Context>();
        if (!init(*ctx, "qri-null", MODULE_DIRS, description, TECHNIQUE_DIRS)) std::abort();
        auto* t = pool_new<Texture>(ctx->texture_2d_pool);
        create_texture_2d(*t, *ctx, {4, 4}, 1, Texture_Format::RGBA_UNORM8, true, "Forgotten");
        fini(ctx.get());
      },
      "leaked 1 objects in 2D texture pool");
}

// The suite has its own name because GoogleTest does not allow TEST and TEST_F to share one, and
// Lifecycle is already a fixture.
TEST(Lifecycle_Null, FiniOfNothingReturns) { fini(nullptr); }

}  // namespace

namespace {

// The built-in archive as an independent tool reads it.
TEST(Resources, TheEmbeddedArchivePassesUnzip) {
  const auto out = test_support::output_dir() / "resources.zip";
  // The stream is a temporary that closes at the end of the statement, so the archive is
  // completely written before unzip opens it.
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(qri::resource_archive[0].data),
                                             std::streamsize(qri::resource_archive[0].size));
  const auto r = test_support::run_command("unzip -t '" + out.string() + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  // A zero status shows that the archive is well formed. The search for a path also shows that
  // entries keep their folders, which the technique names rely on.
  EXPECT_NE(r.output.find("render/techniques/debug/debug_texture_cm.glsl"), std::string::npos) << r.output;
}

}  // namespace
