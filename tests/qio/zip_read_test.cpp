// The zip mount reading archives made by other tools: which archives open,
// what the index shows, extraction, directories of the index, and archives
// mounted from memory.
#include <algorithm>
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

// Builds small archives with Python, zip or printf in the fixture's directory, mounts them and
// compares what comes back with content known in advance. Tests with one archive mostly call make,
// which writes t.zip; the table tests hand make_each a list and then pick up c<i>.zip by case
// index. Contents travel through get and put, while names and call_list show the index. A refused
// archive shows as a null mount, a damaged entry only as a failed get on a mount that stays
// usable. Zip_Memory adds a memory mount to the same context for archives handed over as a byte
// range.
class Zip_Read : public qio_test::Zip_Test {
 protected:
  // Each test body that uses this path writes the file before mounting it, so an earlier archive
  // has to be replaced or deleted first.
  std::string archive() const { return host("t.zip"); }
  // Makes t.zip with Python; `z` is the open ZipFile when `body` runs.
  void make(const std::string& body) { ASSERT_EQ(python("z = zipfile.ZipFile('t.zip', 'w')\n" + body + "\nz.close()"), 0); }
  // Makes c<i>.zip for each (body, patch) pair in one run of Python: the body
  // runs with `z` open, the patch on `d`, the archive's bytes.
  void make_each(const std::vector<std::pair<std::string, std::string>>& cases) {
    // The script grows by one block per case and runs once at the end, so an exception in any body
    // or patch fails the whole table.
    std::string code = "import io\n";
    for (size_t i = 0; i < cases.size(); ++i) {
      // Bodies starting with "!" are shell commands that the test runs itself. Skipping them
      // leaves a gap in the numbering, so c<i>.zip still belongs to case i.
      if (cases[i].first.starts_with('!')) continue;
      // The archive is closed before its bytes are taken, because zipfile writes the central
      // directory and the end record only on close. The patch then works on a mutable copy that
      // holds the complete archive.
      code += "b = io.BytesIO()\nz = zipfile.ZipFile(b, 'w')\n" + cases[i].first + "\nz.close()\n" +
              "d = bytearray(b.getvalue())\n" + cases[i].second + "\n" + "open('c" + std::to_string(i) +
              ".zip', 'wb').write(d)\n";
    }
    ASSERT_EQ(python(code), 0);
  }
};

// timegm reads the fields as UTC, so the result doesn't depend on the machine's time zone. struct
// tm counts years from 1900 and months from 0, hence the two subtractions.
int64_t utc_ns(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return int64_t(timegm(&t)) * 1000000000;
}

