#pragma once
// A home-screen context over the UI harness and a file system with the host
// ("sys") mount, in a temporary folder; project files written as headers
// with a tag block.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qui/home_screen/home_screen.h"
#include "qui/layout.h"
#include "support/test_support.h"
#include "support/ui/ui_harness.h"

namespace home_test {

namespace fs = std::filesystem;
namespace hs = qui_home_screen;

// A file that starts like a project file: the magic, a 128-byte header whose
// tag block (offset at 112, length at 116) is given, then `body`.
inline std::string project_bytes(uint32_t tags_offset, uint32_t tags_length, std::string_view body,
                                 std::string_view magic = "Flamelux") {
  std::string bytes(128, '\0');
  std::memcpy(bytes.data(), magic.data(), std::min<size_t>(magic.size(), 8));
  std::memcpy(bytes.data() + 112, &tags_offset, 4);
  std::memcpy(bytes.data() + 116, &tags_length, 4);
  return bytes + std::string(body);
}
// A project file whose tag block is `tags`, right after the header.
inline std::string tagged_project(std::string_view tags) { return project_bytes(128, uint32_t(tags.size()), tags); }

class Home_Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::canonical(test_support::temp_dir());
    files.sys_mount = qio::mount(&files, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
    ASSERT_NE(files.sys_mount, nullptr);
    h.ctx->qio_ctx = &files;
    home = hs::init_context(h.ctx);
    ASSERT_NE(home, nullptr);
    home->thumbnails = nullptr;  // cards draw their icons; no background reads
  }
  void TearDown() override {
    qui::fini_context(h.ctx);  // runs the home context's finaliser now, while the mounts live
    while (!files.mounts.empty()) qio::unmount(&files, qio::mount_handle(files.mounts.back()));
    fs::remove_all(dir);
  }

  std::string write(std::string_view name, std::string_view bytes) {
    const fs::path p = dir / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return "sys://" + p.string();
  }

  // One frame with a layout over `area` around body.
  void frame(const std::function<void()>& body, std::optional<double> time = std::nullopt) {
    h.frame(
        [&] {
          qui::push_layout(h.ctx, area, {0, 0});
          body();
          qui::drop_layout(h.ctx);
        },
        time);
  }

  ui_harness::Harness h;
  qui::Rect area{0, 0, 1280, 720};
  qio::Context files;
  hs::Context* home = nullptr;
  fs::path dir;
};

}  // namespace home_test
