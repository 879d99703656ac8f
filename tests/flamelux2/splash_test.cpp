// The splash screen drawn by SDL's software renderer into a surface, its
// frame corners, frame order and shutdown, and the embedded art checked by
// independent tools.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "flamelux2/resources/builtin_resources.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "qio/context.h"
#include "qio/filesystem.h"
#include "qio/kinds.h"
#include "qio/mount_mem.h"
#include "qio/mount_zip.h"
#include "qio/stream.h"
#include "support/test_support.h"
#include "support/wait.h"

// Checks the splash screen by building its Context by hand and reading back the pixels it draws.
// Software renderers paint into plain surfaces, so colours can be compared in memory, and only the
// presentation test needs a display. In that test the splash thread draws to a canvas under a
// mutex and the main thread copies the result to a hidden window. What a Context holds is released
// by splash_fini, while surfaces the tests make for a renderer are freed after it. The embedded
// art is mounted as a file system, listed, probed for image sizes and handed to outside programs.
extern "C" int stbi_info_from_memory(const unsigned char* buffer, int len, int* x, int* y, int* comp);

namespace {

using splashscreen::Context;

class Splash_Draw : public ::testing::Test {
 protected:
  void SetUp() override {
    surface = SDL_CreateRGBSurfaceWithFormat(0, splashscreen::WINDOW_WIDTH, splashscreen::WINDOW_HEIGHT, 32,
                                             SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    splash.renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(splash.renderer, nullptr);
    // Blending lets a draw colour's alpha mix with what is already on the surface instead of
    // overwriting it.
    SDL_SetRenderDrawBlendMode(splash.renderer, SDL_BLENDMODE_BLEND);
  }
  void TearDown() override {
    // The renderer draws into the surface, so it has to go first. This also runs when an assertion
    // in SetUp failed, with the renderer or the surface still null.
    splashscreen::splash_fini(splash);
    SDL_FreeSurface(surface);
  }
  // The pitch is in bytes, so a quarter of it is the row length in 32-bit pixels, padding
  // included. In ARGB8888 the pixel 0xFF007DD7 gives {0, 125, 215}.
  std::array<int, 3> rgb(int x, int y) const {
    const uint32_t p = static_cast<const uint32_t*>(surface->pixels)[size_t(y) * size_t(surface->pitch / 4) + size_t(x)];
    return {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
  }
  SDL_Surface* surface = nullptr;
  Context splash;
};

TEST_F(Splash_Draw, ProgressLineOverTheTrack) {
  splashscreen::draw(splash, 0.5);
  const std::array<int, 3> line{0, 125, 215}, track{26, 27, 28};
  EXPECT_EQ(rgb(12, 304), line);
  EXPECT_EQ(rgb(12 + 325, 304), line);  // 652 x 0.5 = 326 pixels
  // The line fills x = 12 to 337 and the track takes over at 338, so an error of one pixel in
  // either direction fails.
  EXPECT_EQ(rgb(12 + 326, 304), track);
  // Same column as the line but one row lower: the line is a single pixel high.
  EXPECT_EQ(rgb(12, 305), track);
  EXPECT_EQ(rgb(651, 308), track);  // the track runs to the window's edge
  // With row 308 still track, black here fixes the track's last row.
  EXPECT_EQ(rgb(100, 309), (std::array<int, 3>{0, 0, 0}));
}

TEST(Splash_Frames, UpperCornersAreCutSoftly) {
  // Opaque white everywhere, so an alpha below 255 can only come from the cut.
  std::vector<uint8_t> image(size_t(splashscreen::FRAME_WIDTH) * splashscreen::FRAME_HEIGHT * 4, 255);
  splashscreen::shape_upper_corners(image.data(), splashscreen::FRAME_WIDTH, splashscreen::FRAME_HEIGHT);
  // Alpha is the fourth byte of a pixel: at a width of 640, (4, 4) is byte (4 x 640 + 4) x 4 + 3 =
  // 10259.
  auto alpha = [&](int x, int y) { return int(image[(size_t(y) * splashscreen::FRAME_WIDTH + size_t(x)) * 4 + 3]); };
  struct Row {
    int x, y, a;
  };
  // The right corner mirrors the left, x becoming 639 - x, so (4, 4) and (635, 4) share the alpha
  // 36. The lower corners must stay opaque.
  for (const Row& r : {Row{0, 0, 0}, Row{4, 4, 36}, Row{5, 5, 255}, Row{15, 0, 254}, Row{639, 0, 0}, Row{635, 4, 36},
                       Row{0, 303, 255}, Row{639, 303, 255}})
    EXPECT_EQ(alpha(r.x, r.y), r.a) << r.x << ", " << r.y;
}

TEST(Splash_Frames, CounterLoopsAndNamesTheFiles) {
  EXPECT_EQ(splashscreen::next_frame(298, 300), 299);
  EXPECT_EQ(splashscreen::next_frame(299, 300), 0);
  // A plain remainder by the frame count would divide by zero here.
  EXPECT_EQ(splashscreen::next_frame(0, 0), 0);  // no frames: the counter stays
  EXPECT_EQ(splashscreen::frame_path(299), "splash://frame299.jpg");
}

TEST(Splash_Fini, FreesARecordThatNeverStartedAndJoinsAThreadThatNeverShowed) {
  Context empty;
  splashscreen::splash_fini(empty);  // nothing made: nothing to do
  EXPECT_EQ(empty.thread, nullptr);

  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_ARGB8888);
  Context splash;
  splash.renderer = SDL_CreateSoftwareRenderer(surface);
  // A texture belongs to its renderer and cannot outlive it, so splash_fini has both to clear in a
  // workable order.
  splash.background = SDL_CreateTexture(splash.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 640, 304);
  // The thread works on this very Context, which must stay in place until the join. splash_fini
  // takes over the heap-allocated thread object.
  splash.thread = new std::thread(splashscreen::splash_thread_proc, &splash);
  // Gives the thread time to get under way, so that the stop most likely meets it already running
  // without progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  splashscreen::splash_fini(splash);  // before any progress
  EXPECT_EQ(splash.thread, nullptr);
  EXPECT_EQ(splash.renderer, nullptr);
  EXPECT_EQ(splash.background, nullptr);
  EXPECT_FALSE(splash.present.load());
  SDL_FreeSurface(surface);
}

// The splash thread draws off screen and never calls the window system
// (two threads on SDL's display connection hung the start-up): its window
// shows only when the main thread presents a finished drawing.
TEST(Splash_Present, TheThreadDrawsAndTheMainThreadShows) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no display: " << SDL_GetError();
  Context splash;
  splash.window = SDL_CreateWindow("Flamelux", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   splashscreen::WINDOW_WIDTH, splashscreen::WINDOW_HEIGHT,
                                   SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
  ASSERT_NE(splash.window, nullptr) << SDL_GetError();
  // SDL owns this surface and frees it with the window, so the test never frees it and reads it
  // only before splash_fini.
  SDL_Surface* surface = SDL_GetWindowSurface(splash.window);
  ASSERT_NE(surface, nullptr) << SDL_GetError();
  // Same size and pixel format as the window's surface, so presenting needs neither scaling nor
  // colour conversion.
  splash.canvas =
      SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, surface->format->BitsPerPixel, surface->format->format);
  // Copies pixels as they are; blending would mix them with the window's old content if the format
  // carries alpha.
  SDL_SetSurfaceBlendMode(splash.canvas, SDL_BLENDMODE_NONE);
  splash.renderer = SDL_CreateSoftwareRenderer(splash.canvas);
  ASSERT_NE(splash.renderer, nullptr);
  splashscreen::present(splash);  // nothing drawn yet: nothing to show
  EXPECT_EQ(SDL_GetWindowFlags(splash.window) & SDL_WINDOW_SHOWN, 0u);

