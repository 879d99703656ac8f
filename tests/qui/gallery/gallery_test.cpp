// The gallery program on an Xvfb of the test's own: each scene's capture is a
// valid PNG, two runs give the same pixels, and the widgets show the style's
// colours where the program says they are.
#include <gtest/gtest.h>
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "qui/context.h"
#include "support/test_support.h"
#include "support/x11/own_display.h"

namespace {

struct Gallery_Run {
  std::string output;
  bool exited_ok = false;
  std::map<std::string, qui::Rect> probes;
};

// The gallery with the pointer parked outside its 800 x 600 window.
Gallery_Run run_gallery(const test_support::Own_Display& display, const std::string& scene, const std::string& out) {
  display.run("xdotool mousemove 900 700");
  Gallery_Run r;
  // No leak check in the program: SDL never closes its D-Bus connection, and
  // the GL driver it unloads leaves blocks without roots. LP_NUM_THREADS=0
  // keeps llvmpipe from stalling at close.
  r.output = display.output("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" LP_NUM_THREADS=0 " GALLERY_EXE " --scene " + scene + " --frames 8 --out '" + out +
                            "'; echo exit=$?");
  r.exited_ok = r.output.find("exit=0\n") != std::string::npos;
  std::istringstream lines(r.output);
  std::string word, name;
  while (lines >> word) {
    if (word != "probe") continue;
    qui::Rect rect;
    lines >> name >> rect.x >> rect.y >> rect.w >> rect.h;
    r.probes[name] = rect;
  }
  return r;
}

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  qui_renderer::Color at(int x, int y) const {
    const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2], 255};
  }
};

Image load(const std::string& path) {
  Image img;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int n = 0;
  uint8_t* p = stbi_load_from_memory(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), &img.w,
                                     &img.h, &n, 3);
  if (p != nullptr) img.rgb.assign(p, p + size_t(img.w) * size_t(img.h) * 3);
  stbi_image_free(p);
  return img;
}

// Beside the other toolkit samples: build/test-output/qui/gallery_<scene>.png.
std::string png_path(const std::string& scene) {
  return (test_support::output_dir().parent_path() / ("gallery_" + scene + ".png")).string();
}

class Gallery : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(display.name().empty()) << "Xvfb did not start"; }
  test_support::Own_Display display{"1024x768x24"};
};

class Gallery_Scene : public Gallery, public ::testing::WithParamInterface<const char*> {};

TEST_P(Gallery_Scene, CaptureIsAValidPngAndRepeatsExactly) {
  const std::string scene = GetParam();
  const std::string first = png_path(scene);
  const std::string second = (test_support::temp_dir() / ("gallery_" + scene + "_again.png")).string();
  Gallery_Run a = run_gallery(display, scene, first);
  ASSERT_TRUE(a.exited_ok) << a.output;
  EXPECT_EQ(std::system(("pngcheck -q '" + first + "' >/dev/null").c_str()), 0);
  Gallery_Run b = run_gallery(display, scene, second);
  ASSERT_TRUE(b.exited_ok) << b.output;
  // ImageMagick prints the count of differing pixels on standard error.
  std::string diff = display.output("compare -metric AE '" + first + "' '" + second + "' null: 2>&1");
  EXPECT_EQ(diff, "0");
  Image img = load(first);
  EXPECT_EQ(img.w, 800);
  EXPECT_EQ(img.h, 600);
}

INSTANTIATE_TEST_SUITE_P(Scenes, Gallery_Scene, ::testing::Values("widgets", "popups", "modal", "docking"));

TEST_F(Gallery, WidgetsShowTheStyleColours) {
  struct Case {
    const char* scene;
    const char* probe;
    qui::Color_Id color;
  };
  const Case cases[] = {
      {"widgets", "button", qui::Color_Id::Widget},
      {"widgets", "tab", qui::Color_Id::Accent},
      {"modal", "primary", qui::Color_Id::Accent},
  };
  qui::Style style = qui::default_style();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scene) + " " + c.probe);
    const std::string out = (test_support::temp_dir() / (std::string(c.scene) + "_" + c.probe + ".png")).string();
    Gallery_Run r = run_gallery(display, c.scene, out);
    ASSERT_TRUE(r.exited_ok) << r.output;
    ASSERT_TRUE(r.probes.count(c.probe)) << r.output;
    const qui::Rect rect = r.probes[c.probe];
    ASSERT_GT(rect.w, 8);
    ASSERT_GT(rect.h, 8);
    Image img = load(out);
    ASSERT_EQ(img.w, 800);
    // Left of any centred text, clear of the rounded corners.
    const qui_renderer::Color got = img.at(rect.x + 4, rect.y + rect.h / 2);
    const qui_renderer::Color want = style.color(c.color);
    EXPECT_EQ((std::array<int, 3>{got.r, got.g, got.b}), (std::array<int, 3>{want.r, want.g, want.b}));
  }
}

}  // namespace
