// The "sys" kind and streams on host files.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <fstream>

#include "qio/context.h"
#include "qio/filesystem.h"
#include "qio/kinds.h"
#include "qio/stream.h"
#include "qio_fixture.h"
#include "qts/runtime.h"
#include "support/wait.h"

using namespace qio;
using qio_test::read_host;
using qio_test::shell;
using qio_test::write_host;

namespace {

constexpr uint64_t MiB = 1024 * 1024;

class Host : public qio_test::Qio {
 protected:
  std::string size_of(const std::string& p) { return shell("stat -c %s '" + p + "'"); }
  std::string sha(const std::string& p) { return shell("sha256sum '" + p + "' | cut -d' ' -f1"); }
  Stream* open(const std::string& p, Stream_Flags f) { return stream_open_file_on(&ctx, ctx.sys_mount, p, f); }
};

// Every descriptor of this process whose link target satisfies the test.
template <typename Pred>
std::vector<std::pair<int, std::string>> open_descriptors(Pred pred) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && pred(target)) out.emplace_back(std::stoi(e.path().filename().string()), target);
  }
  return out;
}

std::vector<uint8_t> noise(uint64_t n, uint64_t seed) {
  std::vector<uint8_t> v(n);
  uint64_t x = seed;
  for (uint64_t i = 0; i < n; i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(v.data() + i, &x, std::min<uint64_t>(8, n - i));
  }
  return v;
}

}  // namespace

