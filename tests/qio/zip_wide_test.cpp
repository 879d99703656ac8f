// The zip mount over archives written to a stream (sizes and CRC-32 in a
// data descriptor after the data; zip64 local headers) and archives of more
// than 65,535 entries (zip64 end records), each made during the test by
// Python's zipfile or Info-ZIP and checked against Python's listing; and the
// archives whose central records the index cannot all account for, which
// are never rewritten.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "qio/stream.h"
#include "zip_fixture.h"

using namespace qio;
using qio_test::read_host;
using qio_test::write_host;

namespace {

class Zip_Wide : public qio_test::Zip_Test {
 protected:
  std::string archive() const { return host("t.zip"); }
  // The names of a listing's lines ("name size crc").
  static std::vector<std::string> names_of(const std::vector<std::string>& listing) {
    std::vector<std::string> out;
    for (const std::string& line : listing) out.push_back(line.substr(0, line.rfind(' ', line.rfind(' ') - 1)));
    return out;
  }
  // Removes `gone`, adds "added.txt", then checks the archive with unzip -t
  // and Python: every other entry as it was, the new one, the count exact.
  // Python reads every entry again with `read`; unzip has read them anyway.
  void remove_and_add(Mount* m, const std::vector<std::string>& before, const std::string& gone, bool read = true) {
    ASSERT_TRUE(remove(m, gone));
    ASSERT_TRUE(put(m, "added.txt", "added"));
    EXPECT_EQ(get(m, gone), std::nullopt);
    EXPECT_EQ(get(m, "added.txt"), "added");
    unmount(&ctx, m);
    EXPECT_EQ(run("unzip -tq t.zip > /dev/null"), 0) << "unzip -t";
    std::vector<std::string> expected;
    for (const std::string& line : before)
      if (!line.starts_with(gone + " ")) expected.push_back(line);
    expected.push_back("added.txt 5 cbbf90eb");  // zlib.crc32(b"added")
    EXPECT_EQ(python_listing("t.zip", false, read), expected);
  }
};

TEST_F(Zip_Wide, StreamedAndZip64ArchivesReadAsPythonListsThem) {
  // Python writes to an unseekable file with data descriptors, stored
  // entries too; Info-ZIP's zip does so writing to a pipe, with zip64 local
  // headers (sizes 0xFFFFFFFF, the real ones in a zip64 field). With -fz it
  // writes zip64 local headers, central offsets and end records.
  ASSERT_EQ(python("import os, random\nos.makedirs('sub', exist_ok=True)\n"
                   "open('top.txt', 'wb').write(b'top level text\\n')\n"
                   "open('sub/noise.bin', 'wb').write(random.Random(1).randbytes(300000))\n"
                   "open('sub/empty', 'wb').close()\n"
                   "open('pipe.py', 'w').write('''import sys, zipfile, random\n"
                   "z = zipfile.ZipFile(sys.stdout.buffer, 'w')\n"
                   "z.writestr('stored.txt', 'stored text')\n"
                   "z.writestr('dir/', '')\n"
                   "z.writestr('dir/deflated.txt', 'deflated ' * 1000, zipfile.ZIP_DEFLATED)\n"
                   "z.writestr('dir/empty', '')\n"
                   "z.writestr('\\u00e9t\\u00e9.bin', random.Random(2).randbytes(70000), zipfile.ZIP_DEFLATED)\n"
                   "z.close()\n''')\n"
                   "z = zipfile.ZipFile('forced.zip', 'w')\n"
                   "for name, data, method in [('a.txt', b'forced', 0), ('b.bin', bytes(5000), 8)]:\n"
                   "  i = zipfile.ZipInfo(name)\n  i.compress_type = method\n"
                   "  with z.open(i, 'w', force_zip64=True) as f: f.write(data)\n"
                   "z.close()"),
            0);
  struct Case {
    const char* what;
    std::string make;  // shell, leaving t.zip
    const char* gone;  // the entry removed afterwards
  } cases[] = {
      {"Python's zipfile to a pipe", "python3 pipe.py | cat > t.zip", "stored.txt"},
      {"zip - - from a pipe", "printf 'from a pipe' | zip -q - - | cat > t.zip", "-"},
      {"zip to a pipe", "zip -q -r - top.txt sub | cat > t.zip", "top.txt"},
      {"zip -fz", "zip -q -fz -r t.zip top.txt sub", "sub/noise.bin"},
      {"zip -fz -0", "zip -q -fz -0 -r t.zip top.txt sub", "sub/empty"},
      {"Python with force_zip64", "cp forced.zip t.zip", "a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(archive());
    ASSERT_EQ(run(c.make), 0);
    ASSERT_EQ(run("unzip -tq t.zip > /dev/null"), 0) << "unzip reads it";
    const std::vector<std::string> listing = python_listing("t.zip", true);
    ASSERT_FALSE(listing.empty());
    const std::vector<std::string> names = names_of(listing);
    Mount* m = mount_zip(archive());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(index_listing(m, names), listing);
    EXPECT_EQ(zip(m)->entries.size(), listing.size());
    for (size_t i = 0; i < names.size(); ++i) {
      std::optional<std::string> got = get(m, names[i]);
      ASSERT_TRUE(got.has_value()) << names[i];
      EXPECT_TRUE(*got == read_host(host("contents/" + std::to_string(i)))) << names[i];
    }
    remove_and_add(m, listing, c.gone);
  }
}

TEST_F(Zip_Wide, DamagedStreamedAndZip64RecordsRefuseTheArchive) {
  // One streamed archive: a.txt stored, b.txt deflated, each with a data
  // descriptor (signature, CRC-32, two 32-bit sizes).
  ASSERT_EQ(python("class Pipe:\n  def __init__(self): self.b = bytearray()\n"
                   "  def write(self, d): self.b += d; return len(d)\n  def flush(self): pass\n"
                   "p = Pipe()\nz = zipfile.ZipFile(p, 'w')\nz.writestr('a.txt', 'stored')\n"
                   "z.writestr('b.txt', 'b' * 100, zipfile.ZIP_DEFLATED)\nz.close()\n"
                   "open('streamed.zip', 'wb').write(p.b)\n"
                   "p = Pipe()\nz = zipfile.ZipFile(p, 'w')\nz.writestr('a.txt', 'stored')\nz.writestr('b.txt', 'stored')\n"
                   "z.close()\nopen('same.zip', 'wb').write(p.b)\n"
                   "z = zipfile.ZipFile('wide.zip', 'w')\nz.writestr('a.txt', 'stored')\nz.close()\n"
                   "d = bytearray(open('wide.zip', 'rb').read())\ne = d.rfind(b'PK\\x05\\x06')\n"
                   "count, size, offset = struct.unpack('<HII', d[e+10:e+20])\n"
                   "z64 = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 0x33f, 45, 0, 0, count, count, size, offset)\n"
                   "loc = struct.pack('<IIQI', 0x07064b50, 0, e, 1)\n"
                   "d[e:e] = z64 + loc\ne += len(z64) + len(loc)\n"
                   "d[e+8:e+12] = b'\\xff\\xff\\xff\\xff'\nd[e+16:e+20] = b'\\xff\\xff\\xff\\xff'\n"
                   "open('wide.zip', 'wb').write(d)"),
            0);
  struct Case {
    const char* what;
    const char* source;
    std::string patch;  // Python on `d`; z64 is the zip64 end record's offset in wide.zip
    bool opens;
  } cases[] = {
      {"streamed, as written", "streamed.zip", "", true},
      {"a descriptor's CRC-32 differs", "streamed.zip", "i = d.find(b'PK\\x07\\x08'); d[i+4] ^= 1", false},
      {"a descriptor's size differs", "streamed.zip", "i = d.find(b'PK\\x07\\x08'); d[i+8] ^= 1", false},
      {"a local CRC-32 that is neither zero nor the central one", "streamed.zip", "d[14] = 1", false},
      {"the last descriptor cut away", "streamed.zip",
       "i = d.rfind(b'PK\\x07\\x08'); del d[i:i+16]\ne = d.rfind(b'PK\\x05\\x06')\n"
       "d[e+16:e+20] = struct.pack('<I', struct.unpack('<I', d[e+16:e+20])[0] - 16)",
       false},
      {"two streamed entries of the same bytes, as written", "same.zip", "", true},
      {"two central records at one streamed local record", "same.zip",
       "c = d.find(b'PK\\x01\\x02'); c2 = d.find(b'PK\\x01\\x02', c + 1); d[c2+42:c2+46] = bytes(4)", false},
      {"zip64 end records, as written", "wide.zip", "", true},
      {"a zip64 count that differs from a classic count", "wide.zip",
       "e = d.rfind(b'PK\\x05\\x06'); d[e+8:e+12] = struct.pack('<HH', 1, 1)\n"
       "z = d.rfind(b'PK\\x06\\x06'); d[z+24:z+40] = struct.pack('<QQ', 2, 2)",
       false},
      {"a zip64 count no directory could hold", "wide.zip",
       "z = d.rfind(b'PK\\x06\\x06'); d[z+24:z+40] = struct.pack('<QQ', 1 << 62, 1 << 62)", false},
      {"zip64 counts on this disk and in all that differ", "wide.zip",
       "z = d.rfind(b'PK\\x06\\x06'); d[z+24:z+32] = struct.pack('<Q', 2)", false},
      {"a locator pointing past itself", "wide.zip",
       "l = d.rfind(b'PK\\x06\\x07'); d[l+8:l+16] = struct.pack('<Q', l)", false},
      {"a locator pointing at no zip64 end record", "wide.zip",
       "l = d.rfind(b'PK\\x06\\x07'); d[l+8:l+16] = struct.pack('<Q', 0)", false},
      {"a zip64 directory offset past the end", "wide.zip",
       "z = d.rfind(b'PK\\x06\\x06'); d[z+48:z+56] = struct.pack('<Q', 1 << 40)", false},
      {"a central zip64 offset with no zip64 field", "wide.zip",
       "c = d.find(b'PK\\x01\\x02'); d[c+42:c+46] = b'\\xff\\xff\\xff\\xff'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(python(std::string("d = bytearray(open('") + c.source + "', 'rb').read())\n" + c.patch +
                     "\nopen('t.zip', 'wb').write(d)"),
              0);
    Mount* m = mount_zip(archive(), {File_Flag::READ});
    EXPECT_EQ(m != nullptr, c.opens);
    if (m) {
      EXPECT_EQ(get(m, "a.txt"), "stored");
      unmount(&ctx, m);
    }
  }
}

// The count of the end record leaves a record out, as a writer that wraps
// the 16-bit count does: the archive opens, read only.
TEST_F(Zip_Wide, RecordsTheCountLeavesOutKeepTheArchiveUnchanged) {
  ASSERT_EQ(python("z = zipfile.ZipFile('t.zip', 'w')\nfor n in 'abc': z.writestr(n + '.txt', n)\nz.close()\n"
                   "d = bytearray(open('t.zip', 'rb').read())\ne = d.rfind(b'PK\\x05\\x06')\n"
                   "d[e+8:e+12] = struct.pack('<HH', 2, 2)\nopen('t.zip', 'wb').write(d)"),
            0);
  const std::string before = read_host(archive());
  Mount* m = mount_zip(archive());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(names(m), (std::vector<std::string>{"b.txt", "a.txt"}));
  EXPECT_EQ(get(m, "a.txt"), "a");
  EXPECT_FALSE(remove(m, "a.txt"));
  EXPECT_FALSE(put(m, "d.txt", "d"));
  EXPECT_FALSE(rename(m, "a.txt", "e.txt"));
  unmount(&ctx, m);
  EXPECT_EQ(read_host(archive()), before);
}

// Python writes zip64 end records past 65,535 entries. Every entry reads
// with Python's size and CRC-32; a removal and an append keep every other
// entry and write zip64 records with the exact count. Without its zip64
// records (the classic count says 65,535) the archive opens read only and
// is never rewritten.
TEST_F(Zip_Wide, ArchivesOfMoreThan65535Entries) {
  // Both archives and their listings in one run of Python; unzip -t reads
  // every entry of each.
  ASSERT_EQ(python("for count in (65536, 70000):\n"
                   "  z = zipfile.ZipFile('t%d.zip' % count, 'w')\n"
                   "  for i in range(count): z.writestr('d%d/%05d' % (i % 7, i), b'%d' % i)\n"
                   "  z.close()\n"
                   "  open('listing%d' % count, 'w').write('\\n'.join('%s %d %08x' % (i.filename, i.file_size, i.CRC)\n"
                   "                                                  for i in z.infolist()))\n"
                   "d = open('t65536.zip', 'rb').read()\nz64 = d.rfind(b'PK\\x06\\x06')\n"
                   "e = d.rfind(b'PK\\x05\\x06')\nassert z64 > 0 and d[e+10:e+12] == b'\\xff\\xff'\n"
                   "open('classic.zip', 'wb').write(d[:z64] + d[e:])"),
            0);
  for (int count : {65536, 70000}) {
    SCOPED_TRACE(count);
    const std::string made = "t" + std::to_string(count) + ".zip";
    ASSERT_EQ(run("unzip -tq " + made + " > /dev/null && mv " + made + " t.zip"), 0);
    const std::vector<std::string> listing = lines_of("listing" + std::to_string(count));
    ASSERT_EQ(listing.size(), size_t(count));
    Mount* m = mount_zip(archive());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(index_listing(m, names_of(listing)), listing);
    EXPECT_EQ(zip(m)->entries.size(), size_t(count));
    for (int i : {0, 1, 65534, 65535, count - 1}) {
      const std::string name = fmt::format("d{}/{:05d}", i % 7, i);
      EXPECT_EQ(get(m, name), std::to_string(i)) << name;
    }
    const std::string gone = fmt::format("d{}/{:05d}", 40000 % 7, 40000);
    remove_and_add(m, listing, gone, false);
    ASSERT_EQ(python("f = open('t.zip', 'rb')\nend = zipfile._EndRecData(f)\n"
                     "assert end[zipfile._ECD_ENTRIES_TOTAL] == " + std::to_string(count) + ", end\n"
                     "assert open('t.zip', 'rb').read().rfind(b'PK\\x06\\x06') > 0"),
              0)
        << "zip64 end records with the exact count";
  }

  const std::string classic = host("classic.zip");
  const std::string before = read_host(classic);
  Mount* m = mount_zip(classic);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(zip(m)->entries.size(), 65535u);
  EXPECT_FALSE(remove(m, "d0/00000"));
  EXPECT_FALSE(put(m, "added.txt", "added"));
  unmount(&ctx, m);
  EXPECT_TRUE(read_host(classic) == before) << "the archive is unchanged";
}

}  // namespace