TEST(Zip_Time, DosFieldsBothWays) {
  uint16_t time = 0, date = 0;
  // The added 999999999 ns must be dropped, not rounded up to the next second. Time is 12 << 11 |
  // 34 << 5 | 56 / 2 = 0x645C; date is (2024 - 1980) << 9 | 3 << 5 | 1 = 0x5861.
  zip_dos_from_time(utc_ns(2024, 3, 1, 12, 34, 56) + 999999999, &time, &date);
  EXPECT_EQ(time, 0x645C);
  EXPECT_EQ(date, 0x5861);

  // Decoding has to give a real date for any field values. An out-of-range month is clamped into 1
  // to 12, whereas a day past the month's end rolls over: 29 February 2025 becomes 1 March. The
  // last row is the latest moment the fields hold, year 1980 + 127 and second 29 * 2 = 58.
  struct Case {
    uint16_t time, date;
    int64_t expected;
  } cases[] = {
      {0x645C, 0x5861, utc_ns(2024, 3, 1, 12, 34, 56)},
      {0, uint16_t(44 << 9 | 0 << 5 | 15), utc_ns(2024, 1, 15, 0, 0, 0)},   // month 0 reads as January
      {0, uint16_t(44 << 9 | 13 << 5 | 15), utc_ns(2024, 12, 15, 0, 0, 0)},  // month 13 as December
      {0, uint16_t(44 << 9 | 15 << 5 | 15), utc_ns(2024, 12, 15, 0, 0, 0)},
      {0, uint16_t(44 << 9 | 6 << 5 | 0), utc_ns(2024, 6, 1, 0, 0, 0)},      // day 0 as the 1st
      {0, uint16_t(45 << 9 | 2 << 5 | 29), utc_ns(2025, 3, 1, 0, 0, 0)},     // 29 February of a common year
      {0xBF7D, 0xFF9F, utc_ns(2107, 12, 31, 23, 59, 58)},
  };
  for (const Case& c : cases) EXPECT_EQ(zip_time_from_dos(c.time, c.date), c.expected) << std::hex << c.date;

  // Times the fields cannot hold are clamped to their first and last moments.
  zip_dos_from_time(-5, &time, &date);
  // Five nanoseconds before 1970 lies below the range, so the pair decodes to the first moment of
  // 1980 instead of wrapping.
  EXPECT_EQ(zip_time_from_dos(time, date), utc_ns(1980, 1, 1, 0, 0, 0));
  zip_dos_from_time(utc_ns(2200, 1, 1, 0, 0, 0), &time, &date);
  EXPECT_EQ(zip_time_from_dos(time, date), utc_ns(2107, 12, 31, 23, 59, 58));
}

TEST_F(Zip_Read, InfoZipArchivesReadBackExactly) {
  ASSERT_EQ(python("import os\nos.makedirs('sub', exist_ok=True)\n"
                   "open('top.txt','wb').write(b'top level text\\n')\n"
                   "open('sub/inner.bin','wb').write(bytes((i * 7 + i // 1000) % 251 for i in range(300000)))"),
            0);
  const std::string top = read_host(host("top.txt"));
  const std::string inner = read_host(host("sub/inner.bin"));
  // Level 0 stores the entries and level 9 deflates them, so both extraction paths see the same
  // two files.
  for (std::string level : {"-0", "-9"}) {
    SCOPED_TRACE(level);
    // zip updates an archive that already exists, so the one from the previous level is deleted
    // first.
    ASSERT_EQ(run("rm -f t.zip && zip -q " + level + " -r t.zip top.txt sub"), 0);
    // The expected time comes from the archive and not from the file on disk, because DOS fields
    // keep only even seconds. Their values are read as UTC, the same way the mount reads them.
    ASSERT_EQ(python("import calendar\nz = zipfile.ZipFile('t.zip')\n"
                     "open('when','w').write(str(calendar.timegm(z.getinfo('top.txt').date_time + (0, 0, 0))))"),
              0);
    const int64_t when = std::stoll(read_host(host("when"))) * 1000000000;
    Mount* m = mount_zip(archive());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(get(m, "top.txt"), top);
    EXPECT_EQ(get(m, "sub/inner.bin"), inner);
    // The content of inner.bin repeats with a short period, so level 9 is sure to shrink it and
    // zip doesn't fall back to storing it.
    EXPECT_EQ(zip(m)->entries.at("sub/inner.bin").deflated, level == "-9");

    std::vector<Ent> top_level = ents(m, "");
    ASSERT_EQ(top_level.size(), 2u);
    EXPECT_EQ(top_level[0].name, "sub");
    EXPECT_EQ(top_level[0].kind, Ent_Kind::DIRECTORY);
    // Directories report 0 for both times, even though zip -r writes a record for sub/ as well.
    EXPECT_EQ(top_level[0].mtime, 0);
    EXPECT_EQ(top_level[0].atime, 0);
    EXPECT_EQ(top_level[1].name, "top.txt");
    EXPECT_EQ(top_level[1].kind, Ent_Kind::FILE);
    EXPECT_EQ(top_level[1].mtime, when);
    EXPECT_EQ(top_level[1].atime, when);
    // "." lists the root just as "" does. The expected strings carry a trailing slash for
    // directories.
    EXPECT_EQ(names(m, "."), (std::vector<std::string>{"sub/", "top.txt"}));
    EXPECT_EQ(names(m, "sub"), (std::vector<std::string>{"inner.bin"}));
    unmount(&ctx, m);
  }
}

