// The "dev" and "path" kinds, directory creation, absolute names and the
// lexical path clean.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "qio/filesystem.h"
#include "qio/path.h"
#include "qio/stream.h"
#include "qio_fixture.h"

using namespace qio;
using qio_test::Call;
using qio_test::read_host;
using qio_test::write_host;

namespace {

class Kinds : public qio_test::Qio {
 protected:
  // A dev mount has no source and allows reading only, so the request stays empty.
  Mount* mount_dev() { return mount(&ctx, "dev", {Mount_Flag::READ}, &dev_kind, {}); }
  // The root goes in as the string source of the request. WRITE is given both to the mount and to
  // the request, so files can be created and changed below the root.
  Mount* mount_dir(std::string_view label, const std::string& root) {
    return mount(&ctx, label, {Mount_Flag::READ, Mount_Flag::WRITE}, &path_kind,
                 {{File_Flag::READ, File_Flag::WRITE}, root});
  }
};

}  // namespace

TEST(Path_Clean, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},         {"a//b", "a/b"},     {"./a/./b/", "a/b"},  {"a/b/../c", "a/c"},
      {"a/..", "."},     {"../a", "../a"},    {"a/../../b", "../b"}, {"../../x", "../../x"},
      {"/..", "/"},      {"/../a/..", "/"},   {"//a///b//", "/a/b"}, {"/", "/"},
      {"./random", "random"}, {"a/b/../../..", ".."},
  };
  // A ".." cancels the name before it. In "a/../../b" the first one removes "a" and the second has
  // nothing left to cancel, so it is kept and the result is "../b". In a rooted path such a ".."
  // is dropped instead, so "/.." gives "/". An empty result is written as ".", never as an empty
  // string.
  for (auto [in, out] : cases) EXPECT_EQ(path_clean(in), out) << in;
}

TEST_F(Kinds, DevOpensOnlyItsDevicesForReading) {
  Mount* dev = mount_dev();
  ASSERT_TRUE(dev);
  struct Case {
    const char* path;
    File_Flags flags;
    bool opens;
  };
  // Empty flags are enough to open a device, while WRITE or CREATE is refused even beside READ.
  // Names must match exactly: no leading slash, no mount label in front and no other letter case.
  const Case cases[] = {
      {"null", {}, true},
      {"random", {File_Flag::READ}, true},
      {"null", {File_Flag::WRITE}, false},
      {"random", {File_Flag::READ, File_Flag::CREATE}, false},
      {"/null", {File_Flag::READ}, false},
      {"dev/null", {File_Flag::READ}, false},
      {"NULL", {File_Flag::READ}, false},
  };
  for (const Case& c : cases) {
    File* f = nullptr;
    EXPECT_EQ(call_open(dev, c.path, c.flags, &f), c.opens) << c.path << " " << int(c.flags.bits);
    if (c.opens) {
      EXPECT_TRUE(call_close(dev, f));
    }
  }
  // Starts at the wrong kind, so that the FILE check proves the query wrote its answer.
  Ent_Kind kind = Ent_Kind::DIRECTORY;
  EXPECT_TRUE(mount_query(dev, "random", &kind));
  EXPECT_EQ(kind, Ent_Kind::FILE);
  EXPECT_FALSE(mount_query(dev, "zero", &kind));
  std::vector<Ent> ents;
  EXPECT_FALSE(call_list(dev, "", &ents));
  std::string abs;
  EXPECT_TRUE(mount_abspath(dev, "random", &abs));
  EXPECT_EQ(abs, "random");
  // Device names are not cleaned first: "./random" is refused although path_clean would turn it
  // into "random". After the refusal abs still reads as the call before left it.
  EXPECT_FALSE(mount_abspath(dev, "./random", &abs));
  EXPECT_EQ(abs, "random");
}

TEST_F(Kinds, NullReadsZerosAnywhereAndRandomReadsFreshBytes) {
  Mount* dev = mount_dev();
  ASSERT_TRUE(dev);
  Stream* null = stream_open_file_on(&ctx, dev, "null", {Stream_Flag::READ});
  ASSERT_TRUE(null);
  // The second offset is one tebibyte, which shows that the position plays no part. The buffer
  // starts as 0xEE, so each zero counted must come from the read.
  for (uint64_t offset : {uint64_t(0), uint64_t(1) << 40}) {
    std::vector<uint8_t> buf(100, 0xEE);
    EXPECT_EQ(stream_read_at(null, buf.data(), 100, offset), 100u);
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), 100);
  }
  // The stream was opened without WRITE, so no byte is taken. A refused write can also make the
  // close fail, as PathStreamFailureRemovesOnFailure shows, and the close below therefore carries
  // no expectation.
  EXPECT_EQ(stream_write_at(null, "x", 1, 0), 0u);
  stream_close(null);

  Stream* random = stream_open_file_on(&ctx, dev, "random", {Stream_Flag::READ});
  ASSERT_TRUE(random);
  std::vector<uint8_t> a(4096), b(4096);
  ASSERT_TRUE(stream_read(random, a.data(), a.size()));
  ASSERT_TRUE(stream_read(random, b.data(), b.size()));
  // Two equal blocks of 4096 random bytes, or one of nothing but zeros, are too unlikely to make
  // these checks fail by chance.
  EXPECT_NE(std::count(a.begin(), a.end(), 0), 4096);
  EXPECT_NE(a, b);
  EXPECT_TRUE(stream_close(random));
}

