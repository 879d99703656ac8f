// The memory mount: named files, directories, growth, temporary files
// linked onto bytes in memory, renames.
#include <cstring>
#include <string>
#include <vector>

#include "qio/filesystem.h"
#include "qio/mount_mem.h"
#include "qio/stream.h"
#include "qio_fixture.h"

using namespace qio;

namespace {

// CREATE over an existing closed file empties it, so a test that wants to keep the bytes reopens
// with RW or RO.
constexpr File_Flags CREATE_RW{File_Flag::READ, File_Flag::WRITE, File_Flag::CREATE};
constexpr File_Flags RW{File_Flag::READ, File_Flag::WRITE};
constexpr File_Flags RO{File_Flag::READ};

class Mem : public qio_test::Qio {
 protected:
  void SetUp() override {
    Qio::SetUp();
    m = mount(&ctx, "mem", {Mount_Flag::READ, Mount_Flag::WRITE}, &mem_kind, {});
    ASSERT_NE(m, nullptr);
    fs = mem_fs_of(m);
    ASSERT_NE(fs, nullptr);
  }

  // Folds the result and the out parameter into one pointer: null means the open was refused.
  File* open(std::string_view path, File_Flags flags) {
    File* f = nullptr;
    return call_open(m, path, flags, &f) ? f : nullptr;
  }
  void close(File* f) { ASSERT_TRUE(call_close(m, f)); }
  // The handle this kind gives out is the address of its record, so the cast reaches size,
  // capacity and times. Use it only while the file is open: closing a linked file removes its
  // record.
  Mem_Fs_File* rec(File* f) { return reinterpret_cast<Mem_Fs_File*>(f); }

  // Asks for the size first and reads exactly that much from offset 0. The file stays open.
  std::string read_all(File* f) {
    uint64_t size = 0;
    EXPECT_TRUE(call_stat(m, f, &size));
    std::string out(size, '\0');
    EXPECT_EQ(call_read_at(m, f, out.data(), size, 0), size);
    return out;
  }
  // A named file holding the text, closed again.
  void make_file(std::string_view path, std::string_view text) {
    File* f = open(path, CREATE_RW);
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(call_write_at(m, f, text.data(), text.size(), 0), text.size());
    close(f);
  }
  // Opens the file itself, so it also answers "<missing>" for a file that is still held open
  // elsewhere. Close other handles first.
  std::string contents(std::string_view path) {
    File* f = open(path, RO);
    if (!f) return "<missing>";
    std::string s = read_all(f);
    close(f);
    return s;
  }
  // The link call needs the mutex held and returns a view of the name, so the name is copied into
  // a string before the mutex is released.
  std::string link(const void* bytes, uint64_t length, bool copy) {
    fs->mutex.lock();
    std::optional<std::string_view> name = mem_fs_link_unlocked(*fs, bytes, length, copy);
    std::string out = name ? std::string(*name) : "<failed>";
    fs->mutex.unlock();
    return out;
  }
  bool exists(std::string_view path) {
    Ent_Kind kind;
    return call_query(m, path, &kind);
  }
  // Keeps the order of the listing, which is newest first.
  std::vector<std::string> names(std::string_view dir) {
    std::vector<Ent> ents;
    EXPECT_TRUE(call_list(m, dir, &ents)) << dir;
    std::vector<std::string> out;
    for (const Ent& e : ents) out.push_back(e.name);
    return out;
  }