TEST_F(Zip_Read, WhichArchivesOpen) {
  const std::string one_entry = "z.writestr('a.txt', 'hello')\n";
  // Patches address record fields by offset. In the local header, 8 is the method, 10 the time, 14
  // the CRC-32, and 18 and 22 the two sizes; in the central record, c + 20 and c + 24 are the
  // sizes and c + 42 the local header's offset. Where a case is about sizes, both records get the
  // same values, so the refusal can't come from a mismatch between them. The end record takes 4 +
  // 18 = 22 bytes; the comment case embeds another 22-byte one that claims 65535 more bytes.
  struct Case {
    const char* what;
    std::string make;   // Python with `z` open, or shell when it starts with "!"
    std::string patch;  // Python on `d`, the archive's bytes
    bool opens;
  } cases[] = {
      {"end record alone (22 bytes)", "!printf 'PK\\005\\006' > t.zip && head -c 18 /dev/zero >> t.zip", "", true},
      {"21 bytes", "!printf 'PK\\005\\006' > t.zip && head -c 17 /dev/zero >> t.zip", "", false},
      {"record counts 1 and 2", "!printf 'PK\\005\\006\\0\\0\\0\\0\\001\\0\\002\\0' > t.zip && head -c 10 /dev/zero >> t.zip",
       "", false},
      {"one stored entry", one_entry, "", true},
      {"a trailing byte", one_entry, "d += b'\\0'", false},
      {"a comment", one_entry + "z.comment = b'made by a test'", "", true},
      {"a comment holding an end record whose comment runs past the end",
       one_entry + "z.comment = b'PK\\x05\\x06' + bytes(16) + b'\\xff\\xff'", "", false},
      {"bzip2 (method 12)", "!head -c 10000 /dev/zero > h.txt && zip -q -Z bzip2 t.zip h.txt", "", false},
      {"a data descriptor", "!printf abc | zip -q - - | cat > t.zip", "", true},
      {"a 4096-byte name", "z.writestr('n' * 4096, 'x')", "", true},
      {"a 4097-byte name", "z.writestr('n' * 4097, 'x')", "", false},
      {"local CRC-32 differs", one_entry, "d[14] ^= 1", false},
      {"local time differs", one_entry, "d[10] ^= 1", true},
      {"local method differs", one_entry, "d[8] = 8", false},
      {"local header offset past the end", one_entry, "c = d.rfind(b'PK\\x01\\x02'); d[c+42:c+46] = struct.pack('<I', 99999)",
       false},
      {"directory offset past the end", one_entry, "e = d.rfind(b'PK\\x05\\x06'); d[e+16:e+20] = struct.pack('<I', 99999)",
       false},
      {"stored sizes that differ", one_entry,
       "c = d.rfind(b'PK\\x01\\x02'); d[18:22] = d[c+20:c+24] = struct.pack('<I', 4)", false},
      {"stored data running past the end", one_entry,
       "c = d.rfind(b'PK\\x01\\x02'); d[18:26] = d[c+20:c+28] = struct.pack('<II', 9999, 9999)", false},
      {"a file and a directory of one name", "z.writestr('a/b', 'x')\nz.writestr('a', 'y')", "", false},
  };
  // Every case goes in, shell ones included, to keep the indices of both lists equal.
  std::vector<std::pair<std::string, std::string>> made;
  for (const Case& c : cases) made.emplace_back(c.make, c.patch);
  make_each(made);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    // The bzip2 case runs zip on t.zip, which would add to an archive left by the case before.
    std::filesystem::remove(archive());
    if (c.make.starts_with('!'))
      ASSERT_EQ(run(c.make.substr(1)), 0);
    else
      std::filesystem::rename(host("c" + std::to_string(i) + ".zip"), archive());
    // Taken before the mount and compared after it, so refused archives are checked for changes as
    // well as accepted ones.
    const std::string before = read_host(archive());
    Mount* m = mount_zip(archive());
    EXPECT_EQ(m != nullptr, c.opens);
    if (m) unmount(&ctx, m);
    EXPECT_EQ(read_host(archive()), before) << "reading never changes the archive";
  }
}

