// Temporary files of the memory mount made, written and closed from many
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qio/context.h"
#include "qio/mount_mem.h"
#include "qio/stream.h"

using namespace qio;

TEST(Mem_Threads, LinkWriteCloseCycles) {
  constexpr int THREADS = 8;
  constexpr int CYCLES = 10000;
  Context ctx;
  Mount* m = mount(&ctx, "mem", {Mount_Flag::READ, Mount_Flag::WRITE}, &mem_kind, {});
  ASSERT_NE(m, nullptr);
  Mem_Fs* fs = mem_fs_of(m);
  std::atomic<int> failures{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      // Thread t writes t, t + 8, t + 16 and so on, so no two threads ever write the same value.
      // If two of them were given the same file, the value read back could not match both.
      uint64_t value = uint64_t(t);
      for (int i = 0; i < CYCLES; ++i) {
        fs->mutex.lock();
        std::optional<std::string_view> linked = mem_fs_link_unlocked(*fs, nullptr, 0, true);
        // The view is copied while the mutex is held, since other threads change the table as soon
        // as it is released.
        std::string name = linked ? std::string(*linked) : std::string();
        fs->mutex.unlock();
        Stream* s = stream_open_file_on(&ctx, m, name, {Stream_Flag::READ, Stream_Flag::WRITE});
        // Starts as the complement, so a read that stores nothing cannot pass for a match.
        uint64_t back = ~value;
        bool ok = s && stream_write_value(s, value) && stream_seek(s, 0, Seek_From::START) &&
                  stream_read_value(s, &back) && back == value;
        // The close comes first in the condition so that it runs even after a failed step; it
        // removes the file and frees its number.
        if (!stream_close(s) || !ok) failures++;
        value += THREADS;
      }
    });
  }
  for (std::thread& th : threads) th.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(fs->files.empty()) << "every temporary file vanished at its close";
  for (uint64_t word : fs->free_ids) EXPECT_EQ(word, 0u) << "every number was given back";
  EXPECT_LE(fs->free_ids.size(), 1u) << "at most eight numbers were ever taken at once";
  EXPECT_EQ(mount_private(m)->statistics.opened_files.load(), 0u);
  unmount(&ctx, m);
  EXPECT_TRUE(ctx.mounts.empty());
}