  // Set before the thread starts, so that its first finished drawing already shows one half.
  splashscreen::show_progress(splash, 0.5);
  splash.thread = new std::thread(splashscreen::splash_thread_proc, &splash);
  // The flag is shared with the drawing thread, hence the lock. It is released between polls, or
  // the thread could not get at the canvas.
  const bool drawn = test_support::wait_until([&] {
    std::lock_guard guard(splash.canvas_mutex);
    return splash.drawn;
  });
  // Deliberately not fatal: an early return would destroy the Context while the thread still uses
  // it, and skip the join in splash_fini.
  EXPECT_TRUE(drawn);
  EXPECT_EQ(SDL_GetWindowFlags(splash.window) & SDL_WINDOW_SHOWN, 0u) << "the splash thread showed the window";
  splashscreen::present(splash);
  EXPECT_NE(SDL_GetWindowFlags(splash.window) & SDL_WINDOW_SHOWN, 0u);
  // What the window got is the drawing: the progress line at half the width.
  auto rgb = [&](int x, int y) {
    uint8_t r = 0, g = 0, b = 0;
    const auto* row = static_cast<const uint8_t*>(surface->pixels) + size_t(y) * size_t(surface->pitch);
    uint32_t pixel = 0;
    // The window's format is the display's choice, so the pixel size comes from the format, and
    // SDL_GetRGB does the decoding.
    std::memcpy(&pixel, row + size_t(x) * surface->format->BytesPerPixel, surface->format->BytesPerPixel);
    SDL_GetRGB(pixel, surface->format, &r, &g, &b);
    return std::array<int, 3>{r, g, b};
  };
  EXPECT_EQ(rgb(12, 304), (std::array<int, 3>{0, 125, 215}));
  EXPECT_EQ(rgb(12 + 326, 304), (std::array<int, 3>{26, 27, 28}));