TEST_F(Zip_Read, EmptyArchiveListsNothing) {
  ASSERT_EQ(run("printf 'PK\\005\\006' > t.zip && head -c 18 /dev/zero >> t.zip"), 0);
  Mount* m = mount_zip(archive());
  ASSERT_NE(m, nullptr);
  // The stale element shows that a listing replaces the vector's content; appending would leave it
  // there.
  std::vector<Ent> out{Ent{"stale"}};
  EXPECT_TRUE(call_list(m, "", &out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(names(m, "."), std::vector<std::string>{});
  // "/" is no name for the root: the listing fails, unlike the empty list that "" and "." give.
  EXPECT_EQ(names(m, "/"), std::vector<std::string>{"<fail>"});
}

TEST_F(Zip_Read, LaterHeaderOfANameWins) {
  // zipfile writes both entries with their own central records, so the archive itself holds the
  // name twice while the index must show it once.
  make("z.writestr('d.txt', 'first')\nz.writestr('d.txt', 'second one')");
  Mount* m = mount_zip(archive());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(get(m, "d.txt"), "second one");
  EXPECT_EQ(names(m), std::vector<std::string>{"d.txt"});
}

TEST_F(Zip_Read, NamesThatLeaveTheTreeStayOutOfTheIndex) {
  // The four backslashes become two in the Python source and one in the stored name, a\c.txt.
  make("z.writestr('../evil.txt', 'x')\nz.writestr('/abs.txt', 'y')\nz.writestr('a/./b.txt', 'z')\n"
       "z.writestr('a\\\\c.txt', 'w')\nz.writestr('ok.txt', 'fine')");
  Mount* m = mount_zip(archive());
  ASSERT_NE(m, nullptr);
  // The archive still mounts, and only the offending entries are dropped. Directory "a" is missing
  // too, so a dropped entry doesn't leave its parent behind.
  EXPECT_EQ(names(m), std::vector<std::string>{"ok.txt"});
  EXPECT_EQ(get(m, "ok.txt"), "fine");
  for (const char* name : {"../evil.txt", "/abs.txt", "a/./b.txt", "a\\c.txt"}) EXPECT_EQ(get(m, name), std::nullopt) << name;
}

TEST_F(Zip_Read, DamagedEntryDataFailsTheOpen) {
  // a.txt is written first, so its local header is at offset 0 and its data starts at 30 + 5 = 35,
  // after the fixed header and the five-letter name. The patches below rely on that order.
  const std::string data = "z.writestr('a.txt', b'x' * 1000, zipfile.ZIP_DEFLATED)\n"
                           "z.writestr('s.txt', 'stored text')\n";
  struct Case {
    const char* what;
    std::string patch;
    const char* name;
    bool opens;
  } cases[] = {
      {"untouched deflated", "", "a.txt", true},
      {"untouched stored", "", "s.txt", true},
      {"a stored data byte flipped", "i = d.find(b'stored text'); d[i] ^= 1", "s.txt", false},
      // Sizes and CRC-32 both say 999 bytes: only the inflated length tells.
      {"inflating past the declared size",
       "c = d.find(b'PK\\x01\\x02'); crc = zlib.crc32(b'x' * 999)\n"
       "d[14:18] = d[c+16:c+20] = struct.pack('<I', crc)\nd[22:26] = d[c+24:c+28] = struct.pack('<I', 999)",
       "a.txt", false},
      {"inflating short of the declared size",
       "c = d.find(b'PK\\x01\\x02'); crc = zlib.crc32(b'x' * 1000)\n"
       "d[22:26] = d[c+24:c+28] = struct.pack('<I', 1001)",
       "a.txt", false},
      {"not a DEFLATE stream", "d[30+5:30+5+4] = b'\\xff\\xff\\xff\\xff'", "a.txt", false},
  };
  std::vector<std::pair<std::string, std::string>> made;
  for (const Case& c : cases) made.emplace_back(data, c.patch);
  make_each(made);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    Mount* m = mount_zip(host("c" + std::to_string(i) + ".zip"));
    // Even a damaged archive mounts, since the records agree with each other; the damage comes out
    // when the entry's data is read.
    ASSERT_NE(m, nullptr);
    std::optional<std::string> got = get(m, c.name);
    EXPECT_EQ(got.has_value(), c.opens);
    if (got) {
      EXPECT_EQ(*got, std::string(c.name) == "a.txt" ? std::string(1000, 'x') : "stored text");
    }
    // Checked after the failed get: one bad entry must not take the listing or the other entry
    // with it.
    EXPECT_EQ(names(m).size(), 2u) << "the mount stays usable";
    unmount(&ctx, m);
  }
}

TEST_F(Zip_Read, PathsOfTheIndex) {
  make("z.writestr('a/b.txt', 'b')\nz.writestr('c.txt', 'c')");
  Mount* m = mount_zip(archive());
  ASSERT_NE(m, nullptr);
  // Files can't be listed, at the root or deeper, and neither can a missing path; all of them fail
  // instead of giving an empty list.
  for (const char* bad : {"/", "c.txt", "missing", "a/b.txt"}) EXPECT_EQ(names(m, bad), std::vector<std::string>{"<fail>"}) << bad;

  struct Query {
    const char* path;
    Ent_Kind kind;
    bool found;
  } queries[] = {{"c.txt", Ent_Kind::FILE, true}, {"a", Ent_Kind::DIRECTORY, true}, {"a/", Ent_Kind::DIRECTORY, true},
                 {"x", Ent_Kind::FILE, false},     {"", Ent_Kind::DIRECTORY, true}};
  for (const Query& q : queries) {
    // Starts as DIRECTORY so that the "x" row means something: a failed query must itself set the
    // kind to FILE.
    Ent_Kind kind = Ent_Kind::DIRECTORY;
    EXPECT_EQ(call_query(m, q.path, &kind), q.found) << q.path;
    EXPECT_EQ(kind, q.kind) << q.path;
  }
  std::string abs;
  // The doubled and the trailing slash are removed, even though the path names a file.
  EXPECT_TRUE(call_abspath(m, "a//b.txt/", &abs));
  EXPECT_EQ(abs, "a/b.txt");
  EXPECT_FALSE(call_abspath(m, "a/none", &abs));
  // A failed call clears the output, so the "a/b.txt" of the call before doesn't survive.
  EXPECT_EQ(abs, "");
}

TEST_F(Zip_Read, OpensNeedTheParentDirectory) {
  make("z.writestr('a.txt', 'hello')");
  Mount* m = mount_zip(archive());
  ASSERT_NE(m, nullptr);
  const File_Flags all[] = {{File_Flag::READ},
                            {File_Flag::WRITE},
                            {File_Flag::READ, File_Flag::WRITE},
                            {File_Flag::WRITE, File_Flag::CREATE},
                            {File_Flag::READ, File_Flag::WRITE, File_Flag::CREATE}};
  // CREATE makes a missing file but not a missing directory, so each combination fails while "new"
  // doesn't exist.
  for (File_Flags flags : all) {
    File* f = nullptr;
    EXPECT_FALSE(call_open(m, "new/x.txt", flags, &f)) << int(flags.bits);
  }
  EXPECT_TRUE(call_mkdir(m, "new"));
  // WRITE without CREATE is enough at the stream level to make a new file once the parent is
  // there.
  EXPECT_TRUE(put(m, "new/x.txt", "made", {Stream_Flag::WRITE}));
  EXPECT_EQ(get(m, "new/x.txt"), "made");
  // Neither a file used as a parent nor a directory used as a file can be written.
  EXPECT_FALSE(put(m, "a.txt/y", "under a file"));
  EXPECT_FALSE(put(m, "new", "over a directory"));
}

TEST_F(Zip_Read, EveryOpenHasItsOwnCopy) {
  make("z.writestr('a.txt', 'hello')");
  Mount* m = mount_zip(archive());
  ASSERT_NE(m, nullptr);
  // The order of the rows matters. Opening with WRITE alone starts at size 0, yet closing that
  // copy unwritten keeps the entry, as the next row still finds 5 bytes. The row with CREATE comes
  // last because its close does replace the entry with an empty one.
  struct Case {
    Stream_Flags flags;
    uint64_t size;
  } cases[] = {{{Stream_Flag::READ}, 5},
               {{Stream_Flag::WRITE}, 0},
               {{Stream_Flag::READ, Stream_Flag::WRITE}, 5},
               {{Stream_Flag::READ, Stream_Flag::CREATE, Stream_Flag::WRITE}, 0}};
  for (const Case& c : cases) {
    Stream* s = stream_open_file_on(&ctx, m, "a.txt", c.flags);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_size(s), c.size) << int(c.flags.bits);
    stream_close(s);
  }
  EXPECT_EQ(get(m, "a.txt"), "") << "the close of a created copy replaced the entry";
  // Puts the five bytes back for the second half of the test.
  ASSERT_TRUE(put(m, "a.txt", "hello"));

  Stream* writer = stream_open_file_on(&ctx, m, "a.txt", {Stream_Flag::READ, Stream_Flag::WRITE});
  Stream* reader = stream_open_file_on(&ctx, m, "a.txt", {Stream_Flag::READ});
  ASSERT_TRUE(writer && reader);
  // The change goes to the writer's copy, so a reader opened before it still sees "hello".
  EXPECT_EQ(stream_write_at(writer, "J", 1, 0), 1u);
  char seen[5] = {};
  EXPECT_EQ(stream_read_at(reader, seen, 5, 0), 5u);
  EXPECT_EQ(std::string(seen, 5), "hello");
  EXPECT_EQ(stream_write_at(reader, "X", 1, 0), 0u) << "a copy opened for reading stays as extracted";
  EXPECT_FALSE(stream_truncate(reader, 1));
  stream_close(reader);
  // The writer's close is what stores its copy as the new entry; until then the archive has the
  // old bytes.
  stream_close(writer);
  EXPECT_EQ(get(m, "a.txt"), "Jello");
}

