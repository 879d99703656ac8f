// The zip mount changing archives: appends, replacement on close, failures
// part-way, zip64 records past the classic limits, removal by rewriting,
// and renames. Every archive it leaves is checked by unzip, zipinfo and
// Python's zipfile.
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "qio/mount_mem.h"
#include "qio/stream.h"
#include "zip_fixture.h"

using namespace qio;
using qio_test::u16;
using qio_test::u32;
using qio_test::read_host;
using qio_test::write_host;

namespace {

// A memory kind whose N-th write fails and whose rename can be made to fail.
struct Flaky {
  // Counts the calls of flaky_write_at since g_flaky was last assigned, the failed one included.
  int writes = 0;
  // Numbered from 1 and compared for equality, so a single write fails and those after it go
  // through again. The counter is raised before the comparison and is at least 1 there, which is
  // why 0 matches no write.
  int fail_at = 0;  // 0: none
  bool rename_fails = false;
} g_flaky;

// The failing call answers 0 bytes without reaching mem_kind, so nothing of that write lands in
// the store.
uint64_t flaky_write_at(Mount* m, File* f, const void* src, uint64_t size, uint64_t offset) {
  if (++g_flaky.writes == g_flaky.fail_at) return 0;
  return mem_kind.write_at(m, f, src, size, offset);
}

// Refuses before mem_kind sees the call, so a refused rename leaves both names as they were.
bool flaky_rename(Mount* m, std::string_view from, std::string_view to) {
  return !g_flaky.rename_fails && mem_kind.rename(m, from, to);
}

// A copy of mem_kind with the name and two operations exchanged. The rest still works on a Mem_Fs,
// and the cast in Zip_Flaky::fs() depends on that.
const Mount_Operations flaky_kind = [] {
  Mount_Operations k = mem_kind;
  k.name = "flaky";
  k.write_at = flaky_write_at;
  k.rename = flaky_rename;
  return k;
}();

// A bare end record of 22 bytes: the signature, then zero counts, directory size, directory offset
// and comment length. It is the smallest valid zip file.
const std::string EMPTY_ARCHIVE = std::string("PK\5\6", 4) + std::string(18, '\0');

// The seconds are even on purpose of the format: DOS time counts in steps of two seconds, so 56 is
// stored as 28 and reads back exactly, where an odd second would not.
int64_t march_first_2024() { return int64_t(1709296496) * 1000000000; }  // 2024-03-01 12:34:56 UTC

// Shared helpers for tests that change t.zip in the fixture's host directory. Python builds the
// starting archive and later reads the result, so the mount's own reader is not the sole judge of
// what its writer left.
class Zip_Write : public qio_test::Zip_Test {
 protected:
  std::string archive() const { return host("t.zip"); }
  // The body is Python that works on the open archive `z`. A failing ASSERT returns from this
  // helper alone; the calling test goes on.
  void make(const std::string& body) { ASSERT_EQ(python("z = zipfile.ZipFile('t.zip', 'w')\n" + body + "\nz.close()"), 0); }
  // Python's view of the archive: "name=content" per record, in directory
  // order (reading checks each CRC-32).
  std::string records(const std::string& file = "t.zip") {
    // Contents are decoded as text and joined by spaces, so entries need UTF-8 bytes. If one entry
    // cannot be read, the whole answer is "<unreadable>", which fails the caller's comparison.
    if (python("z = zipfile.ZipFile('" + file + "')\n"
               "open('listing','w').write(' '.join('%s=%s' % (i.filename, z.read(i).decode()) for i in z.infolist()))") != 0)
      return "<unreadable>";
    return read_host(host("listing"));
  }
  // Whether a temporary file of the rewrite is left beside the archive.
  bool leftovers() { return run("ls | grep -q '\\.tmp$'") == 0; }
};

TEST_F(Zip_Write, AppendToAnEmptyArchive) {
  write_host(archive(), EMPTY_ARCHIVE);
  Mount* m = mount_zip(archive());
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(append(m, "a.txt", "abc", march_first_2024()));
  const std::string b = read_host(archive());
  // The local record takes 30 + 5 + 3 = 38 bytes, the central record 46 + 5 = 51 and the end
  // record 22, in all 111. The new entry therefore starts at offset 0, over the old end record.
  ASSERT_EQ(b.size(), 111u);
  EXPECT_EQ(u32(b, 0), ZIP_LOCAL_SIGNATURE);
  EXPECT_EQ(b.substr(30, 5), "a.txt");
  EXPECT_EQ(b.substr(35, 3), "abc");
  EXPECT_EQ(u32(b, 38), ZIP_CENTRAL_SIGNATURE);
  // A central header has one more 16-bit field (version made by) before the fields both share, so
  // the same offsets serve when counted from 40 instead of 38.
  for (size_t header : {size_t(0), size_t(38 + 2)}) {  // the local header, then the central one shifted by its extra field
    // 12:34:56 packs as 12 << 11 | 34 << 5 | 28 = 0x645C. The date on the next line packs as (2024
    // - 1980) << 9 | 3 << 5 | 1 = 0x5861.
    EXPECT_EQ(u16(b, header + 10), 0x645C);
    EXPECT_EQ(u16(b, header + 12), 0x5861);
    EXPECT_EQ(u32(b, header + 14), 0x352441C2u);
    EXPECT_EQ(u32(b, header + 18), 3u);
    EXPECT_EQ(u32(b, header + 22), 3u);
  }
  EXPECT_EQ(u32(b, 38 + 42), 0u) << "local header offset";
  // The archive has no comment, so the end record is its last 22 bytes, at 89, which is also the
  // directory's offset plus its size: 38 + 51.
  const size_t end = 111 - 22;
  EXPECT_EQ(u32(b, end), ZIP_END_SIGNATURE);
  EXPECT_EQ(u16(b, end + 8), 1);
  EXPECT_EQ(u16(b, end + 10), 1);
  EXPECT_EQ(u32(b, end + 12), 51u);
  EXPECT_EQ(u32(b, end + 16), 38u);

  EXPECT_EQ(get(m, "a.txt"), "abc");
  std::vector<Ent> listed = ents(m);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].mtime, march_first_2024());
  EXPECT_TRUE(independent_ok(archive(), "append_to_empty.zip"));
  // Python's date_time is the stored DOS fields with no time zone applied, so this pins that the
  // mount writes UTC.
  ASSERT_EQ(python("z = zipfile.ZipFile('t.zip')\nassert z.getinfo('a.txt').date_time == (2024, 3, 1, 12, 34, 56)"), 0);
}