TEST_F(Kinds, PathJoinsItsRoot) {
  std::filesystem::create_directories(dir / "r");
  Mount* plain = mount_dir("plain", host("r"));
  Mount* slash = mount_dir("slash", host("r") + "/");
  ASSERT_TRUE(plain && slash);
  const std::string r = host("r");
  struct Case {
    Mount* m;
    const char* path;
    std::string joined;
  };
  // A "/" is put between root and path without looking at either side, so a root that ends in one,
  // or a path that starts with one, gives "//". An empty path adds nothing and returns the root as
  // it was given. A trailing slash on the path is dropped: "dir/" becomes "/dir" after the root.
  const Case cases[] = {
      {plain, "a.txt", r + "/a.txt"}, {plain, "", r},         {plain, "dir/", r + "/dir"},
      {plain, "/x", r + "//x"},       {slash, "x", r + "//x"}, {slash, "", r + "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_join(c.m, c.path), c.joined) << c.path;
}

TEST_F(Kinds, PathMountWorksThroughTheHost) {
  const std::string root = host("data/deep");
  Mount* data = mount_dir("data", root);
  ASSERT_TRUE(data);
  EXPECT_TRUE(std::filesystem::is_directory(root)) << "init made the root and its parents";
  make_directories(&ctx, "data://x/y");
  EXPECT_TRUE(std::filesystem::is_directory(root + "/x/y"));
  ASSERT_TRUE(write_entire_file(&ctx, "data://x/f.txt", "hello", 5));
  EXPECT_EQ(read_host(root + "/x/f.txt"), "hello");
  std::optional<std::vector<uint8_t>> back = read_entire_file(&ctx, "data://x/f.txt");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), "hello");

  std::optional<std::vector<Ent>> ents = list_directory(&ctx, "data://");
  ASSERT_TRUE(ents);
  // The listing is one level deep: "x" appears, but "y" and "f.txt" beneath it do not.
  ASSERT_EQ(ents->size(), 1u);
  EXPECT_EQ((*ents)[0].name, "x");
  EXPECT_FALSE(list_directory(&ctx, "data://missing"));
  Ent_Kind kind = Ent_Kind::FILE;
  // The empty path names the root of the mount itself.
  EXPECT_TRUE(mount_query(data, "", &kind));
  EXPECT_EQ(kind, Ent_Kind::DIRECTORY);

  // A stream on the mount: appends, seeks, truncates through the host stream.
  Stream* s = stream_open_file_on(&ctx, data, "x/f.txt", {Stream_Flag::READ, Stream_Flag::WRITE, Stream_Flag::APPEND});
  ASSERT_TRUE(s);
  // The file holds the 5 bytes of "hello"; appending 6 more gives 11, and the cut to 8 leaves
  // "hello wo".
  ASSERT_TRUE(stream_write(s, " world", 6));
  EXPECT_EQ(stream_size(s), std::optional<uint64_t>(11));
  ASSERT_TRUE(stream_truncate(s, 8));
  EXPECT_TRUE(stream_close(s));
  EXPECT_EQ(read_host(root + "/x/f.txt"), "hello wo");
  // Covers the whole-file calls above as well: each open through the mount must have been matched
  // by a close.
  EXPECT_EQ(mount_private(data)->statistics.opened_files.load(), 0u);

  EXPECT_TRUE(call_rename(data, "x/f.txt", "x/g.txt"));
  EXPECT_TRUE(call_remove(data, "x/g.txt"));
  EXPECT_TRUE(call_rmdir(data, "x/y"));
  EXPECT_FALSE(std::filesystem::exists(root + "/x/y"));
}

