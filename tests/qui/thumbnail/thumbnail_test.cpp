// Thumbnails: background reads, at most two textures a frame, the cache
// bound, and disposal while a preview job runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "qam/image.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/mount_mem.h"
#include "qts/context.h"
#include "qui/context.h"
#include "qui/thumbnail/thumbnail.h"
#include "support/test_support.h"
#include "support/wait.h"

namespace {

using namespace qui_thumbnail;
namespace qr = qui_renderer;
namespace fs = std::filesystem;

// Goes up with each texture made and down with each one destroyed. TearDown expects 0, so a
// thumbnail that keeps its texture fails the test that made it.
std::atomic<int> g_live_textures{0};

qr::Texture_Result fake_create(void*, const qr::Image& image, qr::Texture_Filter, qr::Texture_Wrap,
                               std::string_view label) {
  EXPECT_EQ(label, "Thumbnail");
  EXPECT_GT(image.width, 0);
  g_live_textures++;
  // The handle is a small heap object, so it is never null and differs for each live texture. Only
  // fake_destroy may free it, as it casts back to the same type.
  return {reinterpret_cast<qr::Texture*>(new int(image.width)), true};
}
void fake_destroy(void*, qr::Texture* t) {
  g_live_textures--;
  delete reinterpret_cast<int*>(t);
}

const std::vector<uint8_t> PIXELS = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255};
const qam::RAW_Options RAW{2, 2, qam::Image_Format::RGBA_UNORM8, 0};

class Thumbnails : public ::testing::Test {
 protected:
  // qts is started once for the suite and ended after its last test; the assets and the ui of each
  // test use the same qts::g_ctx.
  static void SetUpTestSuite() { ASSERT_TRUE(qts::resize(2)); }
  static void TearDownTestSuite() { qts::fini(); }