TEST_F(Zip_Write, ClosedFilesReachTheArchive) {
  // The archive comment sits behind the end record, which an append has to write anew; the check
  // below shows that it is carried over.
  make("z.comment = b'kept comment'\nz.writestr('old.txt', b'o' * 3000, zipfile.ZIP_DEFLATED)");
  Mount* m = mount_zip(archive());
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(put(m, "new.txt", "written through the mount"));
  // No byte is written here: creating the file is enough to get a record at close, with size 0 and
  // CRC-32 0.
  EXPECT_TRUE(put(m, "empty.txt", "", {Stream_Flag::WRITE}));
  EXPECT_EQ(get(m, "old.txt"), std::string(3000, 'o'));
  EXPECT_EQ(get(m, "new.txt"), "written through the mount");
  EXPECT_EQ(get(m, "empty.txt"), "");
  ASSERT_EQ(python("z = zipfile.ZipFile('t.zip')\nassert z.comment == b'kept comment', z.comment\n"
                   "e = z.getinfo('empty.txt')\nassert (e.file_size, e.CRC) == (0, 0)\n"
                   "assert z.getinfo('new.txt').CRC == zlib.crc32(b'written through the mount')\n"
                   "assert [i.filename for i in z.infolist()] == ['old.txt', 'new.txt', 'empty.txt']"),
            0);
  EXPECT_TRUE(independent_ok(archive(), "appended.zip"));

  // Info-ZIP's tools shorten names this long, so Python alone reads them.
  const std::string longest(4096, 'n');
  // 4096 bytes is the longest name that is stored. With one more the close adds no entry, and
  // since it still answers true, a caller learns of it only by looking the name up.
  EXPECT_TRUE(put(m, longest, "longest name"));
  EXPECT_TRUE(put(m, longest + "x", "name too long")) << "the close still answers true";
  EXPECT_EQ(get(m, longest), "longest name");
  EXPECT_EQ(get(m, longest + "x"), std::nullopt);
  ASSERT_EQ(python("z = zipfile.ZipFile('t.zip')\nassert z.testzip() is None\n"
                   "assert [len(i.filename) for i in z.infolist()] == [7, 7, 9, 4096]"),
            0);
}

