// The parameter rows in a real window on an Xvfb of the test's own, driven
// by real input from xdotool: the checkbox, typed entry on the slider, the
// override cycler and the enumeration's drop-down.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"
#include "support/x11/live_program.h"
#include "support/x11/own_display.h"

namespace {

// No leak check in the program: SDL never closes its D-Bus connection, and
// the GL driver it unloads leaves blocks without roots. LP_NUM_THREADS=0
// keeps llvmpipe from stalling at close.
const std::string LIVE_COMMAND =
    "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" LP_NUM_THREADS=0 " + test_support::build_path("LIVE_EXE");

std::filesystem::path output_dir() {
  const std::filesystem::path p =
      std::filesystem::path(test_support::source_dir()) / "build/test-output/qui/graph/parameters";
  std::filesystem::create_directories(p);
  return p;
}

// Real clicks need the pointer seen on the widget first.
bool point_at(const test_support::Own_Display& display, test_support::Live_Program* live, const std::string& name) {
  const qui::Rect r = live->probes()[name];
  return r.w > 0 && test_support::pointer_to(display, r.x + r.w / 2, r.y + r.h / 2) == 0 &&
         live->wait_for("status hover=" + name + " ");
}

TEST(ParameterRowsLive, RealInputEditsTheNode) {
  test_support::Own_Display display{"1024x768x24"};
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  ASSERT_EQ(test_support::pointer_to(display, 900, 700), 0);
  const std::string out = (output_dir() / "rows_live.png").string();
  test_support::Live_Program live(display, LIVE_COMMAND + " --scene rows --frames 8 --out '" + out + "'",
                                  out + ".stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();

  ASSERT_TRUE(point_at(display, &live, "enabled_box")) << live.output();
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_TRUE(live.wait_for(" enabled=1 ")) << live.output();

  // A click that does not move the slider opens its number box.
  ASSERT_TRUE(point_at(display, &live, "amount_slider")) << live.output();
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_EQ(display.run("xdotool type 0.75"), 0);
  ASSERT_EQ(display.run("xdotool key Return"), 0);
  ASSERT_TRUE(live.wait_for(" amount=0.75 ")) << live.output();

  ASSERT_TRUE(point_at(display, &live, "amount_cycler")) << live.output();
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_TRUE(live.wait_for(" override=1")) << live.output();

  ASSERT_TRUE(point_at(display, &live, "mode_dropdown")) << live.output();
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_TRUE(point_at(display, &live, "mode_second")) << live.output();
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_TRUE(live.wait_for(" mode=1 ")) << live.output();

  ASSERT_TRUE(live.finish()) << live.output();
  EXPECT_EQ(std::system(("pngcheck -q '" + out + "' >/dev/null").c_str()), 0);
}

TEST(ParameterPanelLive, TabsJumpAndASliderInTheJumpedTabEdits) {
  test_support::Own_Display display{"1024x768x24"};
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  ASSERT_EQ(test_support::pointer_to(display, 1000, 750), 0);
  const std::string out = (output_dir() / "panel_live.png").string();
  test_support::Live_Program live(display, LIVE_COMMAND + " --scene panel --frames 8 --out '" + out + "'",
                                  out + ".stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();

  ASSERT_TRUE(point_at(display, &live, "second_tab")) << live.output();
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_TRUE(live.wait_for(" current_tab=1 top=Second ")) << live.output();

  ASSERT_TRUE(point_at(display, &live, "c_slider")) << live.output();
  // Press and release in different frames, however busy the machine is.
  ASSERT_EQ(display.run("xdotool mousedown 1 sleep 0.2 mouseup 1"), 0);
  // Typing only once the number box is open: keys sent before it would be lost.
  ASSERT_TRUE(live.wait_for(" editing=1")) << live.output();
  ASSERT_EQ(display.run("xdotool type 2.5"), 0);
  ASSERT_EQ(display.run("xdotool key Return"), 0);
  ASSERT_TRUE(live.wait_for(" c=2.5")) << live.output();

  ASSERT_TRUE(point_at(display, &live, "first_tab")) << live.output();
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_TRUE(live.wait_for(" current_tab=0 top=First ")) << live.output();

  ASSERT_TRUE(live.finish()) << live.output();
  EXPECT_EQ(std::system(("pngcheck -q '" + out + "' >/dev/null").c_str()), 0);
}

}  // namespace
