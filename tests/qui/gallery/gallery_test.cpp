// The gallery program on an Xvfb of the test's own: each scene's capture is a
// valid PNG, two runs give the same pixels, the widgets show the style's
// colours where the program says they are, and real input from xdotool
// reaches the widgets and the clipboard.
#include <gtest/gtest.h>
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "color_gradient/color_gradient.h"
#include "qui/color_gradient/gradient_texture.h"
#include "qui/context.h"
#include "qui/icons.h"
#include "support/test_support.h"
#include "support/x11/live_program.h"
#include "support/x11/own_display.h"

namespace {

struct Gallery_Run {
  std::string output;
  bool exited_ok = false;
  std::map<std::string, qui::Rect> probes;
};

// No leak check in the program: SDL never closes its D-Bus connection, and
// the GL driver it unloads leaves blocks without roots. LP_NUM_THREADS=0
// keeps llvmpipe from stalling at close.
const std::string GALLERY_COMMAND =
    "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" LP_NUM_THREADS=0 " + test_support::build_path("GALLERY_EXE");

// Out of the gallery's 800 x 600 window at (0, 0).
int park_pointer(const test_support::Own_Display& display) { return test_support::pointer_to(display, 900, 700); }

// The options that pick a renderer back end; the render interface's keep
// their program-binary cache in a home of their own.
std::string backend_options(const std::string& backend) {
  if (backend == "gl") return "";
  return " --backend " + backend;
}
std::string home_environment(const std::filesystem::path& home) {
  std::filesystem::create_directories(home);
  return "HOME='" + home.string() + "' ";
}

// The gallery with the pointer parked outside its window.
Gallery_Run run_gallery(const test_support::Own_Display& display, const std::string& scene, const std::string& out,
                        const std::string& backend = "gl", const std::string& environment = "") {
  park_pointer(display);
  Gallery_Run r;
  r.output = display.output(environment + GALLERY_COMMAND + " --scene " + scene + backend_options(backend) +
                            " --frames 8 --out '" + out + "'; echo exit=$?");
  r.exited_ok = r.output.find("exit=0\n") != std::string::npos;
  r.probes = test_support::read_probes(r.output);
  return r;
}

// The gallery kept running while a check acts on it from outside.
class Live_Gallery : public test_support::Live_Program {
 public:
  Live_Gallery(const test_support::Own_Display& display, const std::string& scene, const std::string& out,
               const std::string& backend = "gl", const std::string& environment = "")
      : Live_Program(display,
                     environment + GALLERY_COMMAND + " --scene " + scene + backend_options(backend) +
                         " --frames 8 --out '" + out + "'",
                     out + ".stop") {}
};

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
  uint8_t* p =
      stbi_load_from_memory(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), &img.w, &img.h, &n, 3);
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

INSTANTIATE_TEST_SUITE_P(Scenes, Gallery_Scene,
                         ::testing::Values("widgets", "popups", "modal", "docking", "icons", "home", "color", "curves",
                                           "gradients"));

bool near(qui_renderer::Color got, const std::array<double, 3>& want, int tolerance) {
  const int w[3] = {int(want[0] * 255), int(want[1] * 255), int(want[2] * 255)};
  return std::abs(got.r - w[0]) <= tolerance && std::abs(got.g - w[1]) <= tolerance &&
         std::abs(got.b - w[2]) <= tolerance;
}

// The GPU's ring shows at each angle the hue the picker computes there.
TEST_F(Gallery, HueRingMatchesTheConversion) {
  const std::string out = (test_support::temp_dir() / "color_ring.png").string();
  Gallery_Run r = run_gallery(display, "color", out);
  ASSERT_TRUE(r.exited_ok) << r.output;
  const qui::Rect ring = r.probes["ring"];  // outer square; h holds the inner radius
  ASSERT_GT(ring.w, 40) << r.output;
  const Image img = load(out);
  ASSERT_EQ(img.w, 800);
  const double cx = ring.x + ring.w / 2.0, cy = ring.y + ring.w / 2.0, mid = (ring.h + ring.w / 2.0) / 2;
  for (int k = 0; k < 8; ++k) {
    const double hue = k / 8.0, a = -2 * M_PI * hue;
    const int x = int(std::lround(cx + mid * std::cos(a))), y = int(std::lround(cy + mid * std::sin(a)));
    // The picker's colour (hue 0.07) puts the ring's marker between two samples.
    const qui_renderer::Color got = img.at(x, y);
    const auto want = color_gradient::hsv_to_rgb(hue, 1, 1);
    EXPECT_TRUE(near(got, want, 2)) << "hue " << hue << " at " << x << "," << y << ": " << int(got.r) << " "
                                    << int(got.g) << " " << int(got.b);
  }
}