TEST_F(Zip_Write, CloseReplacesOnlyChangedEntries) {
  make("z.writestr('a.txt', 'original')\nz.writestr('b.txt', 'neighbour')");
  Mount* m = mount_zip(archive());
  ASSERT_NE(m, nullptr);
  const std::string before = read_host(archive());
  // Opened for writing but neither created, written nor truncated: no change.
  EXPECT_TRUE(put(m, "a.txt", "", {Stream_Flag::READ, Stream_Flag::WRITE}));
  // WRITE alone created empty.txt in the test above, but on an existing entry it neither truncates
  // nor marks a change.
  EXPECT_TRUE(put(m, "a.txt", "", {Stream_Flag::WRITE}));
  Stream* s = stream_open_file_on(&ctx, m, "a.txt", {Stream_Flag::READ});
  ASSERT_NE(s, nullptr);
  // The stream was opened for reading, so the write takes 0 bytes and the close finds nothing to
  // store.
  EXPECT_EQ(stream_write_at(s, "X", 1, 0), 0u);
  stream_close(s);
  EXPECT_EQ(read_host(archive()), before);

  EXPECT_TRUE(put(m, "a.txt", "replaced"));
  EXPECT_EQ(get(m, "a.txt"), "replaced");
  // The replacement goes to the end of the directory and the old record is dropped, hence b.txt
  // now comes first.
  EXPECT_EQ(records(), "b.txt=neighbour a.txt=replaced") << "one record of the name, with the new bytes";

  s = stream_open_file_on(&ctx, m, "b.txt", {Stream_Flag::READ, Stream_Flag::WRITE});
  ASSERT_NE(s, nullptr);
  // Truncation counts as a change even with no write: the first 4 bytes of "neighbour" are stored
  // as the new content.
  EXPECT_TRUE(stream_truncate(s, 4));
  stream_close(s);
  EXPECT_EQ(get(m, "b.txt"), "neig");
  EXPECT_TRUE(independent_ok(archive(), "replaced.zip"));
}


// Keeps the archive in a memory mount whose writes and renames can be made to fail, so failures
// inside an append or a rewrite can be placed exactly and the stored bytes compared afterwards.
class Zip_Flaky : public Zip_Write {
 protected:
  void SetUp() override {
    Zip_Write::SetUp();
    // g_flaky is global and outlives a test; without this reset a failure left armed by one test
    // would strike the next.
    g_flaky = {};
    store = mount(&ctx, "flaky", {Mount_Flag::READ, Mount_Flag::WRITE}, &flaky_kind, {});
    ASSERT_NE(store, nullptr);
  }
  // Copies t.zip into the flaky store as "a.zip" and mounts it.
  Mount* mount_copy() {
    // The copy itself goes into the flaky store, so arm g_flaky after this call, not before.
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(put(store, "a.zip", read_host(archive())));
    return mount_zip("flaky://a.zip");
  }
  // The cast holds because flaky_kind takes its instance handling from mem_kind.
  Mem_Fs* fs() { return static_cast<Mem_Fs*>(mount_private(store)->instance); }
  // Returns a copy taken straight from the store's memory, past the zip mount, so a snapshot stays
  // as it was while the archive changes.
  std::string stored() {
    Mem_Fs_File* f = fs()->files.at("a.zip");
    return std::string(reinterpret_cast<const char*>(f->data), f->size);
  }
  Mount* store = nullptr;
};