TEST_F(Kinds, PathStreamFailureRemovesOnFailure) {
  const std::string root = host("d");
  Mount* data = mount_dir("data", root);
  ASSERT_TRUE(data);
  // The host stream beneath refuses the write (no WRITE); the failure reaches
  // this stream, whose close then fails and removes the file.
  write_host(root + "/f", "old");
  Stream* s = stream_open_file_on(&ctx, data, "f", {Stream_Flag::READ, Stream_Flag::REMOVE_ON_FAILURE});
  ASSERT_TRUE(s);
  EXPECT_FALSE(stream_write(s, "new", 3));
  EXPECT_FALSE(stream_close(s));
  // The file existed before this stream opened it, and is removed all the same.
  EXPECT_FALSE(std::filesystem::exists(root + "/f"));
  // A failed close must still release the file on both levels, the path mount and the system mount
  // beneath it.
  EXPECT_EQ(mount_private(data)->statistics.opened_files.load(), 0u);
  EXPECT_EQ(mount_private(ctx.sys_mount)->statistics.opened_files.load(), 0u);
}

TEST_F(Kinds, MakeDirectoriesCallsEveryPrefix) {
  Mount* fake = mount_fake(&store, "home");
  ASSERT_TRUE(fake);
  // Makes the fake store refuse this one directory, for the case that stops early.
  store.mkdir_fails = {"a"};
  // Returns the paths of the mkdir calls and clears the log, so each case sees only its own calls.
  auto mkdirs = [&] {
    std::vector<std::string> out;
    for (const Call& c : store.of("mkdir")) out.push_back(c.path);
    store.calls.clear();
    return out;
  };
  struct Case {
    const char* path;
    std::vector<std::string> made;
  };
  // One call is made for each prefix that ends before a "/", then one for the whole path, which is
  // why a trailing slash repeats the last directory. The empty prefix before a leading slash is
  // skipped. The first failure ends the walk: once "a" fails, "a/b" is not tried. An unknown label
  // makes no calls.
  const Case cases[] = {
      {"home://exports/a/b", {"exports", "exports/a", "exports/a/b"}},
      {"home://a/b/c", {"a"}},
      {"home://exports/a/b/", {"exports", "exports/a", "exports/a/b", "exports/a/b/"}},
      {"home:///tmp/x", {"/tmp", "/tmp/x"}},
      {"nowhere://a/b", {}},
  };
  for (const Case& c : cases) {
    make_directories(&ctx, c.path);
    EXPECT_EQ(mkdirs(), c.made) << c.path;
  }
}

TEST_F(Kinds, AbsoluteNames) {
  // The absolute name works on the process's own context.
  Mount* sys = mount(&g_ctx, "sys", {Mount_Flag::READ, Mount_Flag::WRITE}, &sys_kind, {});
  ASSERT_TRUE(sys);
  g_ctx.sys_mount = sys;
  std::filesystem::create_directories(dir / "root" / "sub");
  Mount* data = mount(&g_ctx, "data", {Mount_Flag::READ}, &path_kind, {{}, host("root")});
  Mount* dev = mount(&g_ctx, "dev", {Mount_Flag::READ}, &dev_kind, {});
  ASSERT_TRUE(data && dev);
  register_mount_alias(&g_ctx, "devices", "dev");
  // The canonical form resolves symbolic links, so the comparison also holds where the temporary
  // directory is reached through one.
  const std::string canonical = std::filesystem::canonical(dir / "root" / "sub").string();
  struct Case {
    const char* path;
    std::optional<std::string> abs;
  };
  const Case cases[] = {
      {"data://sub/../sub", canonical},
      {"sys://", std::nullopt},       // realpath of "" fails
      {"dev://random", "random"},     // a bare name without "://" counts as a host name
      {"nowhere://x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(path_absname(c.path), c.abs) << c.path;
  EXPECT_EQ(path_absname(host("root/sub/.")), canonical);
  // A mount that answers with another mount's name gives that mount's label
  // and the rest after its own "://".
  store.abspath_prefix = "devices://";
  Mount* fake = mount(&g_ctx, "fake", {Mount_Flag::READ}, &qio_test::fake_kind, qio_test::fake_request(&store));
  ASSERT_TRUE(fake);
  EXPECT_EQ(path_absname("fake://null"), std::optional<std::string>("dev://null"));
  // This context outlives the test, so everything mounted on it is taken down again, with the
  // system mount last because the path mount works through it. unmount_unlocked expects the caller
  // to hold mount_mutex.
  for (Mount* m : {fake, dev, data, sys}) {
    g_ctx.mount_mutex.lock();
    EXPECT_TRUE(unmount_unlocked(&g_ctx, m));
    g_ctx.mount_mutex.unlock();
  }
  EXPECT_EQ(g_ctx.sys_mount, nullptr);
  // The alias was never removed by hand; it went with the mount it named.
  EXPECT_TRUE(g_ctx.mount_aliases.empty());
}