  splashscreen::splash_fini(splash);
  EXPECT_EQ(splash.thread, nullptr);
  EXPECT_EQ(splash.canvas, nullptr);
  EXPECT_EQ(splash.window, nullptr);
  // SDL stays up: quitting it would unload the X11 library it opened, whose
  // own blocks LeakSanitizer could then no longer name (and so not pass over).
}

// The embedded archive holds exactly the 300 frames, each a 640 x 304 JPEG;
// unzip and pngcheck accept the archive and the overlay.
TEST(Splash_Art, EmbeddedFramesAndOverlay) {
  const std::span<const uint8_t> zip = flamelux2::splash_frames_zip();
  const std::span<const uint8_t> png = flamelux2::splash_overlay_png();
  ASSERT_FALSE(zip.empty());
  ASSERT_FALSE(png.empty());
  // Unmounts in its destructor, so a fatal assertion that leaves the test early cleans up too. It
  // works from the end of the list, and the loop ends because unmounting removes the entry.
  struct File_System {
    qio::Context ctx;
    ~File_System() {
      while (!ctx.mounts.empty()) qio::unmount_unlocked(&ctx, qio::mount_handle(ctx.mounts.back()));
    }
  } file_system;
  qio::Context& fs = file_system.ctx;
  const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
  fs.sys_mount = qio::mount_unlocked(&fs, "sys", rw, &qio::sys_kind, {});  // the zip's private copies
  fs.mem_mount = qio::mount(&fs, "mem", rw, &qio::mem_kind, {});
  ASSERT_NE(fs.mem_mount, nullptr);
  qio::Mount* m = qio::mount_zip_memory(&fs, "splash", zip.data(), zip.size());
  ASSERT_NE(m, nullptr);
  std::optional<std::vector<qio::Ent>> ents = qio::list_directory(&fs, "splash://");
  ASSERT_TRUE(ents.has_value());
  std::set<std::string> names;
  // The names are copied out before ents_free releases the entries.
  for (const qio::Ent& e : *ents) names.insert(std::string(e.name));
  qio::ents_free(&*ents);
  std::set<std::string> expected;
  for (int i = 0; i < 300; ++i) expected.insert("frame" + std::to_string(i) + ".jpg");
  // Comparing whole sets catches a missing frame and a stray file alike.
  EXPECT_EQ(names, expected);
  for (int i : {0, 150, 299}) {
    qio::Stream* s = qio::stream_open_file_on(&fs, m, "frame" + std::to_string(i) + ".jpg", {qio::Stream_Flag::READ});
    ASSERT_NE(s, nullptr);
    std::optional<std::vector<uint8_t>> bytes = qio::stream_read_all(s);
    // Closed before the result is asserted, so that a failed read does not leave the stream open.
    qio::stream_close(s);
    ASSERT_TRUE(bytes.has_value());
    int w = 0, h = 0, comp = 0;
    // Reads the image header only and decodes no pixels; the first, middle and last frames stand
    // for the rest.
    ASSERT_TRUE(stbi_info_from_memory(bytes->data(), int(bytes->size()), &w, &h, &comp));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 304);
  }
  int w = 0, h = 0, comp = 0;
  ASSERT_TRUE(stbi_info_from_memory(png.data(), int(png.size()), &w, &h, &comp));
  EXPECT_EQ(w, 652);
  EXPECT_EQ(h, 441);
  // Four components mean the overlay carries an alpha channel.
  EXPECT_EQ(comp, 4);

  const std::filesystem::path out = test_support::output_dir();
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the tools open it.
  std::ofstream(out / "splash_frames.zip", std::ios::binary)
      .write(reinterpret_cast<const char*>(zip.data()), std::streamsize(zip.size()));
  std::ofstream(out / "splash_overlay.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  // Zero means the shell found the tool and the tool accepted the file; a machine without unzip or
  // pngcheck fails here.
  EXPECT_EQ(std::system(("unzip -tq '" + (out / "splash_frames.zip").string() + "' > /dev/null").c_str()), 0);
  EXPECT_EQ(std::system(("pngcheck -q '" + (out / "splash_overlay.png").string() + "' > /dev/null").c_str()), 0);
}

}  // namespace