TEST_F(Host, SysMountOpensHostFilesCachedAndReadable) {
  Mount* fake = mount_fake(&store);
  Mount* real_sys = ctx.sys_mount;
  ctx.sys_mount = fake;  // the fake stands for the host mount
  store.files = {{"/tmp/a", std::vector<uint8_t>(100, 1)}, {"/procfoo", std::vector<uint8_t>(100, 1)},
                 {"/proc/self/x", std::vector<uint8_t>(100, 1)}};
  struct Case {
    const char* path;
    Stream_Flags flags;
    File_Flags opened;
    uint64_t read_size;  // what the mount is asked for when one byte is read
  };
  const Case cases[] = {
      {"/tmp/a", {Stream_Flag::READ}, {File_Flag::READ}, 100},
      {"/procfoo", {Stream_Flag::READ}, {File_Flag::READ}, 1},
      {"/proc/self/x", {Stream_Flag::READ}, {File_Flag::READ}, 1},
      {"/tmp/new", {Stream_Flag::WRITE, Stream_Flag::CREATE}, {File_Flag::READ, File_Flag::WRITE, File_Flag::CREATE}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    store.calls.clear();
    Stream* s = stream_open_file_on(&ctx, fake, c.path, c.flags);
    ASSERT_TRUE(s);
    EXPECT_EQ(store.last_open_flags, c.opened);
    uint8_t b = 0;
    if (c.read_size) {
      ASSERT_TRUE(stream_read(s, &b, 1));
      ASSERT_EQ(store.of("read").size(), 1u);
      EXPECT_EQ(store.of("read")[0].size, c.read_size);
    } else {
      EXPECT_EQ(stream_size(s), std::optional<uint64_t>(0));
      EXPECT_FALSE(stream_read(s, &b, 1)) << "a new file holds nothing";
    }
    stream_close(s);
  }
  ctx.sys_mount = real_sys;
}

TEST_F(Host, WrittenFilesEndAtTheirLength) {
  struct Case {
    const char* name;
    uint64_t before;  // 0: no file yet
    Stream_Flags flags;
    uint64_t written;
    const char* size;
  };
  const Stream_Flags create{Stream_Flag::WRITE, Stream_Flag::CREATE};
  const Case cases[] = {
      {"new", 0, create, 10, "10"},
      {"over", 1000, create, 10, "10"},
      {"append", 100, {Stream_Flag::READ, Stream_Flag::WRITE, Stream_Flag::APPEND}, 10, "110"},
      {"empty", 1000, create, 0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = host(c.name);
    if (c.before) write_host(p, std::string(c.before, 'o'));
    Stream* s = open(p, c.flags);
    ASSERT_TRUE(s);
    std::string bytes(c.written, 'n');
    ASSERT_TRUE(stream_write(s, bytes.data(), bytes.size()));
    ASSERT_TRUE(stream_close(s));
    EXPECT_EQ(size_of(p), c.size);
    std::string content = read_host(p);
    EXPECT_EQ(content.substr(content.size() - c.written), bytes) << "the new bytes come last";
  }
}

// Two writers appending to one file (two processes logging into the day's
// file) each add their bytes at the end as it is then: neither writes over
// the other, and closing one never cuts the other's bytes off.
TEST_F(Host, AppendingStreamsAddAtTheEndAsItIsThen) {
  const std::string p = host("shared.log");
  write_host(p, "old\n");
  const Stream_Flags append{Stream_Flag::READ, Stream_Flag::WRITE, Stream_Flag::APPEND};
  Stream* first = open(p, append);
  Stream* second = open(p, append);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(stream_write(first, "one\n", 4));
  ASSERT_TRUE(stream_write(second, "two\n", 4));
  ASSERT_TRUE(stream_write(first, "three\n", 6));
  ASSERT_TRUE(stream_close(second));
  EXPECT_EQ(read_host(p), "old\none\ntwo\nthree\n");
  ASSERT_TRUE(stream_write(first, "four\n", 5));
  ASSERT_TRUE(stream_close(first));
  EXPECT_EQ(read_host(p), "old\none\ntwo\nthree\nfour\n");

  // Created by whoever comes first; the other's creation empties nothing.
  const std::string fresh = host("fresh.log");
  const Stream_Flags create{Stream_Flag::WRITE, Stream_Flag::CREATE, Stream_Flag::APPEND};
  Stream* a = open(fresh, create);
  ASSERT_TRUE(a);
  ASSERT_TRUE(stream_write(a, "a\n", 2));
  Stream* b = open(fresh, create);
  ASSERT_TRUE(b);
  ASSERT_TRUE(stream_write(b, "b\n", 2));
  ASSERT_TRUE(stream_close(a));
  ASSERT_TRUE(stream_close(b));
  EXPECT_EQ(read_host(fresh), "a\nb\n");
}

// A replacing stream leaves the name alone until its close finds every byte
// written: a process killed before that leaves the old file (or no file) and
// a temporary, never a cut file under the name. Through the "sys" mount and
// through a directory mount alike.
TEST_F(Host, ReplacingStreamsTakeTheNameOnlyWhenWhole) {
  const std::string folder = host("replaced");
  std::filesystem::create_directories(folder);
  Mount* data = mount_unlocked(&ctx, "data", {Mount_Flag::READ, Mount_Flag::WRITE}, &path_kind, {{}, folder});
  ASSERT_TRUE(data);
  const Stream_Flags replace{Stream_Flag::WRITE, Stream_Flag::CREATE, Stream_Flag::REMOVE_ON_FAILURE,
                             Stream_Flag::REPLACE};
  struct Case {
    const char* what;
    Mount* mount;
    std::string inner;  // the name on the mount
  };
  const Case cases[] = {{"sys", ctx.sys_mount, folder + "/a.png"}, {"directory mount", data, "b.png"}};
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = folder + "/" + std::filesystem::path(c.inner).filename().string();
    // A new file: nothing under the name until the close.
    Stream* s = stream_open_file_on(&ctx, c.mount, c.inner, replace);
    ASSERT_TRUE(s);
    const std::string bytes(3 * MiB, 'n');  // more than the cache holds in one block
    ASSERT_TRUE(stream_write(s, bytes.data(), bytes.size()));
    EXPECT_FALSE(std::filesystem::exists(name));
    ASSERT_TRUE(stream_close(s));
    EXPECT_EQ(read_host(name), bytes);

    // Over an existing file: the old bytes stay whole until the close.
    write_host(name, "old");
    ::chmod(name.c_str(), 0640);
    s = stream_open_file_on(&ctx, c.mount, c.inner, replace);
    ASSERT_TRUE(s);
    ASSERT_TRUE(stream_write(s, "newer", 5));
    EXPECT_EQ(read_host(name), "old");
    ASSERT_TRUE(stream_close(s));
    EXPECT_EQ(read_host(name), "newer");
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file's permissions stay";
    std::filesystem::remove(name);
  }
  EXPECT_EQ(entries(), std::vector<std::string>{}) << "no temporary is left behind";
  unmount_unlocked(&ctx, data);
}

// Writers of the same file at once (two destinations of one name, two jobs
// into one folder) never take each other's temporaries for a dead writer's:
// every write completes, the file holds one of them whole, and nothing is
// left beside it, not even the temporary a dead writer left before.
TEST_F(Host, ConcurrentReplacementsOfOneFileAllComplete) {
  const std::string folder = host("together");
  std::filesystem::create_directories(folder);
  const std::string name = folder + "/frame.png";
  write_host(name + ".0123456789abcdef.tmp", "left by a killed writer");
  const Stream_Flags replace{Stream_Flag::WRITE, Stream_Flag::CREATE, Stream_Flag::REMOVE_ON_FAILURE,
                             Stream_Flag::REPLACE};
  constexpr int WRITERS = 6;
  std::vector<std::string> contents;
  for (int i = 0; i < WRITERS; ++i) contents.push_back(std::string(size_t(200000 + i), char('a' + i)));
  std::vector<int> done(WRITERS, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < WRITERS; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        Stream* s = stream_open_file_on(&ctx, ctx.sys_mount, name, replace);
        if (s && stream_write(s, contents[size_t(i)].data(), contents[size_t(i)].size()) && stream_close(s))
          done[size_t(i)] += 1;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(done, std::vector<int>(WRITERS, 5));
  const std::string result = read_host(name);
  EXPECT_NE(std::find(contents.begin(), contents.end(), result), contents.end()) << "one write, whole";
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"frame.png"});
}