// A file opened for reading only reads its entry from the archive: no
// temporary file is made for a stored or a deflated entry, its reads end at
// the entry's end (never in the next entry's bytes), and one open across a
// rewrite of the archive (another entry removed) still reads its bytes.
TEST_F(Zip_Read, ReadOnlyOpensReadTheArchiveItself) {
  // The order of the entries matters: a.txt has a neighbour right behind it for reads to run into,
  // and it lies ahead of b.txt for the removal further down.
  make("z.writestr('a.txt', 'hello')\n"
       "z.writestr('b.txt', 'stored neighbour')\n"
       "z.writestr('c.txt', 'deflated ' * 40, compress_type=zipfile.ZIP_DEFLATED)\n"
       "z.writestr('d.txt', 'gone soon')");
  Mount* m = mount_zip(archive());
  ASSERT_NE(m, nullptr);
  std::string deflated;
  for (int i = 0; i < 40; ++i) deflated += "deflated ";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"a.txt", "hello"}, {"c.txt", deflated}};
  // A temporary file on the host would go through this mount and raise its count, so an equal
  // count after the loop shows that none was made.
  const uint64_t files_before = mount_private(ctx.sys_mount)->statistics.total_files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream* s = stream_open_file_on(&ctx, m, c.name, {Stream_Flag::READ});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_size(s), c.bytes.size());
    // The buffer is 16 bytes larger than the entry, so a read running on into the next record
    // would return a larger count.
    std::string got(c.bytes.size() + 16, '\0');
    EXPECT_EQ(stream_read_at(s, got.data(), got.size(), 0), c.bytes.size());
    got.resize(c.bytes.size());
    EXPECT_EQ(got, c.bytes);
    char tail[8] = {};
    // Starts two bytes before the end and asks for eight. For a.txt that is offset 3, and only
    // "lo" may come back.
    EXPECT_EQ(stream_read_at(s, tail, sizeof tail, c.bytes.size() - 2), 2u);
    EXPECT_EQ(std::string(tail, 2), c.bytes.substr(c.bytes.size() - 2));
    stream_close(s);
  }
  EXPECT_EQ(mount_private(ctx.sys_mount)->statistics.total_files, files_before);

  Stream* reader = stream_open_file_on(&ctx, m, "b.txt", {Stream_Flag::READ});
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(remove(m, "d.txt"));
  // a.txt lies ahead of b.txt, so rewriting the archive without it can move b.txt's bytes. The
  // open reader must not pick up whatever is now at the old offset.
  ASSERT_TRUE(remove(m, "a.txt"));
  char seen[16] = {};
  EXPECT_EQ(stream_read_at(reader, seen, sizeof seen, 0), 16u);
  EXPECT_EQ(std::string(seen, 16), "stored neighbour");
  stream_close(reader);
  EXPECT_EQ(get(m, "b.txt"), "stored neighbour");
  std::vector<std::string> left = names(m);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"b.txt", "c.txt"}));
}