TEST_F(Zip_Flaky, AFailedWriteAnywhereInAnAppendChangesNothing) {
  make("z.comment = b'comment'\nz.writestr('a.txt', 'first')\nz.writestr('d/b.txt', b'b' * 100000)");
  Mount* m = mount_copy();
  ASSERT_NE(m, nullptr);
  const std::string before = stored();
  const std::string payload(300000, 'p');  // more than one copy buffer
  int n = 1;
  for (;; ++n) {
    // Starts the count afresh and moves the failure one write further each round: n = 1 fails the
    // first write, n = 2 lets one through and fails the second, and so on.
    g_flaky = {0, n, false};
    ASSERT_TRUE(put(m, "new.bin", payload)) << "a close answers true whatever the append did";
    // Fewer than n writes means the n-th never came. An append of k writes thus ends the loop at n
    // = k + 1, with new.bin stored.
    if (g_flaky.writes < n) break;  // no write was failed: the append went through
    // Holds also when earlier writes of the same append had already gone through: the bytes and
    // the length must both be the old ones.
    ASSERT_EQ(stored(), before) << "write " << n << " failed";
    // The index must agree with the bytes: no new.bin. "d/" has no record of its own and is listed
    // because of d/b.txt.
    ASSERT_EQ(names(m), (std::vector<std::string>{"d/", "a.txt"})) << "write " << n << " failed";
    // Ends the test if the append never succeeds, which would otherwise loop forever.
    ASSERT_LT(n, 200);
  }
  EXPECT_GT(n, 8) << "each of the append's writes was failed once";
  g_flaky = {};
  EXPECT_EQ(get(m, "new.bin"), payload);
  // The outside tools read host files, so the stored bytes are copied out first.
  write_host(archive(), stored());
  // A prefix is enough, since one unreadable entry would make the whole answer "<unreadable>".
  EXPECT_EQ(records().substr(0, 8), "a.txt=fi");
  EXPECT_TRUE(independent_ok(archive(), "append_after_failures.zip"));
}

TEST_F(Zip_Flaky, AFailedMoveKeepsTheOldArchive) {
  make("z.writestr('a.txt', 'first')\nz.writestr('b.txt', 'second')");
  Mount* m = mount_copy();
  ASSERT_NE(m, nullptr);
  const std::string before = stored();
  // Writes still succeed, so the removal gets as far as moving its finished copy over the archive
  // and fails there.
  g_flaky.rename_fails = true;
  EXPECT_FALSE(remove(m, "a.txt"));
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(fs()->files.size(), 1u) << "the rewritten copy is gone";
  EXPECT_EQ(get(m, "a.txt"), "first");
  // The old index stays in use too; listings run in the reverse of directory order.
  EXPECT_EQ(names(m), (std::vector<std::string>{"b.txt", "a.txt"}));
}

// Past 65,535 records or 4 GiB the classic fields cannot hold a count or an
// offset: the append writes zip64 end records, and a central zip64 field
// for a local header past 4 GiB.
TEST_F(Zip_Write, AppendsPastTheClassicLimitsWriteZip64Records) {
  // 65,535 records: the 16-bit counts are full.
  ASSERT_EQ(python("z = zipfile.ZipFile('full.zip', 'w')\nfor i in range(65535): z.writestr('%d' % i, '')\nz.close()"), 0);
  Mount* m = mount_zip(host("full.zip"), RW, "full");
  ASSERT_NE(m, nullptr);
  // Record 65,536 does not fit 16 bits, and 0xFFFF in the classic count is the mark that sends
  // readers to the zip64 record.
  EXPECT_TRUE(put(m, "one-more", "x"));
  EXPECT_EQ(get(m, "one-more"), "x");
  EXPECT_EQ(zip(m)->entries.size(), 65536u);
  unmount(&ctx, m);
  EXPECT_EQ(run("unzip -tq full.zip > /dev/null"), 0);
  // _EndRecData is an internal helper of zipfile that merges the zip64 end record into its answer,
  // so the total is the full count and not the 16-bit field.
  ASSERT_EQ(python("end = zipfile._EndRecData(open('full.zip', 'rb'))\n"
                   "assert end[zipfile._ECD_ENTRIES_TOTAL] == 65536, end\n"
                   "z = zipfile.ZipFile('full.zip')\nassert len(z.infolist()) == 65536\n"
                   "assert z.read('one-more') == b'x' and z.read('65534') == b''"),
            0);

  // A sparse archive whose directory sits just below 4 GiB.
  const uint64_t directory = 0xFFFFFFFFull - 100;
  const std::string big = host("big.zip");
  {
    Zip_Local_File_Header local;
    local.date = 0x21;
    // The data fills the space between the 33 bytes of header and name (30 + 3) and the directory,
    // so the entry ends exactly where the directory begins.
    local.compressed_size = local.uncompressed_size = uint32_t(directory - 33);
    local.name_length = 3;
    Zip_Central_File_Header central;
    central.date = 0x21;
    central.compressed_size = central.uncompressed_size = local.compressed_size;
    central.name_length = 3;
    Zip_End_Of_Central_Directory end;
    end.disk_records = end.total_records = 1;
    // One central header of 46 bytes and the 3-byte name.
    end.directory_size = 49;
    end.directory_offset = uint32_t(directory);
    std::string head(30, '\0'), tail(46, '\0'), last(22, '\0');
    zip_encode(local, reinterpret_cast<uint8_t*>(head.data()));
    zip_encode(central, reinterpret_cast<uint8_t*>(tail.data()));
    zip_encode(end, reinterpret_cast<uint8_t*>(last.data()));
    head += "big";
    tail += "big" + last;
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
    // Writing at the directory's offset leaves a hole after the first 33 bytes. It reads as zeros
    // and takes almost no disk space where the file system supports sparse files.
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), off_t(directory)), ssize_t(tail.size()));
    ::close(fd);
  }
  m = mount_zip(big, RW, "big");
  ASSERT_NE(m, nullptr);
  const std::string first(200, 'f');
  // The record takes 30 + 8 + 200 = 238 bytes and only 100 are left below 0xFFFFFFFF. Its own
  // header still has a 32-bit offset, but the directory behind it does not.
  EXPECT_TRUE(put(m, "one-more", first));     // the directory moves past 4 GiB
  EXPECT_TRUE(put(m, "two-more", "second"));  // a local header past 4 GiB
  unmount(&ctx, m);
  // Mounting again builds the index from the file, so the names and offsets below come from the
  // zip64 records as written.
  m = mount_zip(big, RW, "big");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(names(m), (std::vector<std::string>{"two-more", "one-more", "big"}));
  EXPECT_EQ(get(m, "one-more"), first);
  EXPECT_EQ(get(m, "two-more"), "second");
  unmount(&ctx, m);
  ASSERT_EQ(python("z = zipfile.ZipFile('big.zip')\n"
                   "assert [i.filename for i in z.infolist()] == ['big', 'one-more', 'two-more']\n"
                   "assert z.getinfo('two-more').header_offset > 0xFFFFFFFF\n"
                   "assert z.read('one-more') == b'f' * 200 and z.read('two-more') == b'second'"),
            0);
  // Listing reads the directory alone. A full test would read almost 4 GiB of "big", for which no
  // CRC-32 was set above.
  EXPECT_EQ(run("unzip -l big.zip | tail -n 1 | grep -q '3 files'"), 0);
  std::filesystem::remove(big);
}

