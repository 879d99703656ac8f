// A video card's image: the thumbnail link made from the video id, read
// through the file system's "https" mount from a local HTTPS server (trusted
// only through the CA-file setting), decoded and shown through the atlas.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "http/http.h"
#include "http/test_server.h"
#include "qam/qam.h"
#include "qio/init.h"
#include "qts/context.h"
#include "qui/home_screen/endpoints/endpoints.h"
#include "qui/home_screen/home_screen.h"
#include "qui/layout.h"
#include "qui/renderer/backend.h"
#include "qui/thumbnail/cards.h"
#include "qui/thumbnail/thumbnail.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace hs = qui_home_screen;
namespace qt = qui_thumbnail;
namespace qr = qui_renderer;

// The handle is really a heap int holding the image width, so no graphics device is needed.
// fake_destroy casts it back to int and deletes it; the two functions must be installed as a pair.
qr::Texture_Result fake_create(void*, const qr::Image& image, qr::Texture_Filter, qr::Texture_Wrap,
                               std::string_view) {
  return {reinterpret_cast<qr::Texture*>(new int(image.width)), true};
}
void fake_destroy(void*, qr::Texture* t) { delete reinterpret_cast<int*>(t); }

class Video_Thumbnail : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::canonical(test_support::temp_dir());
    // These sources are global to the process. They are copied before the first change so that
    // TearDown can put them back for later tests.
    saved_sources = qio::g_init_sources;
    qio::g_init_sources.environ_file = (dir / "environ").string();
    // The environ file holds entries ended by a NUL byte. The '\0' is streamed as a char because a
    // string literal would stop before its terminator.
    std::ofstream(qio::g_init_sources.environ_file, std::ios::binary) << "HOME=" << dir.string() << '\0';
    // The link target need not exist; creating a symlink does not look it up.
    fs::create_symlink("/opt/flamelux/bin/flamelux", dir / "exe");
    qio::g_init_sources.exe_link = (dir / "exe").string();
    fs::create_directories(dir / "server");
    // The server starts before the settings are filled in, since its CA file goes into them and
    // its port goes into the thumbnail host below.
    ASSERT_TRUE(server.start(dir / "server"));
    http::Settings settings;
    settings.ca_file = server.ca_file();
    http::set_settings(settings);
    qts::init();
    ASSERT_TRUE(qio::init(&files, &qts::g_ctx));
    ASSERT_TRUE(qam::init(&assets, &qts::g_ctx, &files));
    ui = qui::create_context(qui::default_style(), &qts::g_ctx, &files, &assets);
    backend = qr::null_backend;
    // Only texture creation and destruction are replaced; the remaining entries stay those of the
    // null back end.
    backend.texture_create = fake_create;
    backend.texture_destroy = fake_destroy;
    ASSERT_TRUE(qr::init_renderer(&ui->renderer, &backend, {}, heap_allocator()));
    ui->io.window_size = {1280, 720};
    qt::init(&qt::g_ctx, &files, ui);
    saved_endpoints = hs::endpoints();
    host = "127.0.0.1:" + std::to_string(server.https_port());
    hs::endpoints().video_thumbnail_host = host;
  }
  // gtest calls this even after a failed ASSERT in SetUp, so ui can still be null when an earlier
  // step failed.
  void TearDown() override {
    if (ui != nullptr) qui::fini_context(ui);  // the home context, before the thumbnails it uses
    qt::fini(&qt::g_ctx);
    if (ui != nullptr) {
      qr::fini_renderer(&ui->renderer);
      qui::destroy_context(ui);
    }
    qam::fini(&assets);
    qio::fini(&files);
    qts::fini();
    http::set_settings({});
    qio::g_init_sources = saved_sources;
    hs::endpoints() = saved_endpoints;
    server.stop();
    fs::remove_all(dir);
  }

  // A small JPEG written by PIL.
  std::string jpeg() {
    // The size matters to the test: the atlas observer expects a thumbnail width of 48. The path
    // is passed as an argument and read as sys.argv[1].
    const fs::path p = dir / "thumb.jpg";
    const std::string cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                            "Image.new('RGB', (48, 36), (200, 80, 20)).save(sys.argv[1], 'JPEG')\" '" +
                            p.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test_http::Server server;
  qio::Init_Sources saved_sources;
  qio::Context files;
  qam::Context assets;
  qui::Context* ui = nullptr;
  qr::Backend backend;
  hs::Endpoints saved_endpoints;
  std::string host;
  fs::path dir;
};

TEST_F(Video_Thumbnail, TheVideoCardLoadsItsImageOverHttps) {
  // The file path carries abc_1, the id in the watch link given to add_youtube_video_item, so this
  // route is hit only if the id was extracted correctly.
  const std::string path = "/vi/abc_1/hqdefault.jpg";
  server.set_route(path, 200, jpeg(), {"Content-Type: image/jpeg"});
  hs::Context* home = hs::init_context(ui);
  // The loop below updates qt::g_ctx, so the home screen has to load its images through that same
  // context.
  ASSERT_EQ(home->thumbnails, &qt::g_ctx);
  int atlas_draws = 0;
  // The lambda captures nothing; the counter reaches it through observer_data. A non-zero count is
  // what ends the frame loop.
  home->atlas.observer = [](void* data, const qt::Atlas*, qui::Rect, const qt::Thumbnail* t, int64_t, double) {
    ++*static_cast<int*>(data);
    EXPECT_EQ(t->width, 48);
  };
  home->atlas.observer_data = &atlas_draws;
  hs::add_youtube_video_item(home, "https://v.test/watch?v=abc_1", "A video", "About it");
  ASSERT_EQ(home->items.size(), 1u);

  const std::string image = "https://" + host + path;
  // Loading runs over real time, so the wait is bounded by the steady clock and a failed download
  // ends in the assertion below, not in a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  double t = 0;
  while (atlas_draws == 0 && std::chrono::steady_clock::now() < deadline) {
    // Interface time advances by a fixed 1/60 s per pass, independent of the 5 ms of real sleep
    // that lets the download progress.
    qui::begin_frame(ui, t += 1.0 / 60);
    qr::reset_draw_list(ui->renderer.draw_list);
    qui::push_layout(ui, {0, 0, 1280, 720}, {0, 0});
    qt::item_grid(ui, home, home->items, -1);
    qui::drop_layout(ui);
    qui::end_frame(ui);
    qt::update(&qt::g_ctx);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(atlas_draws, 0) << "the image never loaded";
  // The cache is keyed by the full link, including the local host and port that replaced the usual
  // thumbnail host.
  const auto it = qt::g_ctx.cache.find(image);
  ASSERT_NE(it, qt::g_ctx.cache.end());
  EXPECT_TRUE(it->second->flags.has(qt::Thumbnail_Flag::Loaded));
  // The card is drawn again on each pass while the image loads, yet that must lead to a single
  // download.
  EXPECT_EQ(server.requests_for(path).size(), 1u);
  for (const test_http::Logged_Request& r : server.requests()) EXPECT_EQ(r.scheme, "https") << r.path;
}

}  // namespace