// The strip shows the gradient's image, texel for texel.
TEST_F(Gallery, GradientStripMatchesItsImage) {
  const std::string out = (test_support::temp_dir() / "gradient_strip.png").string();
  Gallery_Run r = run_gallery(display, "gradients", out);
  ASSERT_TRUE(r.exited_ok) << r.output;
  const qui::Rect strip = r.probes["strip"];
  ASSERT_EQ(strip.w, 512) << r.output;
  const color_gradient::Color_Gradient fire{
      color_gradient::Color_Space::RGB, {0, 0.5, 1}, {{0, 0, 0, 1}, {1, 0.4, 0, 1}, {1, 1, 0.8, 1}}};
  qui_renderer::Image want;
  qui_color_gradient::make_gradient_image(&want, fire);
  const Image img = load(out);
  ASSERT_EQ(img.w, 800);
  for (int x = 2; x < strip.w - 2; x += 5) {
    const qui_renderer::Color got = img.at(strip.x + x, strip.y + strip.h / 2);
    const uint8_t* p = &want.data[size_t(x) * 4];
    EXPECT_TRUE(std::abs(got.r - p[0]) <= 2 && std::abs(got.g - p[1]) <= 2 && std::abs(got.b - p[2]) <= 2)
        << "pixel " << x << ": " << int(got.r) << " " << int(got.g) << " " << int(got.b) << " want " << int(p[0]) << " "
        << int(p[1]) << " " << int(p[2]);
  }
}

