// The diagnostics window's building blocks: headers whose open state lives
// in "exe://.debug_ui", and byte counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qui/debug_panel/debug_panel.h"
#include "qui/layout.h"
#include "support/test_support.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
using namespace qui_debug_panel;
using ui_harness::Harness;
namespace fs = std::filesystem;

TEST(HumanSizeBytes, TwoDecimalsCutNotRounded) {
  struct Case {
    uint64_t count;
    std::string_view text;
  };
  // Cutting keeps 1048575 bytes at 1023.99 KiB, where rounding would show 1024.00. UINT64_MAX has
  // no exact double and becomes 2^64, which over 2^40 is 16777216.
  const Case cases[] = {
      {0, "0.00 B"},
      {1023, "1023.00 B"},
      {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},
      {1048575, "1023.99 KiB"},
      {1073741824, "1.00 GiB"},
      {1125899906842624, "1024.00 TiB"},  // 1024^5: no unit past TiB
      {UINT64_MAX, "16777216.00 TiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(human_size_bytes(c.count), c.text) << c.count;
}

// "exe" mounted on a temporary folder; the harness context reads and writes
// through it.
struct Panel : testing::Test {
  fs::path dir = fs::canonical(test_support::temp_dir());
  Harness h;
  std::vector<bool> opened;

  // Mounts go into the global qio context, so TearDown has to take them all out again before the
  // next test mounts the same names.
  void SetUp() override {
    qio::Context* ctx = &qio::g_ctx;
    ctx->sys_mount = qio::mount_unlocked(ctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
    ASSERT_NE(ctx->sys_mount, nullptr);
    qio::Mount_Request request{{qio::File_Flag::READ, qio::File_Flag::WRITE}, dir.string()};
    ctx->exe_mount = qio::mount_unlocked(ctx, "exe", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE},
                                         &qio::path_kind, request);
    ASSERT_NE(ctx->exe_mount, nullptr);
    h.ctx->qio_ctx = ctx;
  }
  void TearDown() override {
    // Finishing the context writes the open states through the "exe" mount. Some tests finish it
    // early to read the file, so a second call must do no harm.
    qui::fini_context(h.ctx);  // before the mount goes
    qio::Context* ctx = &qio::g_ctx;
    while (!ctx->mounts.empty()) ASSERT_TRUE(qio::unmount_unlocked(ctx, qio::mount_handle(ctx->mounts.back())));
    // The global context outlives the test, and these pointers would be left aimed at mounts that
    // are gone.
    ctx->sys_mount = ctx->exe_mount = nullptr;
    fs::remove_all(dir);
  }
  // Runs one frame and leaves in opened what each header returned in it. The value row is drawn
  // whether or not its header is open.
  void panel(int headers) {
    h.frame([&] {
      push_layout(h.ctx, {0, 0, 400, 4000}, {0, 0});
      Debug_Panel_State* state = begin(h.ctx);
      opened.clear();
      for (int i = 0; i < headers; i++) {
        opened.push_back(debug_panel_header(h.ctx, state, fmt::format("Section {}", i)));
        debug_panel_value_row(h.ctx, "Frame", "%.1f fps (%.1f ms)", 59.94, 16.68);
      }
      end(h.ctx);
      drop_layout(h.ctx);
    });
  }
  // Gives an empty string when the file does not exist, since the iterator of a failed stream is
  // already at its end.
  std::string file() {
    std::ifstream in(dir / ".debug_ui", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(Panel, NoFileAllClosed) {
  panel(3);
  EXPECT_EQ(opened, (std::vector<bool>{false, false, false}));
  EXPECT_NE(h.text("59.9 fps (16.7 ms)"), nullptr);
}

TEST_F(Panel, ClickFarRightOfTheTitleTogglesAndIsSaved) {
  panel(3);
  const auto* title = h.text("Section 1");
  ASSERT_NE(title, nullptr);
  h.move({395, int32_t(title->pen.y) - 4});  // far past the text, near the right edge
  // Shows the panel the mouse over the header before the click arrives.
  panel(3);
  h.click();
  panel(3);
  panel(3);
  EXPECT_EQ(opened, (std::vector<bool>{false, true, false}));
  // The file is read only after this call, which saves the states.
  qui::fini_context(h.ctx);
  const std::string bytes = file();
  // One byte per header in call order, always 64 of them, however few headers were drawn.
  ASSERT_EQ(bytes.size(), 64u);
  EXPECT_EQ(bytes[1], 1);
  EXPECT_EQ(bytes[0], 0);
}

TEST_F(Panel, ShortFileOpensTheFirstSections) {
  // Ten bytes instead of 64: the headers beyond the end of the file, indices 10 and 11, start
  // closed.
  std::ofstream(dir / ".debug_ui", std::ios::binary) << std::string(10, '\1');
  panel(12);
  EXPECT_EQ(opened, (std::vector<bool>{true, true, true, true, true, true, true, true, true, true, false, false}));
}

TEST_F(Panel, HeadersPastTheSixtyFourthStayClosed) {
  std::ofstream(dir / ".debug_ui", std::ios::binary) << std::string(64, '\1');
  // There are 64 stored states, so the header at index 64 has none. It reports closed and must not
  // lengthen the saved file.
  panel(65);
  ASSERT_EQ(opened.size(), 65u);
  EXPECT_TRUE(opened[63]);
  EXPECT_FALSE(opened[64]);
  qui::fini_context(h.ctx);
  EXPECT_EQ(file(), std::string(64, '\1'));
}

}  // namespace