// Every way a replacement can fail on the disk (no room while the bytes go
// out or at the close, a disk that cannot bring them to the platter, a
// rename the system refuses) leaves the old file byte for byte and nothing
// beside it: for whole-file writes (project saves, preferences) and for
// REPLACE streams (every file the asset manager writes) alike.
TEST_F(Host, FailedReplacementsKeepTheOldFileByteForByte) {
  struct Case {
    const char* what;
    Sys_Fault fault;
    uint64_t size;       // bytes written
    const char* reason;  // what write_entire_file says
  };
  const Case cases[] = {
      {"disk full at the first byte", {Sys_Fault_Call::WRITE, ENOSPC, 0}, 100, "the disk is full"},
      {"disk full midway", {Sys_Fault_Call::WRITE, ENOSPC, 2 * MiB}, 3 * MiB, "the disk is full"},
      {"bytes never reach the disk", {Sys_Fault_Call::FLUSH, EIO, 0}, 100, "the disk reported an error"},
      {"rename refused", {Sys_Fault_Call::RENAME, EBUSY, 0}, 100, "device or resource busy"},
  };
  const std::string old_bytes(5000, 'o');
  const Stream_Flags replace{Stream_Flag::WRITE, Stream_Flag::CREATE, Stream_Flag::REMOVE_ON_FAILURE,
                             Stream_Flag::REPLACE};
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = noise(c.size, 3);
    write_host(host("whole.flare"), old_bytes);
    write_host(host("frame.vdb"), old_bytes);

    g_sys_fault = c.fault;
    std::string reason;
    const bool whole = write_entire_file(&ctx, host("whole.flare"), bytes.data(), bytes.size(), &reason);
    Stream* s = open(host("frame.vdb"), replace);
    ASSERT_NE(s, nullptr);
    const bool wrote = stream_write(s, bytes.data(), bytes.size());
    const bool streamed = stream_close(s) && wrote;
    g_sys_fault = {};

    EXPECT_FALSE(whole);
    EXPECT_EQ(reason, c.reason);
    EXPECT_FALSE(streamed);
    EXPECT_EQ(read_host(host("whole.flare")), old_bytes);
    EXPECT_EQ(read_host(host("frame.vdb")), old_bytes);
    EXPECT_EQ(entries(), (std::vector<std::string>{"frame.vdb", "whole.flare"})) << "no temporary is left";
  }
}

// A file system without locks still takes writes, whichever way it says so
// (ENOLCK, EOPNOTSUPP, ENOTSUP): a write goes on without the lock and leaves
// no temporary; a temporary found there cannot be proven stale, so it stays.
TEST_F(Host, WritesGoOnWhereTheFileSystemKeepsNoLocks) {
  for (int error : {ENOLCK, EOPNOTSUPP, ENOTSUP}) {
    SCOPED_TRACE(error);
    const std::string folder = (dir / std::to_string(error)).string();
    std::filesystem::create_directories(folder);
    write_host(folder + "/conf.ini", "old");
    write_host(folder + "/conf.ini.0123456789abcdef.tmp", "someone's, or a dead writer's");
    g_sys_fault = {Sys_Fault_Call::LOCK, error, 0};
    std::string reason;
    const bool whole = write_entire_file(&ctx, host(std::to_string(error) + "/conf.ini"), "new", 3, &reason);
    Stream* s = open(host(std::to_string(error) + "/frame.png"),
                     {Stream_Flag::WRITE, Stream_Flag::CREATE, Stream_Flag::REMOVE_ON_FAILURE, Stream_Flag::REPLACE});
    ASSERT_NE(s, nullptr);
    const bool wrote = stream_write(s, "png", 3);
    const bool streamed = stream_close(s) && wrote;
    g_sys_fault = {};
    EXPECT_TRUE(whole) << reason;
    EXPECT_TRUE(streamed);
    EXPECT_EQ(read_host(folder + "/conf.ini"), "new");
    EXPECT_EQ(read_host(folder + "/frame.png"), "png");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"conf.ini", "conf.ini.0123456789abcdef.tmp", "frame.png"}));
  }
}