TEST_F(Zip_Write, RemovalsThatChangeNothing) {
  make("z.writestr('a.txt', 'a')\nz.writestr('d/', '')\nz.writestr('e/f.txt', 'f')");
  Mount* m = mount_zip(archive());
  ASSERT_NE(m, nullptr);
  const std::string before = read_host(archive());
  // Directories are refused whether stored (d/) or merely implied by a file (e). The others are no
  // entry's name: case counts, and a leading slash is not dropped.
  for (const char* path : {"missing.txt", "d", "d/", "e", "A.TXT", "", ".", "/a.txt"}) {
    EXPECT_FALSE(remove(m, path)) << path;
    EXPECT_EQ(read_host(archive()), before) << path;
    EXPECT_FALSE(leftovers()) << path;
  }
  EXPECT_EQ(names(m), (std::vector<std::string>{"e/", "d/", "a.txt"}));
}

TEST_F(Zip_Write, RemovalRewritesTheArchive) {
  // Each case names the entry to remove and what Python must then find, in directory order.
  struct Case {
    const char* what;
    std::string make;
    const char* remove;
    std::string left;  // Python's records afterwards
  } cases[] = {
      {"the only entry", "z.writestr('a.txt', 'a')", "a.txt", ""},
      {"the first of three stored", "z.writestr('a.txt', 'aaa')\nz.writestr('b.txt', 'bb')\nz.writestr('c.txt', 'c')",
       "a.txt", "b.txt=bb c.txt=c"},
      {"the middle one, a deflated neighbour kept",
       "z.writestr('a.txt', 'a' * 500, zipfile.ZIP_DEFLATED)\nz.writestr('b.txt', 'b')\n"
       "z.writestr('c.txt', 'c' * 700, zipfile.ZIP_DEFLATED)",
       "b.txt", "a.txt=" + std::string(500, 'a') + " c.txt=" + std::string(700, 'c')},
      {"a name stored twice", "z.writestr('dup.txt', 'one')\nz.writestr('keep.txt', 'k')\nz.writestr('dup.txt', 'two')",
       "dup.txt", "keep.txt=k"},
  };
  // Numbers the sample archives so that the cases do not share a name.
  int sample = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(archive());
    make("z.comment = b'the comment'\n" + c.make);
    const std::string before = read_host(archive());
    Mount* m = mount_zip(archive());
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(remove(m, c.remove));
    // For the name stored twice this needs both records gone; dropping just the newer would bring
    // "one" back to light.
    EXPECT_EQ(get(m, c.remove), std::nullopt);
    EXPECT_FALSE(leftovers());
    EXPECT_EQ(records(), c.left);
    const std::string after = read_host(archive());
    // "the comment" is 11 bytes, so the end record starts 22 + 11 bytes before the end of the
    // file.
    const size_t end = after.size() - 22 - 11;
    EXPECT_EQ(after.substr(end + 22), "the comment");
    EXPECT_EQ(u16(after, end + 20), 11);
    // Every kept record is carried over byte for byte, packed from offset 0.
    size_t first_local = before.find("PK\3\4");
    // Where the next kept record must start in the new archive. It moves on by kept records alone,
    // so a gap or a changed byte shows at once.
    size_t kept_at = 0;
    for (size_t at = first_local; at < before.find("PK\1\2"); at = before.find("PK\3\4", at + 1)) {
      // A local record runs to the next local signature, or for the last one to the directory:
      // find then gives npos and min picks the central signature. This needs entry data that
      // contains neither signature.
      const size_t next = std::min(before.find("PK\3\4", at + 1), before.find("PK\1\2"));
      const std::string record = before.substr(at, next - at);
      // Offset 26 holds the name's length and the name starts at 30. Skipping by name passes over
      // both copies of dup.txt.
      if (record.substr(30, u16(record, 26)) == c.remove) continue;
      EXPECT_EQ(after.substr(kept_at, record.size()), record) << "record at " << at;
      kept_at += record.size();
    }
    // The directory follows the last kept record directly. Removing a.txt from the three stored
    // entries leaves 37 + 36 bytes, so it starts at 73.
    EXPECT_EQ(u32(after, end + 16), kept_at == 0 ? 0u : kept_at) << "directory offset";
    EXPECT_EQ(u16(after, end + 8), u16(after, end + 10));
    if (c.left.empty()) {
      EXPECT_EQ(after.size(), 22u + 11u);
    }
    // Every kept entry reads back through the reindexed mount.
    for (const Ent& e : ents(m)) EXPECT_NE(get(m, e.name), std::nullopt) << e.name;
    EXPECT_TRUE(independent_ok(archive(), fmt::format("removed_{}.zip", sample++), c.left.empty()));
    // Releases t.zip before the next case replaces it.
    unmount(&ctx, m);
  }
}

