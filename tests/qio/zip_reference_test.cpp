// The zip mount against Info-ZIP and Python's zipfile: entries whose
// inflated size falls on the extraction's chunk boundaries, names outside
// ASCII both ways, and archives whose records share bytes.
#include <string>
#include <vector>

#include "qio/stream.h"
#include "zip_fixture.h"

using namespace qio;
using qio_test::read_host;
using qio_test::write_host;

namespace {

class Zip_Reference : public qio_test::Zip_Test {
 protected:
  std::string archive() const { return host("t.zip"); }
  // Python's listing of the archive: names joined by '|', each CRC-32 checked.
  std::string python_names(const std::string& file) {
    if (python("z = zipfile.ZipFile('" + file + "')\nassert z.testzip() is None\n"
               "open('listing','w', encoding='utf-8').write('|'.join(i.filename for i in z.infolist()))") != 0)
      return "<unreadable>";
    return read_host(host("listing"));
  }
};

// Sizes just around multiples of the 256 KiB output chunk, where the last
// input byte can fill a chunk with more output pending.
TEST_F(Zip_Reference, EntriesOfEverySizeAndLevelReadBack) {
  const std::vector<uint64_t> sizes = {0, 1, 262143, 262144, 262145, 262244, 524288 + 100, 50u << 20};
  std::string code = "import random\nz = zipfile.ZipFile('t.zip', 'w')\n";
  for (uint64_t size : sizes) {
    const std::string n = std::to_string(size);
    // Zeros compress to almost nothing; the noisy content keeps deflate's
    // output close to its input. The largest size is zeros only.
    code += "zero = bytes(" + n + ")\nopen('zero" + n + "', 'wb').write(zero)\n";
    if (size < (1u << 20))
      code += "noise = bytes(b & 7 for b in random.Random(" + n + ").randbytes(" + n + "))\nopen('noise" + n +
              "', 'wb').write(noise)\n";
    for (int level : {0, 1, 6, 9}) {
      const std::string method = level == 0 ? "zipfile.ZIP_STORED" : "zipfile.ZIP_DEFLATED";
      const std::string suffix = n + "_" + std::to_string(level);
      code += "z.writestr('zero" + suffix + "', zero, " + method + ", " + std::to_string(level) + ")\n";
      if (size < (1u << 20)) code += "z.writestr('noise" + suffix + "', noise, " + method + ", " + std::to_string(level) + ")\n";
    }
  }
  code += "z.close()\n";
  ASSERT_EQ(python(code), 0);
  ASSERT_EQ(run("unzip -tq t.zip > /dev/null"), 0);

  Mount* m = mount_zip(archive(), {File_Flag::READ});
  ASSERT_NE(m, nullptr);
  for (uint64_t size : sizes) {
    for (std::string kind : {"zero", "noise"}) {
      if (kind == "noise" && size >= (1u << 20)) continue;
      const std::string expected = read_host(host(kind + std::to_string(size)));
      ASSERT_EQ(expected.size(), size);
      for (int level : {0, 1, 6, 9}) {
        const std::string name = kind + std::to_string(size) + "_" + std::to_string(level);
        std::optional<std::string> got = get(m, name);
        ASSERT_TRUE(got.has_value()) << name;
        EXPECT_TRUE(*got == expected) << name << ": " << got->size() << " bytes";
      }
    }
  }
  unmount(&ctx, m);
}

TEST_F(Zip_Reference, NamesOutsideAsciiAreUtf8BothWays) {
  const std::string smoke = "火焰/été — smoke.txt";
  write_host(archive(), std::string("PK\5\6", 4) + std::string(18, '\0'));
  Mount* m = mount_zip(archive());
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(call_mkdir(m, "火焰"));
  ASSERT_TRUE(put(m, smoke, "flames"));
  ASSERT_TRUE(put(m, "plain.txt", "ascii"));
  unmount(&ctx, m);

  EXPECT_EQ(python_names("t.zip"), smoke + "|plain.txt");
  ASSERT_EQ(python("z = zipfile.ZipFile('t.zip')\nu, p = z.infolist()\n"
                   "assert u.flag_bits & 0x800 and not p.flag_bits & 0x800, (u.flag_bits, p.flag_bits)\n"
                   "assert u.create_version == 63 and u.create_system == 3\n"
                   "assert u.extract_version == 20 and p.extract_version == 20, (u.extract_version, p.extract_version)"),
            0);
  // Info-ZIP lists the name as written and extracts the entry under it.
  ASSERT_EQ(run("zipinfo -1 t.zip > zipinfo.txt && mkdir -p out && cd out && unzip -q ../t.zip"), 0);
  EXPECT_EQ(read_host(host("zipinfo.txt")), smoke + "\nplain.txt\n");
  EXPECT_EQ(read_host(host("out/" + smoke)), "flames");
  EXPECT_TRUE(independent_ok(archive(), "utf8_names.zip"));

  // Read back, then removed by name, which rewrites the archive.
  m = mount_zip(archive());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(names(m), (std::vector<std::string>{"plain.txt", "火焰/"}));
  EXPECT_EQ(get(m, smoke), "flames");
  EXPECT_TRUE(remove(m, smoke));
  unmount(&ctx, m);
  EXPECT_EQ(python_names("t.zip"), "plain.txt");
}

TEST_F(Zip_Reference, NamesOfOtherToolsReadAsTheyMeant) {
  // Python sets bit 11 for names outside ASCII. Info-ZIP's zip on Unix
  // stores the name's bytes as they are, which its unzip reads as they are.
  // A name without either is code page 437 (0x82 is 'é', 0xE1 'ß'), also
  // when it happens to be valid UTF-8 in an archive made on MS-DOS (host 0).
  ASSERT_EQ(python("z = zipfile.ZipFile('py.zip', 'w')\nz.writestr('été.txt', 'py')\nz.close()\n"
                   "z = zipfile.ZipFile('dos.zip', 'w')\nz.writestr('caf#.txt', 'dos')\nz.writestr('gro#.txt', 'ss')\n"
                   "z.writestr('f##te.txt', 'host0')\n"
                   "z.close()\nd = bytearray(open('dos.zip', 'rb').read())\n"
                   "d = d.replace(b'caf#', b'caf\\x82').replace(b'gro#', b'gro\\xe1').replace(b'f##te', b'f\\xc3\\xaate')\n"
                   "c = d.find(b'PK\\x01\\x02')\n"
                   "while c >= 0:\n  d[c+5] = 0\n  c = d.find(b'PK\\x01\\x02', c + 1)\n"
                   "open('dos.zip', 'wb').write(d)\n"
                   "open('fête.txt', 'w').write('info')"),
            0);
  ASSERT_EQ(run("LC_ALL=C.UTF-8 zip -q iz.zip fête.txt"), 0);
  struct Case {
    const char* archive;
    std::string name, content;
  } cases[] = {
      {"py.zip", "été.txt", "py"},
      {"dos.zip", "café.txt", "dos"},
      {"dos.zip", "groß.txt", "ss"},
      {"dos.zip", "f├¬te.txt", "host0"},
      {"iz.zip", "fête.txt", "info"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mount* m = mount_zip(host(c.archive), {File_Flag::READ});
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(get(m, c.name), c.content);
    unmount(&ctx, m);
  }
  // Python agrees on the code page 437 names.
  EXPECT_EQ(python_names("dos.zip"), "café.txt|groß.txt|f├¬te.txt");
}

TEST_F(Zip_Reference, RecordsThatShareBytesRefuseTheArchive) {
  // a.txt and b.txt hold the same bytes, so a central record of one can
  // point at the local record of the other and still match it.
  const std::string two = "z = zipfile.ZipFile('t.zip', 'w')\nz.writestr('a.txt', 'same')\nz.writestr('b.txt', 'same')\n"
                          "z.close()\nd = bytearray(open('t.zip', 'rb').read())\n"
                          "c = d.find(b'PK\\x01\\x02')\nc2 = d.find(b'PK\\x01\\x02', c + 1)\n"
                          "b = d.find(b'PK\\x03\\x04', 1)\n";
  struct Case {
    const char* what;
    std::string patch;
    bool opens;
  } cases[] = {
      {"as written", "", true},
      {"two central records at one local record", "d[c2+42:c2+46] = struct.pack('<I', 0)", false},
      // a.txt's stored size grows into b.txt's local record (CRC-32 aside).
      {"data running into the next record",
       "d[18:26] = d[c+20:c+28] = struct.pack('<II', b - 30 - 5 + 1, b - 30 - 5 + 1)", false},
      {"data running into the central directory",
       "n = c - (b + 30 + 5)\nd[b+18:b+26] = d[c2+20:c2+28] = struct.pack('<II', n + 1, n + 1)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(python(two + c.patch + "\nopen('t.zip', 'wb').write(d)"), 0);
    Mount* m = mount_zip(archive(), {File_Flag::READ});
    EXPECT_EQ(m != nullptr, c.opens);
    if (m) unmount(&ctx, m);
  }

  // Many records at one large entry: refused at the mount, before any copy.
  ASSERT_EQ(python("import io\nb = io.BytesIO()\nz = zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED)\n"
                   "z.writestr('big', bytes(8 << 20))\nz.close()\nd = bytearray(b.getvalue())\n"
                   "c = d.find(b'PK\\x01\\x02')\ne = d.find(b'PK\\x05\\x06')\nrecord = d[c:e]\n"
                   "records = b''.join(bytes(record[:28]) + struct.pack('<H', 3) + bytes(record[30:46]) + b'%03d' % i\n"
                   "                   for i in range(1000))\n"
                   "end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1000, 1000, len(records), c, 0)\n"
                   "open('bomb.zip', 'wb').write(d[:c] + records + end)"),
            0);
  EXPECT_NE(run("unzip -tq bomb.zip > /dev/null 2>&1"), 0) << "Info-ZIP refuses it too";
  EXPECT_EQ(mount_zip(host("bomb.zip"), {File_Flag::READ}), nullptr);
}

}  // namespace
