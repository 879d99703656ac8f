// One zip mount used from several threads at once: appends, removals and
// reads, and a removal that an unmount waits for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/mount_zip.h"
#include "qio/stream.h"
#include "support/test_support.h"

using namespace qio;

namespace {

// Drives a single zip mount from several threads, with the archive on disk as the final witness.
// put and get go through streams, while remove calls the mount directly under its lock. Threads
// report through atomics or through variables read after the join, and the main thread joins them
// before it checks results. File names and contents follow from the writer and file numbers, so a
// reader can tell a complete file from a mixed-up one.
class Zip_Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::temp_dir();
    archive = (dir / "t.zip").string();
    ctx.sys_mount = mount(&ctx, "sys", {Mount_Flag::READ, Mount_Flag::WRITE}, &sys_kind, {});
    ASSERT_NE(ctx.sys_mount, nullptr);
  }
  // Mounts are taken from the back, so a zip mount left over goes before the host mount under it.
  // The assertion also ends the loop when an unmount fails; otherwise it would spin on the same
  // mount.
  void TearDown() override {
    while (!ctx.mounts.empty()) ASSERT_TRUE(unmount_unlocked(&ctx, mount_handle(ctx.mounts.back())));
    std::filesystem::remove_all(dir);
  }
  Mount* mount_new() {
    // CREATE gives an empty archive on each call, whatever the previous round left at the path.
    return mount(&ctx, "z", {Mount_Flag::READ, Mount_Flag::WRITE}, &zip_kind,
                 Mount_Request{{File_Flag::READ, File_Flag::WRITE, File_Flag::CREATE}, archive});
  }
  bool put(Mount* m, const std::string& name, const std::string& text) {
    Stream* s = stream_open_file_on(&ctx, m, name, {Stream_Flag::WRITE, Stream_Flag::CREATE});
    if (!s) return false;
    bool ok = stream_write(s, text.data(), text.size());
    // The close stands first so that it runs even after a failed write. Its result counts as well,
    // since the file enters the archive at the close.
    return stream_close(s) && ok;
  }
  std::optional<std::string> get(Mount* m, const std::string& name) {
    Stream* s = stream_open_file_on(&ctx, m, name, {Stream_Flag::READ});
    if (!s) return std::nullopt;
    std::optional<std::vector<uint8_t>> bytes = stream_read_all(s);
    // Closed before the result is looked at, so a failed read doesn't leave the stream open.
    stream_close(s);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }
  static bool remove(Mount* m, const std::string& name) {
    // call_remove runs with the mount's lock held, and the lock is released before returning so
    // that other threads can get in.
    mount_private(m)->lock.lock();
    bool ok = call_remove(m, name);
    mount_private(m)->lock.unlock();
    return ok;
  }
  static std::string text_of(int writer, int i) { return "writer " + std::to_string(writer) + " file " + std::to_string(i); }

  Context ctx;
  std::filesystem::path dir;
  std::string archive;
};

TEST_F(Zip_Threads, AppendsRemovalsAndReadsTogether) {
  constexpr int WRITERS = 4;
  constexpr int FILES = 12;
  Mount* m = mount_new();
  ASSERT_NE(m, nullptr);
  std::atomic<int> failures{0};
  std::atomic<int> writers_left{WRITERS};
  std::vector<std::thread> threads;
  for (int w = 0; w < WRITERS; ++w) {
    // w is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, w] {
      for (int i = 0; i < FILES; ++i)
        if (!put(m, "w" + std::to_string(w) + "-" + std::to_string(i), text_of(w, i))) failures++;
      writers_left--;
    });
  }
  // The remover takes every file of writer 0 out again, each once it is there.
  threads.emplace_back([&] {
    for (int i = 0; i < FILES; ++i) {
      const std::string name = "w0-" + std::to_string(i);
      // writing holds what was known before the latest attempt, so one more removal is tried after
      // the writers are seen to be done. A file added between a failed attempt and the check is
      // therefore still found.
      for (bool writing = true; !remove(m, name); std::this_thread::yield()) {
        if (!writing) {  // the writers are done and the file never came
          failures++;
          break;
        }
        writing = writers_left.load() > 0;
      }
    }
  });
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (writers_left.load() > 0) {
        for (int i = 0; i < FILES; ++i) {
          std::optional<std::string> got = get(m, "w1-" + std::to_string(i));
          // A missing file is fine, as its writer may not have got to it yet; wrong or partial
          // content is not. Writer 1's files are never removed.
          if (got && *got != text_of(1, i)) failures++;
        }
        std::vector<Ent> listed;
        call_list(m, "", &listed);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (int w = 1; w < WRITERS; ++w)
    for (int i = 0; i < FILES; ++i) EXPECT_EQ(get(m, "w" + std::to_string(w) + "-" + std::to_string(i)), text_of(w, i));
  // Unmounted before unzip looks at the file from outside.
  unmount(&ctx, m);

  std::string listing = (dir / "names").string();
  ASSERT_EQ(std::system(("unzip -tq '" + archive + "' >/dev/null && unzip -Z1 '" + archive + "' | sort > '" + listing +
                         "'")
                            .c_str()),
            0);
  // Writers 1 to 3 with 12 files each give 36 names. Comparing whole lists also catches a name
  // stored twice and a file of writer 0 that came back.
  std::vector<std::string> expected;
  for (int w = 1; w < WRITERS; ++w)
    for (int i = 0; i < FILES; ++i) expected.push_back("w" + std::to_string(w) + "-" + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> seen;
  std::ifstream in(listing);
  for (std::string line; std::getline(in, line);) seen.push_back(line);
  EXPECT_EQ(seen, expected);
}

// A removal holds the mount while an unmount waits for it; both finish (a
// lock taken in the other order would hang here until the time-out).
TEST_F(Zip_Threads, RemovalAndUnmountBothFinish) {
  for (int round = 0; round < 10; ++round) {
    Mount* m = mount_new();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(put(m, "a.txt", "a"));
    ASSERT_TRUE(put(m, "b.txt", "b"));
    std::atomic<bool> holding{false};
    bool removed = false;
    std::thread remover([&] {
      mount_private(m)->lock.lock();
      // Set only once the lock is held, so the unmount below can't get ahead of the removal.
      holding = true;
      removed = call_remove(m, "a.txt");
      mount_private(m)->lock.unlock();
    });
    while (!holding.load()) std::this_thread::yield();
    unmount(&ctx, m);
    // removed is a plain bool; the join makes reading it here well defined.
    remover.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(ctx.mounts.size(), 1u) << "only the host mount is left";
  }
}

}  // namespace