TEST_F(Zip_Write, RemovalRefusesRecordsOutOfPlace) {
  // An orphan local record sits between a.txt and b.txt: the walk of the
  // local records meets it where it expects b.txt.
  make("z.writestr('a.txt', 'aaa')\nz.writestr('b.txt', 'bbb')");
  // The inserted record is 30 + 1 = 31 bytes long. b.txt's central offset goes from 38 to 69 and
  // the directory's from 76 to 107, so the archive still reads normally and just the walk from one
  // local record to the next notices the stray one.
  ASSERT_EQ(python("d = bytearray(open('t.zip','rb').read())\n"
                   "j = struct.pack('<IHHHHHIIIHH', 0x04034b50, 0, 0, 0, 0, 0x21, 0, 0, 0, 1, 0) + b'j'\n"
                   "b = d.find(b'PK\\x03\\x04', 1)\nd[b:b] = j\n"
                   "c = d.find(b'PK\\x01\\x02', b + len(j))\nc2 = d.find(b'PK\\x01\\x02', c + 1)\n"
                   "d[c2+42:c2+46] = struct.pack('<I', struct.unpack('<I', d[c2+42:c2+46])[0] + len(j))\n"
                   "e = d.rfind(b'PK\\x05\\x06')\n"
                   "d[e+16:e+20] = struct.pack('<I', struct.unpack('<I', d[e+16:e+20])[0] + len(j))\n"
                   "open('t.zip','wb').write(d)"),
            0);
  Mount* m = mount_zip(archive());
  ASSERT_NE(m, nullptr);
  const std::string before = read_host(archive());
  // The refusal must come before the archive is touched: same bytes, no temporary file, and both
  // entries still readable.
  EXPECT_FALSE(remove(m, "a.txt"));
  EXPECT_EQ(read_host(archive()), before);
  EXPECT_FALSE(leftovers());
  EXPECT_EQ(get(m, "a.txt"), "aaa");
  EXPECT_EQ(get(m, "b.txt"), "bbb");
  // An append still goes behind every entry the directory names.
  EXPECT_TRUE(put(m, "c.txt", "ccc"));
  // Python goes by the directory, so the stray record does not appear.
  EXPECT_EQ(records(), "a.txt=aaa b.txt=bbb c.txt=ccc");
}