  Mount* m = nullptr;
  // Belongs to the mount m; the tests use it to look at the records and numbers directly.
  Mem_Fs* fs = nullptr;
};

TEST_F(Mem, CreateNeedsTheDirectoryOfTheName) {
  // CREATE makes the file but not its parent, so "a/b" fails until "a" has been made.
  EXPECT_EQ(open("a/b", CREATE_RW), nullptr);
  EXPECT_EQ(open("/x", CREATE_RW), nullptr) << "\"/\" is a directory of its own, not the root";
  File* top = open("top", CREATE_RW);
  EXPECT_NE(top, nullptr) << "a top-level name needs only the root";
  close(top);

  ASSERT_TRUE(call_mkdir(m, "a"));
  ASSERT_TRUE(call_mkdir(m, "/"));
  for (const char* name : {"a/b", "/x"}) {
    File* f = open(name, CREATE_RW);
    EXPECT_NE(f, nullptr) << name;
    if (f) close(f);
  }
  EXPECT_EQ(open("a/b/c", CREATE_RW), nullptr) << "a file is no directory";
}

TEST_F(Mem, AFileIsOpenThroughOneHandleAtATime) {
  File* f = open("f", CREATE_RW);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(call_write_at(m, f, "hello", 5, 0), 5u);
  EXPECT_EQ(open("f", RO), nullptr) << "even for reading";
  EXPECT_EQ(open("f", CREATE_RW), nullptr) << "an open file is not replaced";
  close(f);

  File* again = open("f", RO);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(read_all(again), "hello");
  EXPECT_GT(rec(again)->atime, 0);
  close(again);

  File* fresh = open("f", CREATE_RW);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(read_all(fresh), "") << "CREATE over a closed file starts it empty";
  close(fresh);
}

TEST_F(Mem, OwnedBuffersGrowByHalf) {
  File* f = open("g", CREATE_RW);
  ASSERT_NE(f, nullptr);
  // Writing 5 bytes at offset 10 sets the size to 15, and the skipped ten bytes must read as
  // zeros. The capacity steps 0, 1, 3, 6, 10, 16 and stops at the first value that holds 15.
  ASSERT_EQ(call_write_at(m, f, "12345", 5, 10), 5u);
  EXPECT_EQ(rec(f)->size, 15u);
  EXPECT_EQ(rec(f)->capacity, 16u);
  EXPECT_GT(rec(f)->mtime, 0);
  EXPECT_EQ(read_all(f), std::string(10, '\0') + "12345");
  close(f);

  struct Case {
    uint64_t capacity, new_size, grown;
  };
  // Each step gives (capacity + 1) * 3 / 2 in whole numbers, repeated until the new size fits.
  // From 0 to 7 it goes 1, 3, 6, 10; from 1000 one step gives 1501. A size that already fits
  // leaves the capacity alone.
  const Case cases[] = {{0, 1, 1}, {0, 2, 3}, {0, 7, 10}, {0, 100, 138}, {1000, 1001, 1501}, {1000, 1000, 1000}};
  for (const Case& c : cases) {
    Mem_Fs_File file;
    // This record belongs to no mount, so the test supplies the buffer from the C heap and frees
    // whatever buffer the resize leaves behind.
    file.data = static_cast<uint8_t*>(c.capacity ? std::calloc(c.capacity, 1) : nullptr);
    file.capacity = c.capacity;
    ASSERT_TRUE(mem_fs_file_resize(&file, c.new_size));
    EXPECT_EQ(file.capacity, c.grown) << c.capacity << " -> " << c.new_size;
    EXPECT_EQ(file.size, c.new_size);
    std::free(file.data);
  }
}

TEST_F(Mem, TruncateKeepsTheBytesBeyondTheSize) {
  File* f = open("t", CREATE_RW);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(call_write_at(m, f, "abcdef", 6, 0), 6u);
  uint64_t capacity = rec(f)->capacity;
  // Shrinking only lowers the size. The buffer and its capacity stay, so "cdef" remains in memory
  // beyond the end.
  ASSERT_TRUE(call_truncate(m, f, 2));
  EXPECT_EQ(read_all(f), "ab");
  EXPECT_EQ(rec(f)->capacity, capacity);
  // Growing back within the capacity uncovers the old bytes instead of zeros.
  ASSERT_TRUE(call_truncate(m, f, 6));
  EXPECT_EQ(read_all(f), "abcdef");
  char c = 0;
  EXPECT_EQ(call_read_at(m, f, &c, 1, 7), 0u) << "nothing past the size";
  close(f);
}

TEST_F(Mem, LinkedFilesAreNumberedFromTheLowestFree) {
  EXPECT_EQ(link(nullptr, 0, false), "/tmp/0");
  EXPECT_EQ(link(nullptr, 0, false), "/tmp/1");
  EXPECT_EQ(link(nullptr, 0, false), "/tmp/2");
  // Takes the rest of the numbers 0 to 63, which fills the first 64-bit word of free_ids. A set
  // bit marks a taken number, so the next one is bit 0 of a second word.
  for (int i = 3; i < 64; ++i) ASSERT_EQ(link(nullptr, 0, false), "/tmp/" + std::to_string(i));
  EXPECT_EQ(fs->free_ids.size(), 1u);
  EXPECT_EQ(link(nullptr, 0, false), "/tmp/64") << "the 65th takes a second word";
  EXPECT_EQ(fs->free_ids.size(), 2u);

  File* one = open("/tmp/1", RW);
  ASSERT_NE(one, nullptr);
  close(one);
  EXPECT_FALSE(exists("/tmp/1")) << "a linked file vanishes at close";
  EXPECT_EQ(fs->files.count("/tmp/1"), 0u);
  std::vector<std::string> tmp = names("/tmp");
  EXPECT_EQ(std::count(tmp.begin(), tmp.end(), "1"), 0);
  // 65 files were linked, and the close took one away.
  EXPECT_EQ(tmp.size(), 64u);
  EXPECT_EQ(link(nullptr, 0, false), "/tmp/1") << "its number is free again";

  EXPECT_TRUE(call_remove(m, "/tmp/2")) << "an unopened linked file can be removed";
  EXPECT_FALSE(exists("/tmp/2"));
  EXPECT_EQ(link(nullptr, 0, false), "/tmp/65") << "but its number stays taken";
}

TEST_F(Mem, LinkedBytes) {
  char bytes[] = "caller";
  std::string borrowed = link(bytes, 6, false);
  std::string copied = link(bytes, 6, true);
  std::string blank = link(nullptr, 0, true);
  // Changed after all the links are made, which tells the borrowed file from the copied one: the
  // first must now read "Caller", the second still "caller".
  bytes[0] = 'C';

  EXPECT_EQ(open(borrowed, RW), nullptr) << "a caller's buffer is never opened for writing";
  // The refused open above did not use up the linked file; it is still there to be opened for
  // reading.
  File* b = open(borrowed, RO);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(read_all(b), "Caller") << "the file refers to the caller's bytes";
  EXPECT_EQ(call_write_at(m, b, "x", 1, 6), 0u) << "a caller's buffer does not grow";
  close(b);
  EXPECT_FALSE(exists(borrowed));
  EXPECT_EQ(bytes[0], 'C');

  File* c = open(copied, RW);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(read_all(c), "caller") << "a copy does not follow the caller's buffer";
  // Offset 6 is the end of the file, so this write has to grow the copy, which the mount owns.
  EXPECT_EQ(call_write_at(m, c, "!", 1, 6), 1u);
  EXPECT_EQ(read_all(c), "caller!");
  close(c);

  File* e = open(blank, RW);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(read_all(e), "");
  EXPECT_EQ(call_write_at(m, e, "new", 3, 0), 3u) << "null bytes give an empty writable file";
  EXPECT_EQ(read_all(e), "new");
  close(e);
}

TEST_F(Mem, LinkedFileThroughAStream) {
  const char text[] = "archive bytes";
  // The length leaves out the terminating zero. The bytes are borrowed, so the array must live
  // until the stream is closed.
  std::string name = link(text, sizeof text - 1, false);
  Stream* s = stream_open_file_on(&ctx, m, name, {Stream_Flag::READ});
  ASSERT_NE(s, nullptr);
  std::optional<std::vector<uint8_t>> got = stream_read_all(s);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(got->begin(), got->end()), "archive bytes");
  EXPECT_TRUE(stream_close(s));
  // Closing the stream closed the linked file beneath it, and that removed the file.
  EXPECT_TRUE(fs->files.empty());
  EXPECT_EQ(mount_private(m)->statistics.opened_files.load(), 0u);
}

