// The "gtk3" dialog provider, run by tests/qio/gtk3_probe.cpp in a process of
// its own: without a display, and on an Xvfb server of this test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <filesystem>
#include <string>

#include "support/test_support.h"
#include "support/x11/own_display.h"

namespace {

TEST(Gtk3Dialogs, WithoutADisplayTheProviderIsNotRegistered) {
  const test_support::Command_Result r = test_support::run_command(
      std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + test_support::build_path("GTK3_PROBE") + " no-display");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "done\n");
}

TEST(Gtk3Dialogs, DialogsShowWhatTheyWereAskedAndLeaveNothingBehind) {
  test_support::Own_Display display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  const std::string dir = std::filesystem::canonical(test_support::temp_dir()).string();
  const std::string out = display.output(test_support::build_path("GTK3_PROBE") + " dialogs '" + dir + "' 2>/dev/null");
  EXPECT_EQ(out, "done\n");
}

// What the program's window typed for a dialog (a path behind Ctrl+O)
// reaches the dialog once it is up: its location entry shows it, a save
// dialog's name is it, and a Return typed after a path answers the dialog
// with it only where it names what the dialog asks for.
TEST(Gtk3Dialogs, ADialogIsHandedWhatWasTypedForIt) {
  test_support::Own_Display display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  const std::string dir = std::filesystem::canonical(test_support::temp_dir()).string();
  const std::string out = display.output(test_support::build_path("GTK3_PROBE") + " typed '" + dir + "' 2>/dev/null");
  EXPECT_EQ(out, "done\n");
}

// One real dialog: it appears on the display under its title, and Escape
// answers nothing. (Choosing a path is tested through GTK's own calls above:
// typing into the chooser with synthetic keys proved unreliable on a loaded
// machine.)
TEST(Gtk3Dialogs, ARealDialogAppearsAndEscapeCancelsIt) {
  test_support::Own_Display display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  const std::filesystem::path answer = std::filesystem::canonical(test_support::temp_dir()) / "answer";
  const std::string title = "Probe dialog";
  ASSERT_TRUE(display.start({test_support::build_path("GTK3_PROBE"), "real", answer.string(), title}));
  // Focusing a window that is found but not yet shown can fail; as a user
  // would, try again.
  int status = -1;
  for (int attempt = 0; attempt < 10 && status != 0; ++attempt)
    status = display.run("timeout 60 xdotool search --sync --onlyvisible --name '" + title +
                         "' windowfocus --sync sleep 0.5 key Escape >/dev/null 2>&1");
  ASSERT_EQ(status, 0);
  std::string got;
  for (int i = 0; i < 1000 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream f(answer);
    std::getline(f, got);
  }
  EXPECT_EQ(got, "cancel:");
}

}  // namespace