TEST_F(Zip_Write, RemovalOfAnArchiveInMemory) {
  make("z.writestr('a.txt', 'aaa')\nz.writestr('b.txt', 'bbb')");
  Mount* mem = mount(&ctx, "mem", {Mount_Flag::READ, Mount_Flag::WRITE}, &mem_kind, {});
  ASSERT_NE(mem, nullptr);
  ASSERT_TRUE(put(mem, "a.zip", read_host(archive())));
  Mount* m = mount_zip("mem://a.zip");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(remove(m, "a.txt"));
  EXPECT_EQ(names(m), std::vector<std::string>{"b.txt"});
  // An append after the removal shows that the mount goes on with the offsets of the rewritten
  // archive, not the old ones.
  EXPECT_TRUE(put(m, "c.txt", "ccc"));
  unmount(&ctx, m);
  // The rewrite's temporary copy would count as a second file here.
  EXPECT_EQ(mem_fs_of(mem)->files.size(), 1u);
  write_host(archive(), *get(mem, "a.zip"));
  EXPECT_EQ(records(), "b.txt=bbb c.txt=ccc");
  EXPECT_TRUE(independent_ok(archive(), "removed_in_memory.zip"));
}

TEST_F(Zip_Write, Renames) {
  make("z.writestr('a.txt', 'a' * 900, zipfile.ZIP_DEFLATED)\nz.writestr('b.txt', 'b')\nz.writestr('d/', '')");
  Mount* m = mount_zip(archive());
  ASSERT_NE(m, nullptr);
  const std::string before = read_host(archive());
  // In order: the target exists, the source is missing, the target's directory is missing, the
  // source is a directory, the target is a directory, the path climbs out with "..", and the name
  // is one byte over 4096.
  struct Case {
    const char* from;
    std::string to;
  } refused[] = {{"a.txt", "b.txt"},      {"none.txt", "x.txt"}, {"a.txt", "nodir/a.txt"},
                 {"d", "e"},              {"a.txt", "d"},        {"a.txt", "../a.txt"},
                 {"a.txt", std::string(4097, 'n')}};
  for (const Case& c : refused) {
    EXPECT_FALSE(rename(m, c.from, c.to)) << c.from << " -> " << c.to.substr(0, 20);
    EXPECT_EQ(read_host(archive()), before) << c.from << " -> " << c.to.substr(0, 20);
  }
  EXPECT_FALSE(leftovers());

  // Cut to whole seconds, as the archive keeps no fractions. Rounding to even seconds can take off
  // one more, so a rename at :57 is stored as :56 and the check below allows two seconds.
  const int64_t start = zip_now() / 1000000000 * 1000000000;
  EXPECT_TRUE(rename(m, "a.txt", "d/moved.txt"));
  EXPECT_EQ(get(m, "a.txt"), std::nullopt);
  EXPECT_EQ(get(m, "d/moved.txt"), std::string(900, 'a'));
  std::vector<Ent> moved = ents(m, "d");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_GE(moved[0].mtime, start - 2000000000) << "the time of the rename (DOS seconds are even)";
  // The renamed entry stands last in the directory, behind entries that it used to precede.
  EXPECT_EQ(records(), "b.txt=b d/=" " d/moved.txt=" + std::string(900, 'a'));
  // a.txt was deflated; under its new name the content is stored uncompressed, so a rename does
  // not carry the compressed bytes over.
  ASSERT_EQ(python("z = zipfile.ZipFile('t.zip')\nassert z.getinfo('d/moved.txt').compress_type == 0"), 0);
  EXPECT_TRUE(independent_ok(archive(), "renamed.zip"));
}
}  // namespace
