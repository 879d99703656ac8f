// The Export tab's player in a real window on an Xvfb of the test's own: a
// flipbook sheet shows whole beside its selected cell enlarged. The capture
// goes to build/test-output/flamelux2/ and is read by pngcheck and PIL (in
// Debian's own python3, whatever python3 comes first on PATH).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_support.h"
#include "support/x11/own_display.h"

namespace {

namespace fs = std::filesystem;

bool has_line(const std::string& output, const std::string& line) {
  return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

TEST(Export_Preview_Window, FlipbookSheetAndSelectedCellAreOnScreen) {
  test_support::Own_Display display{"1024x768x24"};
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  const fs::path dir = test_support::temp_dir();
  const fs::path shot = test_support::output_dir() / "export_preview_flipbook.png";
  fs::remove(shot);
  // No leak check in the program: SDL never closes its D-Bus connection.
  const std::string out =
      display.output("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" LP_NUM_THREADS=0 HOME='" + dir.string() + "' " +
                     test_support::build_path("PREVIEW_WINDOW_EXE") + " --dir '" + dir.string() +
                     "' --frames 8 --out '" + shot.string() + "'; echo exit=$?");
  ASSERT_TRUE(has_line(out, "exit=0")) << out;
  EXPECT_TRUE(has_line(out, "shown")) << out;
  EXPECT_EQ(std::system(("pngcheck -q '" + shot.string() + "'").c_str()), 0);

  // Every cell's colour is on screen (the sheet), and the selected cell 5
  // (cyan) covers several times the area of any other (its enlargement).
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im=Image.open(sys.argv[1]).convert('RGB')\n"
      "cols=[(255,0,0),(0,255,0),(0,0,255),(255,255,0),(255,0,255),(0,255,255),(255,128,0),(128,0,255)]\n"
      "n=[0]*8\n"
      "for p in im.getdata():\n"
      "  for i,c in enumerate(cols):\n"
      "    if max(abs(p[k]-c[k]) for k in range(3))<=2: n[i]+=1\n"
      "print(' '.join(map(str,n)))\n";
  const auto r = test_support::run_command("/usr/bin/python3 -c \"" + script + "\" '" + shot.string() + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<long> counts;
  for (size_t at = 0; at < r.output.size();) {
    size_t used = 0;
    counts.push_back(std::stol(r.output.substr(at), &used));
    at += used;
    while (at < r.output.size() && (r.output[at] == ' ' || r.output[at] == '\n')) at++;
  }
  ASSERT_EQ(counts.size(), 8u) << r.output;
  for (size_t i = 0; i < 8; i++)
    if (i != 5) {
      EXPECT_GT(counts[i], 100) << "cell " << i << ": " << r.output;
      EXPECT_GT(counts[5], counts[i] * 3) << "cell " << i << ": " << r.output;
    }
}

}  // namespace
