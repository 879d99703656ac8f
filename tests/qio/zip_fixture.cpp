/*
 * Prepares zip archives with outside tools, mounts them, and compares what the mount sees or
 * writes with what those tools read. Shell and Python work goes through run(), which works in the
 * test's folder, and Python hands its listing back through a file there. index_listing formats the
 * mount's entries like the Python listing, so the two vectors compare directly. Whole files pass
 * through streams, while remove, rename and append call lower procedures and take the needed lock
 * themselves.
 */
#include "zip_fixture.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "qio/stream.h"

using namespace qio;

namespace qio_test {

void Zip_Test::SetUp() {
  // Has to come first, because run() changes into the folder that the base creates.
  Qio::SetUp();
  if (run("{ command -v python3 && command -v zip && command -v unzip && command -v zipinfo; } >/dev/null") != 0)
    GTEST_SKIP() << "python3, zip, unzip or zipinfo is missing: scripts/setup installs them";
}

std::vector<std::string> Zip_Test::python_listing(const std::string& archive, bool contents, bool read) {
  // Directories are filtered out before numbering, so contents/<n> belongs to line n of the
  // listing. An archive without files gives an empty text and so an empty vector.
  const std::string code =
      "import os\nz = zipfile.ZipFile('" + archive + "')\n" + (read ? "assert z.testzip() is None\n" : "") +
      "os.makedirs('contents', exist_ok=True)\nout = []\n"
      "for n, i in enumerate(x for x in z.infolist() if not x.is_dir()):\n"
      "  out.append('%s %d %08x' % (i.filename, i.file_size, i.CRC))\n" +
      (contents ? "  open('contents/%d' % n, 'wb').write(z.read(i))\n" : "") +
      "open('listing', 'w', encoding='utf-8').write('\\n'.join(out))";
  EXPECT_EQ(python(code), 0) << "Python reads " << archive;
  std::vector<std::string> lines = lines_of("listing");
  // Removed so that a later call whose script fails cannot pick up this listing.
  std::filesystem::remove(dir / "listing");
  return lines;
}

std::vector<std::string> Zip_Test::lines_of(const std::string& file) const {
  std::vector<std::string> lines;
  std::istringstream in(read_host((dir / file).string()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Zip_Test::index_listing(Mount* m, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  const Zip_Entries& entries = zip(m)->entries;
  for (const std::string& name : names) {
    auto it = entries.find(name);
    // A name that is not in the index still yields a line, so the vectors keep their length and
    // the mismatch shows the name.
    out.push_back(it == entries.end() ? name + " <missing>"
                                      : fmt::format("{} {} {:08x}", name, it->second.uncompressed_size, it->second.crc32));
  }
  return out;
}

int Zip_Test::run(const std::string& command) const {
  // The braces put the whole command behind the cd: without them, "a; b" would still run b after a
  // failed cd.
  std::string full = "cd '" + dir.string() + "' && { " + command + " ; }";
  int status = std::system(full.c_str());
  // -1 stands for a shell that did not exit normally, such as one ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Zip_Test::python(const std::string& code) const {
  std::string script = (dir / "make.py").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before python3 starts. Warnings are silenced because zipfile warns, for example, about
  // duplicate names.
  std::ofstream(script) << "import zipfile, zlib, struct, warnings\nwarnings.simplefilter('ignore')\n" << code << "\n";
  return run("python3 make.py");
}

Mount* Zip_Test::mount_zip(const std::string& archive, File_Flags flags, std::string_view label) {
  return mount(&ctx, label, {Mount_Flag::READ, Mount_Flag::WRITE}, &zip_kind, Mount_Request{flags, archive});
}

// An empty file gives an empty string; nullopt means that the open or the read failed.
std::optional<std::string> Zip_Test::get(Mount* m, std::string_view name) {
  Stream* s = stream_open_file_on(&ctx, m, name, {Stream_Flag::READ});
  if (!s) return std::nullopt;
  std::optional<std::vector<uint8_t>> bytes = stream_read_all(s);
  stream_close(s);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

bool Zip_Test::put(Mount* m, std::string_view name, std::string_view bytes, Stream_Flags flags) {
  Stream* s = stream_open_file_on(&ctx, m, name, flags);
  if (!s) return false;
  bool ok = bytes.empty() || stream_write(s, bytes.data(), bytes.size());
  // The close stands first so that it runs even after a failed write; a stream left open would
  // make TearDown's unmount fail. Its result counts too, since errors can surface there.
  return stream_close(s) && ok;
}

bool Zip_Test::remove(Mount* m, std::string_view name) {
  mount_private(m)->lock.lock();
  bool ok = call_remove(m, name);
  mount_private(m)->lock.unlock();
  return ok;
}

bool Zip_Test::rename(Mount* m, std::string_view from, std::string_view to) {
  mount_private(m)->lock.lock();
  bool ok = call_rename(m, from, to);
  mount_private(m)->lock.unlock();
  return ok;
}

std::vector<Ent> Zip_Test::ents(Mount* m, std::string_view dir) {
  std::vector<Ent> out;
  EXPECT_TRUE(call_list(m, dir, &out)) << dir;
  return out;
}

// Unlike ents, which fails the test, this returns a marker, so a test can expect a listing to
// fail.
std::vector<std::string> Zip_Test::names(Mount* m, std::string_view dir) {
  std::vector<Ent> out;
  if (!call_list(m, dir, &out)) return {"<fail>"};
  std::vector<std::string> result;
  for (const Ent& e : out) result.push_back(e.name + (e.kind == Ent_Kind::DIRECTORY ? "/" : ""));
  return result;
}

// The bytes first go into a temporary file, because the append takes its data from a stream. It
// runs under the Zip's own mutex, not the mount's lock that remove and rename take.
bool Zip_Test::append(Mount* m, std::string_view name, std::string_view bytes, int64_t mtime) {
  Stream* data = create_temp_file(&ctx);
  if (!data || (!bytes.empty() && !stream_write(data, bytes.data(), bytes.size()))) {
    stream_close(data);
    return false;
  }
  Zip* z = zip(m);
  z->mutex.lock();
  bool ok = zip_write_unlocked(z, name, data, mtime);
  z->mutex.unlock();
  stream_close(data);
  return ok;
}

bool Zip_Test::independent_ok(const std::string& archive, const std::string& sample, bool empty) const {
  std::filesystem::path out = test_support::output_dir() / sample;
  // This path is resolved from the process's working directory, not the test's folder, so callers
  // pass a full path such as host() gives.
  std::filesystem::copy_file(archive, out, std::filesystem::copy_options::overwrite_existing);
  const std::string q = "'" + out.string() + "'";
  bool unzip = empty || run("unzip -tq " + q + " >/dev/null 2>&1") == 0;
  bool zipinfo = empty || run("zipinfo -v " + q + " >/dev/null 2>&1") == 0;
  bool zipfile = run("python3 -c 'import zipfile,sys; assert zipfile.ZipFile(sys.argv[1]).testzip() is None' " + q +
                     " 2>/dev/null") == 0;
  EXPECT_TRUE(unzip) << "unzip -t " << sample;
  EXPECT_TRUE(zipinfo) << "zipinfo -v " << sample;
  EXPECT_TRUE(zipfile) << "zipfile " << sample;
  return unzip && zipinfo && zipfile;
}

// Little-endian: bytes 34 12 give 0x1234. The uint8_t casts keep bytes from 0x80 up from being
// sign-extended, and at() throws when the offset runs past the end.
uint16_t u16(const std::string& b, size_t o) { return uint16_t(uint8_t(b.at(o)) | uint8_t(b.at(o + 1)) << 8); }
// The upper half is widened before the shift, since a uint16_t would be promoted to int and 0x8000
// << 16 does not fit there.
uint32_t u32(const std::string& b, size_t o) { return u16(b, o) | uint32_t(u16(b, o + 2)) << 16; }

}  // namespace qio_test