TEST_F(Zip_Read, DirectoriesLiveInTheIndexOnly) {
  ASSERT_EQ(run("printf 'PK\\005\\006' > t.zip && head -c 18 /dev/zero >> t.zip"), 0);
  const std::string before = read_host(archive());
  Mount* m = mount_zip(archive());
  ASSERT_NE(m, nullptr);
  // One call makes the missing parents as well. Making a directory that exists already fails, as
  // the call after the listing shows.
  EXPECT_TRUE(call_mkdir(m, "a/b/c"));
  EXPECT_EQ(names(m, "a/b"), std::vector<std::string>{"c/"});
  EXPECT_FALSE(call_mkdir(m, "a/b"));
  for (const char* bad : {"/x", "..", "../x", "."}) EXPECT_FALSE(call_mkdir(m, bad)) << bad;
  // "a" still holds b, and "" is the root; neither can be removed.
  EXPECT_FALSE(call_rmdir(m, "a"));
  EXPECT_FALSE(call_rmdir(m, ""));
  EXPECT_TRUE(call_rmdir(m, "a/b/c"));
  // Removing c leaves its parent in place and empty, so the listing succeeds with no names.
  EXPECT_EQ(names(m, "a/b"), std::vector<std::string>{});
  EXPECT_EQ(read_host(archive()), before);
}