// A second name for a file: made, refused where the name is taken, and
// failing as the seam says (a file system without hard links).
TEST_F(Host, LinkGivesAFileASecondName) {
  const std::string a = (dir / "a").string(), b = (dir / "b").string();
  write_host(a, "bytes");
  EXPECT_EQ(sys_link(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(read_host(b), "bytes");
  EXPECT_EQ(sys_link(a.c_str(), b.c_str()), EEXIST);
  g_sys_fault = {Sys_Fault_Call::LINK, EPERM, 0};
  EXPECT_EQ(sys_link(a.c_str(), (dir / "c").string().c_str()), EPERM);
  g_sys_fault = {};
  EXPECT_FALSE(std::filesystem::exists(dir / "c"));
}

// A file of a kind only this machine reaches (the process table) is on a
// local file system; the seam makes any file local or shared.
TEST_F(Host, AFileSystemOfThisMachineAloneIsNotShared) {
  struct Case {
    std::string path;
    Sys_File_System seam;
    bool shared;
  };
  const Case cases[] = {
      {"/proc/self/stat", Sys_File_System::ACTUAL, false},
      {"/proc/self/stat", Sys_File_System::SHARED, true},
      {"/proc/self/stat", Sys_File_System::LOCAL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(int(c.seam)));
    const int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    g_sys_file_system = c.seam;
    EXPECT_EQ(sys_shared_file_system(fd), c.shared);
    g_sys_file_system = Sys_File_System::ACTUAL;
    ::close(fd);
  }
}

// A folder is read for stale temporaries once per run, yet each file's
// stale temporaries go with its own first write, whenever in the run that
// comes: frames written one after another each find theirs.
TEST_F(Host, EachFileOfAFolderSweepsItsOwnStaleTemporaries) {
  for (const char* frame : {"f1.png", "f2.png", "f3.png"})
    write_host(host(std::string(frame) + ".0123456789abcdef.tmp"), "stale");
  const auto exists = [&](const char* frame) {
    return std::filesystem::exists(host(std::string(frame) + ".0123456789abcdef.tmp"));
  };
  ASSERT_TRUE(write_entire_file(&ctx, host("f1.png"), "1", 1));
  EXPECT_FALSE(exists("f1.png"));
  EXPECT_TRUE(exists("f2.png")) << "another file's temporary waits for its own write";
  ASSERT_TRUE(write_entire_file(&ctx, host("f2.png"), "2", 1));
  ASSERT_TRUE(write_entire_file(&ctx, host("f3.png"), "3", 1));
  EXPECT_FALSE(exists("f2.png"));
  EXPECT_FALSE(exists("f3.png"));
}

// A folder that is slow to read (a hung network folder) holds up only the
// writers into it: a write into another folder goes on meanwhile.
TEST_F(Host, ASlowFolderHoldsUpOnlyItsOwnWriters) {
  std::filesystem::create_directories(dir / "slow");
  std::filesystem::create_directories(dir / "quick");
  static std::atomic<bool> release{false}, reading{false};
  release = reading = false;
  static std::string slow;
  slow = (dir / "slow").string();
  g_folder_sweep_hook = [](std::string_view folder) {
    if (folder != slow) return;
    reading = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  std::thread stuck([&] { EXPECT_TRUE(write_entire_file(&ctx, host("slow/frame.png"), "s", 1)); });
  EXPECT_TRUE(test_support::wait_until([] { return reading.load(); }));
  std::atomic<bool> written{false};
  std::thread other([&] { written = write_entire_file(&ctx, host("quick/frame.png"), "q", 1); });
  EXPECT_TRUE(test_support::wait_until([&] { return written.load(); }));
  release = true;
  other.join();
  stuck.join();
  g_folder_sweep_hook = nullptr;
  EXPECT_EQ(read_host(host("slow/frame.png")), "s");
}

TEST_F(Host, ReadAllOfEmptyAndSizelessFiles) {
  write_host(host("empty"), "");
  std::optional<std::vector<uint8_t>> empty = read_entire_file(&ctx, host("empty"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(read_entire_file(&ctx, host("missing")));

  Stream* s = open("/proc/self/environ", {Stream_Flag::READ});
  ASSERT_TRUE(s);
  std::optional<std::vector<uint8_t>> env = stream_read_all(s);
  ASSERT_TRUE(env);
  std::string expected = read_host("/proc/self/environ");
  ASSERT_GT(expected.size(), 0u);
  EXPECT_EQ(std::string(env->begin(), env->end()), expected);
  uint8_t b;
  EXPECT_FALSE(stream_read(s, &b, 0)) << "good is false after the sizeless read";
  stream_close(s);
}

TEST_F(Host, RemoveOnFailureRemovesOnlyAfterAFailedWrite) {
  write_host(host("ro"), "keep?");
  const Stream_Flags remove_on_failure{Stream_Flag::REMOVE_ON_FAILURE};
  struct Case {
    const char* name;
    Stream_Flags flags;
    bool stays;
  };
  const Case cases[] = {
      {"ok", remove_on_failure | Stream_Flag::WRITE | Stream_Flag::CREATE, true},
      {"ro", remove_on_failure | Stream_Flag::READ, false},  // the write is refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream* s = open(host(c.name), c.flags);
    ASSERT_TRUE(s);
    EXPECT_EQ(stream_write(s, "bytes", 5), c.stays);
    EXPECT_EQ(stream_close(s), c.stays);
    EXPECT_EQ(std::filesystem::exists(host(c.name)), c.stays);
  }
}

TEST_F(Host, LargeFileRoundTripMatchesSha256) {
  const std::vector<uint8_t> bytes = noise(64 * MiB + 3, 0x9E3779B97F4A7C15ull);
  ASSERT_TRUE(write_entire_file(&ctx, host("big"), bytes.data(), bytes.size()));
  write_host(host("reference"), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  EXPECT_EQ(sha(host("big")), sha(host("reference")));
  std::optional<std::vector<uint8_t>> back = read_entire_file(&ctx, host("big"));
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == bytes);
}

TEST_F(Host, WriteEntireFileKeepsPermissionsAndLeavesNothingBeside) {
  write_host(host("conf"), "old");
  ASSERT_EQ(::chmod(host("conf").c_str(), 0640), 0);
  ASSERT_TRUE(write_entire_file(&ctx, host("conf"), "new!", 4));
  EXPECT_EQ(read_host(host("conf")), "new!");
  EXPECT_EQ(shell("stat -c %a '" + host("conf") + "'"), "640");
  EXPECT_FALSE(write_entire_file(&ctx, host("no/such/dir/f"), "x", 1));
  EXPECT_FALSE(std::filesystem::exists(host("no")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "only the file itself";
}

// A failed write tells why in words; a success leaves no reason.
TEST_F(Host, WholeFileReplaceTellsWhyItFailed) {
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {host("no/such/dir/f"), "the folder does not exist"},
      {host("folder"), "a folder is in the way"},
      {"nomount://f", "the path names no known place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string reason = "stale";
    EXPECT_FALSE(write_entire_file(&ctx, c.path, "x", 1, &reason));
    EXPECT_EQ(reason, c.reason);
  }
  std::string reason = "stale";
  EXPECT_TRUE(write_entire_file(&ctx, host("fine"), "x", 1, &reason));
  EXPECT_EQ(reason, "");
  EXPECT_EQ(file_error_text(ENOSPC), "the disk is full");
  EXPECT_EQ(file_error_text(EROFS), "the disk or folder is read-only");
  EXPECT_EQ(file_error_text(EBADF), "bad file descriptor");
}

// Saving through a symbolic link writes the file it leads to: the link stays
// a link (relative or absolute, in a chain, or dangling: then the target is
// created).
TEST_F(Host, WholeFileReplaceKeepsSymbolicLinks) {
  std::filesystem::create_directory(dir / "real");
  write_host(host("real/conf"), "old");
  std::filesystem::create_symlink("real/conf", dir / "relative");
  std::filesystem::create_symlink(dir / "relative", dir / "chained");
  std::filesystem::create_symlink("real/later", dir / "dangling");
  for (const char* name : {"relative", "chained"}) {
    SCOPED_TRACE(name);
    const std::string content = std::string("new through ") + name;
    ASSERT_TRUE(write_entire_file(&ctx, host(name), content.data(), content.size()));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / name));
    EXPECT_EQ(read_host(host("real/conf")), content);
  }
  ASSERT_TRUE(write_entire_file(&ctx, host("dangling"), "made", 4));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling"));
  EXPECT_EQ(read_host(host("real/later")), "made");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "real"), {}), 2) << "no temporary file left";

  std::filesystem::create_symlink("loop_b", dir / "loop_a");
  std::filesystem::create_symlink("loop_a", dir / "loop_b");
  EXPECT_FALSE(write_entire_file(&ctx, host("loop_a"), "x", 1));
}

struct Captured_Errors {
  std::vector<std::string> lines;
  static void write(void* data, Log_Level level, std::string_view text, Logger_Options, const std::source_location&) {
    if (level == Log_Level::ERROR) static_cast<Captured_Errors*>(data)->lines.emplace_back(text);
  }
};

// A file whose permissions forbid writing (even to the superuser, whom the
// permissions do not stop), a file with other names (hard links) and what is
// no regular file are refused with an error line and left as they were.
TEST_F(Host, WholeFileReplaceRefusesReadOnlyHardLinkedAndSpecialFiles) {
  write_host(host("locked"), "old");
  ASSERT_EQ(::chmod(host("locked").c_str(), 0444), 0);
  write_host(host("twice"), "old");
  std::filesystem::create_hard_link(dir / "twice", dir / "other-name");
  ASSERT_EQ(::mkfifo(host("pipe").c_str(), 0644), 0);
  std::filesystem::create_symlink("locked", dir / "to-locked");
  struct Case {
    const char* name;
    const char* reason;
  };
  for (const Case& c : {Case{"locked", "the file is read-only"}, Case{"to-locked", "the file is read-only"},
                        Case{"twice", "the file has 2 hard links"}, Case{"pipe", "it is not a regular file"}}) {
    SCOPED_TRACE(c.name);
    Captured_Errors log;
    Logger saved = context().logger;
    context().logger = Logger{Captured_Errors::write, &log, Log_Level::DEBUG, 0};
    const bool written = write_entire_file(&ctx, host(c.name), "new", 3);
    context().logger = saved;
    EXPECT_FALSE(written);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].rfind("Could not save " + host(c.name) + ": " + c.reason, 0), 0u) << log.lines[0];
    std::string reason;
    EXPECT_FALSE(write_entire_file(&ctx, host(c.name), "new", 3, &reason));
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
  }
  EXPECT_EQ(read_host(host("locked")), "old");
  EXPECT_EQ(read_host(host("other-name")), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 5) << "nothing written beside";
  // Writable again, the file is replaced as usual.
  ASSERT_EQ(::chmod(host("locked").c_str(), 0644), 0);
  EXPECT_TRUE(write_entire_file(&ctx, host("locked"), "new", 3));
  EXPECT_EQ(read_host(host("locked")), "new");
}