  void SetUp() override {
    g_live_textures = 0;
    dir = fs::canonical(test_support::temp_dir());
    files.sys_mount = qio::mount(&files, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
    files.mem_mount = qio::mount(&files, "mem", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::mem_kind, {});
    ASSERT_NE(files.mem_mount, nullptr);
    ASSERT_TRUE(qam::init(&assets, &qts::g_ctx, &files));
    ui = qui::create_context(qui::default_style(), &qts::g_ctx, &files, &assets);
    // A copy of the null back end with only the two texture calls replaced. It is a member because
    // the renderer is given its address and is shut down only in TearDown.
    backend = qr::null_backend;
    backend.texture_create = fake_create;
    backend.texture_destroy = fake_destroy;
    ASSERT_TRUE(qr::init_renderer(&ui->renderer, &backend, {}, heap_allocator()));
    init(&g_ctx, &files, ui);
  }
  void TearDown() override {
    // The thumbnails go first, while the renderer that destroys their textures still exists; the
    // count is checked right after. The rest follows in reverse order of SetUp, with the mounts
    // near the end because the assets use them.
    fini(&g_ctx);
    EXPECT_EQ(g_live_textures, 0);
    qr::fini_renderer(&ui->renderer);
    qui::fini_context(ui);
    qui::destroy_context(ui);
    qam::fini(&assets);
    while (!files.mounts.empty()) qio::unmount(&files, qio::mount_handle(files.mounts.back()));
    fs::remove_all(dir);
  }

  // Frames until every read in flight has finished, without updating.
  void settle(const std::vector<Thumbnail*>& ts) {
    // A thumbnail without a resource, such as one with an empty path, has nothing to wait for.
    // Waiting here makes the tests independent of timing: what changes afterwards is the work of
    // update alone.
    for (Thumbnail* t : ts)
      if (t->resource) qam::resource_wait(t->resource);
  }
  // A PNG file of the 2 x 2 pixels, written by the asset manager.
  std::string image_file(std::string_view name) {
    const std::string path = "sys://" + (dir / name).string();
    std::vector<uint8_t> pixels = PIXELS;
    qam::Image* image = qam::image_new("", heap_allocator());
    EXPECT_NE(qam::image_add_layer(image, "main", qam::Image_Format::RGBA_UNORM8, {2, 2}, pixels,
                                   qam::Image_Layer_Mode::COPY, heap_allocator()),
              nullptr);
    // The write runs in the background and uses the image, so the image is freed only after the
    // wait.
    qam::Resource* w = qam::write_file(&assets, path, "PNG", image, 0);
    EXPECT_NE(w, nullptr);
    if (w) {
      EXPECT_EQ(qam::resource_wait(w), qam::Status::COMPLETED);
      qam::dispose(&assets, w);
    }
    qam::image_free(image, heap_allocator());
    return path;
  }
  static int count(const std::vector<Thumbnail*>& ts, Thumbnail_Flag flag) {
    int n = 0;
    for (const Thumbnail* t : ts) n += t->flags.has(flag);
    return n;
  }

  qio::Context files;
  qam::Context assets;
  qui::Context* ui = nullptr;
  qr::Backend backend;
  fs::path dir;
};

TEST_F(Thumbnails, AtMostTwoBecomeTexturesPerFrame) {
  std::vector<Thumbnail*> ts;
  for (int i = 0; i < 5; i++) ts.push_back(load_thumbnail_custom(PIXELS, RAW));
  settle(ts);
  // All five reads are finished, so only the limit of two per update holds them back: the third
  // call makes the last one and the fourth finds nothing to do.
  for (int expected : {2, 4, 5, 5}) {
    update(&g_ctx);
    EXPECT_EQ(count(ts, Thumbnail_Flag::Loaded), expected);
  }
  EXPECT_EQ(ts[0]->width, 2);
  EXPECT_EQ(ts[0]->height, 2);
  EXPECT_TRUE(g_ctx.pending.empty());
}

TEST_F(Thumbnails, FailedReadsMakeNoTexture) {
  // Without RAW options the bytes must be a known image format, and these three are not.
  const std::vector<uint8_t> junk = {1, 2, 3};
  Thumbnail* bad = load_thumbnail_custom(junk);
  Thumbnail* missing = load_thumbnail_file(&g_ctx, "sys://" + (dir / "none.png").string());
  Thumbnail* empty = load_thumbnail_file(&g_ctx, "");
  EXPECT_EQ(empty->resource, nullptr);
  settle({bad, missing});
  update(&g_ctx);
  for (Thumbnail* t : {bad, missing, empty}) {
    EXPECT_TRUE(t->flags.has(Thumbnail_Flag::Failed));
    EXPECT_EQ(t->texture, nullptr);
  }
  EXPECT_EQ(g_ctx.pending.size(), 3u);  // failed ones wait for their disposal
  EXPECT_EQ(g_live_textures, 0);
}

TEST_F(Thumbnails, CachedFileIsSharedOnceLoaded) {
  const std::string path = image_file("a.png");
  Thumbnail* first = file(&g_ctx, path, true);
  ASSERT_NE(first, nullptr);
  // The first call returns the new thumbnail at once. Later calls for the same path return null
  // until it is loaded, so a caller must be ready for null.
  EXPECT_EQ(file(&g_ctx, path, true), nullptr);  // still loading
  settle({first});
  update(&g_ctx);
  EXPECT_EQ(file(&g_ctx, path, true), first);
  // Without caching, the same path gives a separate thumbnail with its own read. It is left in
  // flight here, and fini in TearDown has to dispose of it.
  Thumbnail* own = file(&g_ctx, path, false);
  EXPECT_NE(own, first);
  EXPECT_FALSE(own->flags.has(Thumbnail_Flag::Cached));
  clear(&g_ctx);  // the uncached one stays
  EXPECT_EQ(g_ctx.thumbnails, std::vector<Thumbnail*>{own});
  EXPECT_TRUE(g_ctx.cache.empty());
}

TEST_F(Thumbnails, CacheStaysUnderItsLimit) {
  std::vector<Thumbnail*> cached;
  // Makes 95 entries, one below the limit of 96. None of the files exists; an entry counts whether
  // or not its read succeeds.
  for (size_t i = 0; i + 1 < CACHE_LIMIT; i++) cached.push_back(file(&g_ctx, fmt::format("sys://{}/{}.qim", dir.string(), i), true));
  update(&g_ctx);
  EXPECT_EQ(g_ctx.cache.size(), CACHE_LIMIT - 1);
  file(&g_ctx, "sys://" + dir.string() + "/last.qim", true);
  update(&g_ctx);  // the 96th: the oldest cached goes in the same frame
  EXPECT_EQ(g_ctx.cache.size(), CACHE_LIMIT - 1);
  EXPECT_FALSE(g_ctx.cache.contains(fmt::format("sys://{}/0.qim", dir.string())));
  EXPECT_TRUE(g_ctx.cache.contains(fmt::format("sys://{}/1.qim", dir.string())));
}

TEST_F(Thumbnails, CustomThumbnailsAreNeverEvicted) {
  // These thumbnails are in g_ctx.thumbnails but have no cache entry, so reaching the limit with
  // them disposes of none.
  for (size_t i = 0; i < CACHE_LIMIT; i++) load_thumbnail_custom(PIXELS, RAW);
  update(&g_ctx);
  EXPECT_EQ(g_ctx.thumbnails.size(), CACHE_LIMIT);
}

TEST_F(Thumbnails, ProjectPreviewWithoutAFileFails) {
  Thumbnail* t = project(&g_ctx, "sys://" + (dir / "missing.flare").string());
  // Unlike file, project returns the same thumbnail even while its preview is still being made.
  EXPECT_EQ(project(&g_ctx, t->path), t);
  // The job clears loading when it ends. update must come after that, as it is what turns the
  // result into the Failed flag.
  ASSERT_TRUE(test_support::wait_until([&] { return !t->loading.load(); }));
  update(&g_ctx);
  EXPECT_TRUE(t->flags.has(Thumbnail_Flag::Failed));
  EXPECT_EQ(t->frame_count, 1);  // defaults kept
}

TEST_F(Thumbnails, DisposingDuringThePreviewJobWaitsForIt) {
  // Repeated because the timing varies: the job may be waiting, running or finished when dispose
  // is called. Without the wait in dispose, the job could write to a thumbnail that is already
  // freed.
  for (int i = 0; i < 20; i++) {
    Thumbnail* t = load_thumbnail_project(&g_ctx, "sys://" + (dir / "p.flare").string());
    dispose(t);  // right after creation: the job may not have started
  }
  EXPECT_TRUE(g_ctx.thumbnails.empty());
}

}  // namespace