TEST_F(Zip_Read, CreateMakesAnEmptyArchive) {
  // These bytes are no archive, so the mount can succeed only because CREATE discards them.
  write_host(archive(), "whatever was there before");
  Mount* m = mount_zip(archive(), {File_Flag::READ, File_Flag::WRITE, File_Flag::CREATE});
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(names(m), std::vector<std::string>{});
  unmount(&ctx, m);
  // After the unmount the file is a bare end record of 4 + 18 = 22 bytes. The explicit length 4
  // keeps the signature apart from the literal's terminator.
  EXPECT_EQ(read_host(archive()), std::string("PK\5\6", 4) + std::string(18, '\0'));
}

// Fixture for archives mounted from a byte range. Its files in the memory mount can be counted,
// which shows what a zip mount leaves there.
class Zip_Memory : public Zip_Read {
 protected:
  void SetUp() override {
    // The base fixture goes first, since the memory mount is added to the context it prepares.
    Zip_Read::SetUp();
    ctx.mem_mount = mount(&ctx, "mem", {Mount_Flag::READ, Mount_Flag::WRITE}, &mem_kind, {});
    ASSERT_NE(ctx.mem_mount, nullptr);
  }
  Mem_Fs* mem() { return mem_fs_of(ctx.mem_mount); }
};