// The temporary files killed saves left beside a file go with its next save;
// only regular files named exactly "<name>.<16 hex digits>.tmp" do.
TEST_F(Host, WholeFileReplaceRemovesStaleTemporariesOfTheSameFile) {
  write_host(host("p.flare"), "old");
  const std::vector<std::string> stale = {"p.flare.0123456789abcdef.tmp", "p.flare.ffffffffffffffff.tmp"};
  const std::vector<std::string> kept = {"q.flare.0123456789abcdef.tmp",  // another file's
                                         "p.flare.0123456789abcde.tmp",   // 15 digits
                                         "p.flare.0123456789ABCDEF.tmp",  // not what saving writes
                                         "p.flare.0123456789abcdef.tmp.x", "xp.flare.0123456789abcdef.tmp"};
  for (const std::string& name : stale) write_host(host(name), "partial");
  for (const std::string& name : kept) write_host(host(name), "keep");
  std::filesystem::create_directory(dir / "p.flare.aaaaaaaaaaaaaaaa.tmp");
  std::filesystem::create_symlink("p.flare", dir / "p.flare.bbbbbbbbbbbbbbbb.tmp");
  ASSERT_TRUE(write_entire_file(&ctx, host("p.flare"), "new", 3));
  EXPECT_EQ(read_host(host("p.flare")), "new");
  for (const std::string& name : stale) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(read_host(host(name)), "keep") << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "p.flare.aaaaaaaaaaaaaaaa.tmp"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "p.flare.bbbbbbbbbbbbbbbb.tmp"));
}