// Every icon the scenes draw has a picture: no pixel in the placeholder's
// warning tint, and no unknown name logged. The icon sheets are kept beside
// the other samples.
TEST_F(Gallery, NoSceneDrawsTheMissingIconPattern) {
  struct Case {
    const char* scene;
    const char* file;
  };
  const Case cases[] = {
      {"widgets", "gallery_widgets_icons.png"}, {"popups", "gallery_popups_icons.png"},
      {"modal", "gallery_modal_icons.png"},     {"docking", "gallery_docking_icons.png"},
      {"icons", "icons_sheet_x100.png"},        {"icons_x250", "icons_sheet_x250.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    const std::string out = (test_support::output_dir().parent_path() / c.file).string();
    park_pointer(display);
    // Standard error too: that is where the log goes.
    const std::string output =
        display.output(GALLERY_COMMAND + " --scene " + c.scene + " --frames 8 --out '" + out + "' 2>&1; echo exit=$?");
    ASSERT_NE(output.find("exit=0\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("Unknown icon"), std::string::npos) << output;
    EXPECT_EQ(std::system(("pngcheck -q '" + out + "' >/dev/null").c_str()), 0);
    const Image img = load(out);
    ASSERT_EQ(img.w, 800);
    int tinted = 0, lit = 0;
    for (int y = 0; y < img.h; ++y)
      for (int x = 0; x < img.w; ++x) {
        const qui_renderer::Color p = img.at(x, y);
        tinted += p.r == qui::PLACEHOLDER_TINT.r && p.g == qui::PLACEHOLDER_TINT.g && p.b == qui::PLACEHOLDER_TINT.b;
        lit += p.r > 100 || p.g > 100 || p.b > 100;
      }
    EXPECT_EQ(tinted, 0);
    if (std::string_view(c.scene).starts_with("icons")) {
      EXPECT_GT(lit, 2000) << "the sheet shows the icons";
    }
  }
}

TEST_F(Gallery, WidgetsShowTheStyleColours) {
  struct Case {
    const char* scene;
    const char* probe;
    qui::Color_Id color;
  };
  const Case cases[] = {
      {"widgets", "button", qui::Color_Id::Widget},
      {"widgets", "toggle", qui::Color_Id::Widget},  // off until clicked (below)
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

// Accent at alpha 70 over the text box's background: the selection band.
TEST_F(Gallery, NotesBoxShowsPartOfItsTextSelected) {
  const std::string out = (test_support::temp_dir() / "widgets_selection.png").string();
  Gallery_Run r = run_gallery(display, "widgets", out);
  ASSERT_TRUE(r.exited_ok) << r.output;
  ASSERT_TRUE(r.probes.count("notes")) << r.output;
  const qui::Rect box = r.probes["notes"];
  const Image img = load(out);
  ASSERT_EQ(img.w, 800);
  qui::Style style = qui::default_style();
  const qui_renderer::Color accent = style.color(qui::Color_Id::Accent);
  const qui_renderer::Color under = style.color(qui::Color_Id::Textbox_Background);
  auto blend = [](uint8_t a, uint8_t b) { return (int(a) * 70 + int(b) * (255 - 70)) / 255; };
  auto band = [&](qui_renderer::Color c) {
    return std::abs(c.r - blend(accent.r, under.r)) <= 2 && std::abs(c.g - blend(accent.g, under.g)) <= 2 &&
           std::abs(c.b - blend(accent.b, under.b)) <= 2;
  };
  // The longest run of band pixels in one row, inside the box's frame.
  int longest = 0;
  for (int y = box.y + 2; y < box.y + box.h - 2; ++y)
    for (int x = box.x + 2, run = 0; x < box.x + box.w - 2; ++x) {
      run = band(img.at(x, y)) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  // "and" of "Smoke and fire": a band, not the whole text.
  EXPECT_GE(longest, 12);
  EXPECT_LE(longest, box.w / 4);
}

// Real clicks need the pointer seen on the widget first: a move and a click
// taken in by one frame would find nothing hovered. Returns the probe.
qui::Rect point_at(const test_support::Own_Display& display, Live_Gallery* live, const std::string& probe) {
  const qui::Rect r = live->probes()[probe];
  if (r.w > 0 && test_support::pointer_to(display, r.x + r.w / 2, r.y + r.h / 2) == 0 &&
      live->wait_for("status hover=" + probe + " "))
    return r;
  return {};
}

// The toggle starts off (`Widget`, above); a real click turns it on, and
// with the pointer moved away again its cell shows `Widget_Selected`.
TEST_F(Gallery, ClickedToggleShowsSelected) {
  const std::filesystem::path dir = test_support::temp_dir();
  for (const std::string backend : {"gl", "qri-gl"}) {
    SCOPED_TRACE(backend);
    ASSERT_EQ(park_pointer(display), 0);
    const std::string out = (dir / ("widgets_clicked_" + backend + ".png")).string();
    Live_Gallery live(display, "widgets", out, backend, home_environment(dir / "home"));
    ASSERT_TRUE(live.wait_for("ready")) << live.output();
    const qui::Rect toggle = point_at(display, &live, "toggle");
    ASSERT_GT(toggle.w, 8) << live.output();
    ASSERT_EQ(display.run("xdotool click 1"), 0);
    ASSERT_TRUE(live.wait_for(" loop=1")) << live.output();
    ASSERT_EQ(park_pointer(display), 0);
    ASSERT_TRUE(live.wait_for("status hover=none loop=1")) << live.output();
    ASSERT_TRUE(live.finish()) << live.output();
    const Image img = load(out);
    ASSERT_EQ(img.w, 800);
    const qui_renderer::Color got = img.at(toggle.x + 4, toggle.y + toggle.h / 2);
    const qui_renderer::Color want = qui::default_style().color(qui::Color_Id::Widget_Selected);
    EXPECT_EQ((std::array<int, 3>{got.r, got.g, got.b}), (std::array<int, 3>{want.r, want.g, want.b}));
  }
}

// The pointer moved by absolute jumps alone (no device motion, no click,
// as xdotool and remote desktops move it) is followed frame by frame: the
// hover goes from widget to widget, and the first click lands on the widget
// under the pointer, not on the one hovered before.
TEST_F(Gallery, PointerJumpsAloneMoveTheHoverAndTheFirstClick) {
  const std::filesystem::path dir = test_support::temp_dir();
  ASSERT_EQ(park_pointer(display), 0);
  const std::string out = (dir / "widgets_jumps.png").string();
  Live_Gallery live(display, "widgets", out, "gl", home_environment(dir / "home"));
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  const auto jump_to = [&](const std::string& probe) {
    const qui::Rect r = live.probes()[probe];
    ASSERT_GT(r.w, 0) << probe;
    ASSERT_EQ(display.run("xdotool mousemove " + std::to_string(r.x + r.w / 2) + " " + std::to_string(r.y + r.h / 2)),
              0);
    ASSERT_TRUE(live.wait_for("status hover=" + probe + " ")) << live.output();
  };
  for (const std::string probe : {"button", "toggle", "button"}) {
    SCOPED_TRACE(probe);
    jump_to(probe);
  }
  jump_to("toggle");
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_TRUE(live.wait_for(" loop=1")) << live.output();
  EXPECT_TRUE(live.finish()) << live.output();
}

// The UI drawn through the render interface's OpenGL back end gives the
// "gl" back end's pixels: every scene on a 4.5 context, the widgets on 4.6
// too. The captures are kept beside the other samples.
// One scene a test: each runs the gallery twice, which a loaded machine with
// sanitizers can take minutes for.
struct Render_Interface_Case {
  const char* name;  // of the test
  const char* scene;
  const char* environment;
  const char* file;
};

class Gallery_Render_Interface : public Gallery, public ::testing::WithParamInterface<Render_Interface_Case> {};

TEST_P(Gallery_Render_Interface, DrawsTheGlPixels) {
  const Render_Interface_Case& c = GetParam();
  const std::filesystem::path dir = test_support::temp_dir();
  const std::string home = home_environment(dir / "home");
  const std::string gl = (dir / ("gl_" + std::string(c.scene) + ".png")).string();
  const std::string qri = (test_support::output_dir().parent_path() / c.file).string();
  const Gallery_Run a = run_gallery(display, c.scene, gl);
  ASSERT_TRUE(a.exited_ok) << a.output;
  const Gallery_Run b = run_gallery(display, c.scene, qri, "qri-gl", home + c.environment);
  ASSERT_TRUE(b.exited_ok) << b.output;
  EXPECT_EQ(std::system(("pngcheck -q '" + qri + "' >/dev/null").c_str()), 0);
  EXPECT_EQ(display.output("compare -metric AE -fuzz 1% '" + gl + "' '" + qri + "' null: 2>&1"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, Gallery_Render_Interface,
    ::testing::Values(Render_Interface_Case{"widgets", "widgets", "", "gallery_qri_gl_widgets.png"},
                      Render_Interface_Case{"popups", "popups", "", "gallery_qri_gl_popups.png"},
                      Render_Interface_Case{"modal", "modal", "", "gallery_qri_gl_modal.png"},
                      Render_Interface_Case{"docking", "docking", "", "gallery_qri_gl_docking.png"},
                      Render_Interface_Case{"icons", "icons", "", "gallery_qri_gl_icons.png"},
                      Render_Interface_Case{"widgets_gl46", "widgets",
                                            "MESA_GL_VERSION_OVERRIDE=4.6 MESA_GLSL_VERSION_OVERRIDE=460 ",
                                            "gallery_qri_gl_widgets_460.png"}),
    [](const ::testing::TestParamInfo<Render_Interface_Case>& info) { return std::string(info.param.name); });

// Without GL: a hundred frames end cleanly (the render interface's pool
// leak check passes at its end); the debug back end prints the commands,
// the uploads before the first draw.
TEST_F(Gallery, RenderInterfaceBackEndsWithoutGlRunAHundredFrames) {
  const std::filesystem::path dir = test_support::temp_dir();
  for (const std::string backend : {"qri-null", "qri-debug"}) {
    SCOPED_TRACE(backend);
    park_pointer(display);
    const std::string out = (dir / (backend + ".png")).string();
    const std::string output =
        display.output(home_environment(dir / "home") + GALLERY_COMMAND + " --scene widgets --backend " + backend +
                       " --frames 100 --out '" + out + "' 2>/dev/null; echo exit=$?");
    ASSERT_NE(output.find("exit=0\n"), std::string::npos) << output;
    if (backend == "qri-debug") {
      const size_t initialize = output.find(") Initialize\n"), upload = output.find(") Upload\n"),
                   draw = output.find(") Draw\n");
      ASSERT_NE(initialize, std::string::npos) << output;
      ASSERT_NE(upload, std::string::npos) << output;
      ASSERT_NE(draw, std::string::npos) << output;
      EXPECT_LT(initialize, upload);
      EXPECT_LT(upload, draw);
    }
  }
}

// Typed into the empty name box, selected and copied: another client reads
// the text from the clipboard while the gallery still owns it.
TEST_F(Gallery, TypedTextReachesTheClipboard) {
  // "é" on a key of its own, as on a French keyboard, before the gallery
  // reads the keymap: xdotool would otherwise bind it to a spare key for
  // the moment of the stroke, and a program reading its events later finds
  // the key unbound again.
  ASSERT_EQ(display.run("xmodmap -e 'keycode 255 = eacute Eacute'"), 0);
  ASSERT_EQ(park_pointer(display), 0);
  const std::string out = (test_support::temp_dir() / "widgets_typed.png").string();
  Live_Gallery live(display, "widgets", out);
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  ASSERT_GT(point_at(display, &live, "name").w, 8) << live.output();
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_TRUE(live.wait_for("edit=name selection=0,0 text=\n")) << live.output();
  ASSERT_EQ(display.run("LC_ALL=C.UTF-8 xdotool type héllo"), 0);
  ASSERT_TRUE(live.wait_for("selection=6,6 text=héllo\n")) << live.output();
  ASSERT_EQ(display.run("xdotool key ctrl+a"), 0);
  ASSERT_TRUE(live.wait_for("selection=6,0 text=héllo\n")) << live.output();
  ASSERT_EQ(display.run("xdotool key ctrl+c"), 0);
  ASSERT_TRUE(live.wait_for("copies=1 edit=name")) << live.output();
  // The window owns the clipboard now; another client's request is answered
  // on one of its next frames, which a loaded machine can make slow.
  std::string clip;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (clip != "héllo" && std::chrono::steady_clock::now() < deadline) {
    clip = display.output("timeout 20 xclip -o -selection clipboard 2>/dev/null");
    if (clip != "héllo") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(clip, "héllo");
  EXPECT_TRUE(live.finish()) << live.output();
}

// A real click opens the picker; a press at the ring's top sets hue 0.25.
TEST_F(Gallery, PickerTakesRealInput) {
  ASSERT_EQ(park_pointer(display), 0);
  const std::string out = (test_support::temp_dir() / "color_live.png").string();
  Live_Gallery live(display, "color", out);
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  const qui::Rect swatch = point_at(display, &live, "swatch");
  ASSERT_GT(swatch.w, 8) << live.output();
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_TRUE(live.wait_for(" picker=1 ")) << live.output();
  // The ring's place, from the first status line that has it drawn (the
  // window sizes itself over its first frames).
  auto last_line = [&] {
    const std::string& o = live.output();
    const size_t end = o.size() > 0 ? o.size() - 1 : 0;
    const size_t start = o.rfind('\n', end > 0 ? end - 1 : 0);
    return o.substr(start == std::string::npos ? 0 : start + 1);
  };
  double cx = 0, cy = 0, ri = 0, ro = 0;
  for (int i = 0; i < 100 && ro == 0 && live.wait_for(" ring="); ++i) {
    const std::string line = last_line();
    const size_t at = line.find(" ring=");
    std::sscanf(line.c_str() + at, " ring=%lf,%lf,%lf,%lf", &cx, &cy, &ri, &ro);
  }
  ASSERT_GT(ro, 0) << live.output();
  ASSERT_EQ(test_support::pointer_to(display, int(cx), int(cy - (ri + ro) / 2)), 0);
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  // The ring's top is hue 0.25.
  bool hue_quarter = false;
  for (int i = 0; i < 100 && !hue_quarter && live.wait_for(" color="); ++i) {
    const std::string line = last_line();
    double r = 0, g = 0, b = 0;
    if (std::sscanf(line.c_str() + line.find(" color="), " color=%lf,%lf,%lf", &r, &g, &b) == 3)
      hue_quarter = std::fabs(color_gradient::rgb_to_hsv(r, g, b).h - 0.25) < 0.01;
  }
  EXPECT_TRUE(hue_quarter) << live.output();
  EXPECT_TRUE(live.finish()) << live.output();
}

// The home screen: a press on a section tab refreshes that section, and a
// click on a guided-tour card opens the tour.
TEST_F(Gallery, HomeScreenTabsAndTourCardsAnswerRealClicks) {
  const std::string out = (test_support::temp_dir() / "home_clicked.png").string();
  Live_Gallery live(display, "home", out);
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  const auto click = [&](const std::string& probe, const std::string& result) {
    const qui::Rect r = live.probes()[probe];
    ASSERT_GT(r.w, 0) << probe << "\n" << live.output();
    ASSERT_EQ(test_support::pointer_to(display, r.x + r.w / 2, r.y + r.h / 2), 0);
    ASSERT_TRUE(live.wait_for("status hover=" + probe + " ")) << live.output();
    ASSERT_EQ(display.run("xdotool click 1"), 0);
    ASSERT_TRUE(live.wait_for("last=" + result + "\n")) << live.output();
  };
  click("my_projects", "My_Projects Refresh");
  click("learn", "Learn Refresh");
  ASSERT_TRUE(live.wait_for("probe basic_overview ")) << live.output();
  click("basic_overview", "Open_Item basic_overview");
}

}  // namespace