TEST_F(Mem, WholeFilesByName) {
  ASSERT_TRUE(write_entire_file(&ctx, "mem://notes", "abc", 3));
  std::optional<std::vector<uint8_t>> got = read_entire_file(&ctx, "mem://notes");
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(got->begin(), got->end()), "abc");
  // Goes through the general call, which makes "x", "x/y" and "x/y/z" in turn; the middle one is
  // then queried.
  make_directories(&ctx, "mem://x/y/z");
  Ent_Kind kind = Ent_Kind::FILE;
  EXPECT_TRUE(mount_query(m, "x/y", &kind));
  EXPECT_EQ(kind, Ent_Kind::DIRECTORY);
}

TEST_F(Mem, ListingIsNewestFirst) {
  make_file("a", "1");
  ASSERT_TRUE(call_mkdir(m, "d"));
  make_file("b", "2");
  make_file("d/inner", "3");
  std::vector<Ent> ents;
  // "." is cleaned to the root. "d/inner" was made last but lies in "d", so the root lists b, d,
  // a.
  ASSERT_TRUE(call_list(m, ".", &ents));
  ASSERT_EQ(ents.size(), 3u);
  EXPECT_EQ(ents[0].name, "b");
  EXPECT_EQ(ents[1].name, "d");
  EXPECT_EQ(ents[2].name, "a");
  EXPECT_EQ(ents[1].kind, Ent_Kind::DIRECTORY);
  EXPECT_EQ(ents[1].mtime, 0);
  EXPECT_EQ(ents[0].kind, Ent_Kind::FILE);
  EXPECT_GT(ents[0].mtime, 0);
  EXPECT_EQ(names("d/"), std::vector<std::string>{"inner"});

  for (const char* path : {"a", "missing"}) {
    // The vector starts with an old entry to show that a failed listing clears it.
    ents.assign(1, Ent{"stale"});
    EXPECT_FALSE(call_list(m, path, &ents)) << path;
    EXPECT_TRUE(ents.empty()) << path;
  }
}