// Reading a whole file never waits on a FIFO; the reasons a host file cannot
// be read are given in words.
TEST_F(Host, WholeFileReadRefusesWhatIsNoRegularFileAtOnce) {
  ASSERT_EQ(::mkfifo(host("pipe").c_str(), 0644), 0);
  write_host(host("file"), "abc");
  std::filesystem::create_directory(dir / "folder");
  EXPECT_FALSE(read_entire_file(&ctx, host("pipe")));  // would block before
  EXPECT_EQ(host_file_problem(&ctx, host("pipe")), "it is not a regular file");
  EXPECT_EQ(host_file_problem(&ctx, host("folder")), "it is a directory");
  EXPECT_EQ(host_file_problem(&ctx, host("absent")), "No such file or directory");
  EXPECT_EQ(host_file_problem(&ctx, host("file")), std::nullopt);
  EXPECT_EQ(host_file_problem(&ctx, "nolabel://file"), std::nullopt);
  ASSERT_TRUE(read_entire_file(&ctx, host("file")));
}

// One host file is one identity whatever name reaches it; another file of
// the same bytes is another, and so is the file once rewritten. A name that
// leads to no host file has none.
TEST_F(Host, AFileIsKnownByTheFileTheNameLeadsTo) {
  write_host(host("file"), "abc");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  std::filesystem::copy_file(dir / "file", dir / "copy");
  Mount* data = mount(&ctx, "data", {Mount_Flag::READ}, &path_kind, {{}, dir.string()});
  ASSERT_TRUE(data);
  const std::optional<File_Identity> file = host_file_identity(&ctx, host("file"));
  ASSERT_TRUE(file);
  for (const std::string& name : {host("sub/../file"), host("link"), std::string("data://file")})
    EXPECT_EQ(host_file_identity(&ctx, name), file) << name;
  EXPECT_NE(host_file_identity(&ctx, host("copy")), file);
  EXPECT_EQ(host_file_identity(&ctx, host("absent")), std::nullopt);
  EXPECT_EQ(host_file_identity(&ctx, "nolabel://file"), std::nullopt);
  write_host(host("file"), "xyz");
  std::filesystem::last_write_time(dir / "file", std::filesystem::last_write_time(dir / "file") + std::chrono::seconds(2));
  EXPECT_NE(host_file_identity(&ctx, host("file")), file) << "rewritten, of the same size";
  unmount(&ctx, data);
}