TEST_F(Zip_Memory, ReadsBytesInPlaceAndLeavesNothingBehind) {
  make("z.writestr('a.txt', 'in memory')\nz.writestr('d/b.txt', b'y' * 5000, zipfile.ZIP_DEFLATED)");
  const std::string bytes = read_host(archive());
  // The mount reads these bytes where they are, so the string has to stay alive and unchanged
  // until the unmount.
  Mount* m = mount_zip_memory(&ctx, "res", bytes.data(), bytes.size());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(get(m, "a.txt"), "in memory");
  EXPECT_EQ(get(m, "d/b.txt"), std::string(5000, 'y'));
  EXPECT_FALSE(put(m, "new.txt", "x")) << "the archive is read-only";
  EXPECT_FALSE(remove(m, "a.txt"));
  EXPECT_FALSE(rename(m, "a.txt", "b.txt"));
  // One file is there while the mount exists. Reading a.txt and d/b.txt before this line, the
  // second one deflated, added no others.
  EXPECT_EQ(mem()->files.size(), 1u);
  unmount(&ctx, m);
  EXPECT_TRUE(mem()->files.empty()) << "no \"/tmp/<n>\" file outlives the mount";

  const std::string junk = "not an archive at all";
  EXPECT_EQ(mount_zip_memory(&ctx, "bad", junk.data(), junk.size()), nullptr);
  // The archive is good here, but the fixture's memory mount already uses the label. The refusal
  // must leave no file behind either.
  EXPECT_EQ(mount_zip_memory(&ctx, "mem", bytes.data(), bytes.size()), nullptr) << "label taken";
  EXPECT_TRUE(mem()->files.empty());
}

// A thread that never resets its temporary arena (a task worker, a tool
// looping over archives) keeps nothing of the mount's calls there: neither
// of a refused mount nor of one that is listed and unmounted.
TEST_F(Zip_Memory, MountsLeaveTheThreadsTemporaryArenaAsTheyFoundIt) {
  make("z.writestr('a.txt', 'in memory')\nz.writestr('d/b.txt', 'x')");
  const std::string bytes = read_host(archive());
  const std::string junk = "not an archive at all";
  const Arena* arena = context().temp_arena;
  const size_t before = arena->used_total;
  for (int i = 0; i < 1000; ++i) {
    // A length of 0 is refused like any other input that is no archive, even though the pointer is
    // valid.
    ASSERT_EQ(mount_zip_memory(&ctx, "empty", junk.data(), 0), nullptr);
    ASSERT_EQ(mount_zip_memory(&ctx, "junk", junk.data(), junk.size()), nullptr);
  }
  // Checked after 1000 refusals, so even a few bytes kept by each call would show up in the total.
  EXPECT_EQ(arena->used_total, before);
  for (int i = 0; i < 100; ++i) {
    Mount* m = mount_zip_memory(&ctx, "res", bytes.data(), bytes.size());
    ASSERT_NE(m, nullptr);
    std::vector<Ent> ents;
    mount_private(m)->lock.lock();
    // The ".." makes the call resolve the path before listing, so any scratch used for that is
    // measured too.
    const bool listed = call_list(m, "d/../d", &ents);
    mount_private(m)->lock.unlock();
    ASSERT_TRUE(listed);
    ASSERT_EQ(ents.size(), 1u);
    unmount(&ctx, m);
  }
  EXPECT_EQ(arena->used_total, before);
}

}  // namespace