TEST_F(Mem, Directories) {
  make_file("f", "x");
  // One call makes all three levels, parents included.
  ASSERT_TRUE(call_mkdir(m, "a/b/c"));
  Ent_Kind kind = Ent_Kind::FILE;
  for (const char* dir : {"a", "a/b", "a/b/c"}) {
    EXPECT_TRUE(call_query(m, dir, &kind)) << dir;
    EXPECT_EQ(kind, Ent_Kind::DIRECTORY) << dir;
  }
  EXPECT_TRUE(call_mkdir(m, "a")) << "an existing directory";
  EXPECT_FALSE(call_mkdir(m, "f")) << "an existing file";
  // "a/b" still holds "c" here; the order matters, because once "c" is gone this removal could
  // succeed.
  EXPECT_FALSE(call_rmdir(m, "a/b")) << "not empty";
  EXPECT_FALSE(call_rmdir(m, "f")) << "not a directory";
  EXPECT_TRUE(call_rmdir(m, "a/b/c"));
  EXPECT_FALSE(exists("a/b/c"));
  EXPECT_TRUE(exists("a/b"));
  std::string abs;
  // The absolute name of an entry is its name inside the mount, and it is given only if the entry
  // exists.
  EXPECT_TRUE(call_abspath(m, "a/b", &abs));
  EXPECT_EQ(abs, "a/b");
  EXPECT_FALSE(call_abspath(m, "nowhere", &abs));
}

TEST_F(Mem, Remove) {
  make_file("r", "x");
  File* f = open("r", RO);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(call_remove(m, "r")) << "an open file stays";
  close(f);
  // The path is cleaned before the lookup, so "./r" finds "r".
  EXPECT_TRUE(call_remove(m, "./r"));
  EXPECT_FALSE(exists("r"));
  EXPECT_FALSE(call_remove(m, "r"));
  // The record itself must be gone, not only its name in the tree.
  EXPECT_TRUE(fs->files.empty());
}

TEST_F(Mem, Rename) {
  // Each case starts from an empty mount, always makes "src", and may add "dst" and hold either
  // file open during the rename.
  struct Case {
    const char* what;
    bool source_open, target_exists, target_open;
    const char* source;
    bool ok;
  };
  // An open file on either side blocks the rename, and a failure must leave both files as they
  // were. In the last case "src" exists but a different name is asked for.
  const Case cases[] = {
      {"to a free name", false, false, false, "src", true},
      {"over a closed file", false, true, false, "src", true},
      {"from an open file", true, false, false, "src", false},
      {"over an open file", false, true, true, "src", false},
      {"from a missing file", false, false, false, "missing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_file("src", "source");
    if (c.target_exists) make_file("dst", "target");
    File* held_source = c.source_open ? open("src", RO) : nullptr;
    File* held_target = c.target_open ? open("dst", RO) : nullptr;

    EXPECT_EQ(call_rename(m, c.source, "dst"), c.ok);

    // The handles must be closed before the checks, because contents opens the files again and a
    // file has only one handle at a time.
    if (held_source) close(held_source);
    if (held_target) close(held_target);
    if (c.ok) {
      EXPECT_FALSE(exists("src"));
      EXPECT_EQ(contents("dst"), "source");
      EXPECT_EQ(names("."), std::vector<std::string>{"dst"}) << "the tree follows";
      EXPECT_EQ(fs->files.size(), 1u) << "the replaced file is freed";
    } else {
      EXPECT_EQ(contents("src"), "source");
      EXPECT_EQ(contents("dst"), c.target_exists ? "target" : "<missing>");
    }
    // One of the two may be missing, so the results are ignored. What counts is that no record is
    // left for the next case.
    call_remove(m, "src");
    call_remove(m, "dst");
    ASSERT_TRUE(fs->files.empty());
  }
  make_file("src", "x");
  EXPECT_FALSE(call_rename(m, "src", "nodir/dst")) << "the new name needs its directory";
  EXPECT_TRUE(exists("src"));
}

}  // namespace