TEST_F(Host, FailingDiskReportsFailureAndKeepsOldBytes) {
  write_host(host("old"), std::string(1024, 'k'));
  const std::string old_sha = sha(host("old"));
  const std::vector<uint8_t> bytes = noise(3 * MiB, 7);
  Mount* data = mount(&ctx, "data", {Mount_Flag::READ, Mount_Flag::WRITE}, &path_kind, {{}, dir.string()});
  ASSERT_TRUE(data);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Files may not grow past 1 MiB; the signal is ignored so writes fail instead.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{MiB, MiB};
    setrlimit(RLIMIT_FSIZE, &limit);
    int faults = 0;
    Stream* s = open(host("partial"),
                     {Stream_Flag::WRITE, Stream_Flag::CREATE, Stream_Flag::REMOVE_ON_FAILURE});
    if (!s || !stream_write(s, bytes.data(), bytes.size())) faults |= 1;
    if (stream_close(s)) faults |= 2;
    if (write_entire_file(&ctx, host("old"), bytes.data(), bytes.size())) faults |= 4;
    // On a directory mount the bytes sit in the host stream beneath until the close.
    Stream* p = stream_open_file_on(&ctx, data, "through",
                                    {Stream_Flag::WRITE, Stream_Flag::CREATE, Stream_Flag::REMOVE_ON_FAILURE});
    if (!p || !stream_write(p, bytes.data(), bytes.size())) faults |= 8;
    if (stream_close(p)) faults |= 16;
    _exit(faults);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1, 8: refused before the close; 2, 16: close reported success; "
                                        "4: write_entire_file reported success";
  EXPECT_FALSE(std::filesystem::exists(host("partial")));
  EXPECT_FALSE(std::filesystem::exists(host("through")));
  EXPECT_EQ(sha(host("old")), old_sha);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file left";
}

TEST_F(Host, EveryDescriptorIsCloseOnExec) {
  write_host(host("r"), "abc");
  Stream* streams[] = {
      open(host("r"), {Stream_Flag::READ}),
      open(host("w"), {Stream_Flag::WRITE, Stream_Flag::CREATE}),
      open("/proc/self/environ", {Stream_Flag::READ}),
      create_temp_file(&ctx),
  };
  auto ours = open_descriptors([&](const std::string& t) {
    return t.starts_with(dir.string()) || t.ends_with("/environ") || t.starts_with("/tmp/qam_");
  });
  EXPECT_GE(ours.size(), 4u);
  for (auto& [fd, target] : ours) EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << target;
  for (Stream* s : streams) {
    ASSERT_TRUE(s);
    stream_close(s);
  }
}

TEST_F(Host, TemporaryFilesArePrivateDistinctAndRemoved) {
  auto temps = [] { return open_descriptors([](const std::string& t) { return t.starts_with("/tmp/qam_"); }); };
  ASSERT_TRUE(temps().empty());
  Stream* a = create_temp_file(&ctx);
  Stream* b = create_temp_file(&ctx);
  ASSERT_TRUE(a && b);
  auto names = temps();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0].second, names[1].second);
  auto well_formed = [](std::string_view n) {
    std::string_view middle = n.substr(9, n.size() - 13);
    return n.size() == 9 + 16 + 4 && n.starts_with("/tmp/qam_") && n.ends_with(".tmp") &&
           middle.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  };
  for (auto& [fd, name] : names) {
    EXPECT_TRUE(well_formed(name)) << name;
    EXPECT_EQ(shell("stat -c %a '" + name + "'"), "600");
  }
  ASSERT_TRUE(stream_write(a, "data", 4));
  ASSERT_TRUE(stream_seek(a, 0, Seek_From::START));
  char back[4];
  ASSERT_TRUE(stream_read(a, back, 4));
  EXPECT_EQ(std::string(back, 4), "data");
  EXPECT_TRUE(stream_close(a));
  EXPECT_TRUE(stream_close(b));
  for (auto& [fd, name] : names) EXPECT_FALSE(std::filesystem::exists(name)) << name;
}

TEST_F(Host, ListingWithAndWithoutEntryTypes) {
  std::filesystem::create_directory(dir / "d");
  write_host(host("f"), "x");
  std::filesystem::create_symlink(host("f"), dir / "link");
  for (bool without_types : {false, true}) {
    SCOPED_TRACE(without_types);
    g_sys_list_without_types = without_types;
    std::optional<std::vector<Ent>> ents = list_directory(&ctx, dir.string());
    g_sys_list_without_types = false;
    ASSERT_TRUE(ents);
    std::map<std::string, Ent> by_name;
    for (Ent& e : *ents) by_name[e.name] = e;
    ASSERT_EQ(by_name.size(), 2u) << "no '.', '..' or link";
    EXPECT_EQ(by_name["d"].kind, Ent_Kind::DIRECTORY);
    EXPECT_EQ(by_name["d"].mtime, 0);
    EXPECT_EQ(by_name["f"].kind, Ent_Kind::FILE);
    EXPECT_GT(by_name["f"].mtime, int64_t(1'600'000'000) * 1'000'000'000);
    ents_free(&*ents);
    EXPECT_TRUE(ents->empty());
  }
  EXPECT_FALSE(list_directory(&ctx, host("f")));
  EXPECT_FALSE(list_directory(&ctx, host("missing")));
}

TEST_F(Host, SysKindSlots) {
  Mount* m = ctx.sys_mount;
  write_host(host("f"), std::string(1000, 'x'));
  std::filesystem::create_directories(dir / "full" / "inner");
  std::filesystem::create_directory(dir / "empty");
  File* f = nullptr;
  struct Open_Case {
    File_Flags flags;
    bool opens;
  };
  const Open_Case opens[] = {
      {{File_Flag::READ, File_Flag::CREATE}, false},
      {{File_Flag::CREATE}, false},
      {{}, false},
      {{File_Flag::READ, File_Flag::APPEND}, true},
      {{File_Flag::WRITE, File_Flag::CREATE}, true},  // empties the file
  };
  for (const Open_Case& c : opens) {
    EXPECT_EQ(call_open(m, host("f"), c.flags, &f), c.opens) << int(c.flags.bits);
    if (c.opens) {
      uint64_t size = 1;
      EXPECT_TRUE(call_stat(m, f, &size));
      char b;
      EXPECT_EQ(call_read_at(m, f, &b, 1, 5000), 0u) << "past the end";
      EXPECT_EQ(call_read_at(m, f, &b, 0, 0), 0u);
      EXPECT_TRUE(call_close(m, f));
    }
  }
  EXPECT_EQ(size_of(host("f")), "0");
  ASSERT_TRUE(call_open(m, "/proc/self/status", {File_Flag::READ}, &f));
  uint64_t size = 0;
  EXPECT_FALSE(call_stat(m, f, &size)) << "no usable size under /proc";
  call_close(m, f);

  struct Path_Case {
    const char* what;
    bool (*op)(Mount*, std::string_view);
    std::string path;
    bool ok;
  };
  const Path_Case paths[] = {
      {"mkdir existing dir", call_mkdir, host("empty"), true},
      {"mkdir over a file", call_mkdir, host("f"), false},
      {"mkdir missing parent", call_mkdir, host("no/such"), false},
      {"remove non-empty dir", call_remove, host("full"), false},
      {"remove empty dir", call_remove, host("empty"), true},
      {"remove file", call_remove, host("f"), true},
  };
  for (const Path_Case& c : paths) EXPECT_EQ(c.op(m, c.path), c.ok) << c.what;
  EXPECT_FALSE(std::filesystem::exists(host("f")));
  Ent_Kind kind = Ent_Kind::FILE;
  EXPECT_TRUE(mount_query(m, host("full"), &kind));
  EXPECT_EQ(kind, Ent_Kind::DIRECTORY);
  EXPECT_FALSE(mount_query(m, host("f"), &kind));
  std::string abs;
  EXPECT_TRUE(mount_abspath(m, host("full/inner/../."), &abs));
  EXPECT_EQ(abs, std::filesystem::canonical(dir / "full").string());
  EXPECT_FALSE(mount_abspath(m, host("missing"), &abs));
  EXPECT_EQ(abs, "");
}
