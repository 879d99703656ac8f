/*
 * Provides a mount kind that keeps its files in memory, with a few helpers that reach the real
 * host. The test owns the store and passes its address as the mount's source; init hands that
 * address back as the instance, and the other operations find the store through the mount or the
 * open file. Many operations log their arguments in the store's call list, and fields of the store
 * make chosen ones fail or fall short.
 */
#include "qio_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qio_test {

namespace {

// Holds the name and not the bytes, so each access looks the file up in the store again. The store
// must outlive every open handle.
struct Fake_File {
  Fake_Store* store;
  std::string name;
};

Fake_Store* store_of(qio::Mount* m) { return static_cast<Fake_Store*>(qio::mount_private(m)->instance); }
Fake_File* file_of(qio::File* f) { return reinterpret_cast<Fake_File*>(f); }

bool fake_init(qio::Context*, const qio::Mount_Request& r, void** out) {
  // A source of any other type yields null here, and the mount is refused.
  void* const* p = std::get_if<void*>(&r.source);
  if (!p || static_cast<Fake_Store*>(*p)->init_fails) return false;
  *out = *p;
  return true;
}

// Only counts, since the store belongs to the test and can be inspected after the unmount.
void fake_fini(qio::Context*, void* instance) { static_cast<Fake_Store*>(instance)->finis++; }

bool fake_open(qio::Mount* m, std::string_view path, qio::File_Flags flags, qio::File** out) {
  Fake_Store* st = store_of(m);
  st->last_open_flags = flags;
  st->calls.push_back({"open", 0, 0, std::string(path)});
  auto it = st->files.find(std::string(path));
  // The call is already logged at this point, so failed opens show up in the list too.
  if (it == st->files.end() && !flags.has(qio::File_Flag::CREATE)) return false;
  // Creating over an existing name empties it.
  if (flags.has(qio::File_Flag::CREATE)) st->files[std::string(path)].clear();
  *out = reinterpret_cast<qio::File*>(new Fake_File{st, std::string(path)});
  return true;
}

bool fake_close(qio::Mount*, qio::File* f) {
  delete file_of(f);
  return true;
}

uint64_t fake_read_at(qio::Mount*, qio::File* f, void* dst, uint64_t size, uint64_t offset) {
  Fake_File* ff = file_of(f);
  ff->store->calls.push_back({"read", size, offset, ff->name});
  const std::vector<uint8_t>& bytes = ff->store->files[ff->name];
  if (offset >= bytes.size()) return 0;
  // Reads stop at the end of the file: with 10 bytes stored, 8 asked for at offset 6 return 4.
  uint64_t n = std::min<uint64_t>(size, bytes.size() - offset);
  std::memcpy(dst, bytes.data() + offset, n);
  return n;
}

uint64_t fake_write_at(qio::Mount*, qio::File* f, const void* src, uint64_t size, uint64_t offset) {
  Fake_File* ff = file_of(f);
  ff->store->calls.push_back({"write", size, offset, ff->name});
  std::vector<uint8_t>& bytes = ff->store->files[ff->name];
  if (offset >= ff->store->capacity) return 0;
  // The check above keeps this subtraction from wrapping. With a capacity of 16, writing 8 bytes
  // at offset 12 stores 4 and reports 4, as a full disk would.
  uint64_t n = std::min<uint64_t>(size, ff->store->capacity - offset);
  // Writing past the end fills the gap with zeros.
  if (bytes.size() < offset + n) bytes.resize(offset + n);
  std::memcpy(bytes.data() + offset, src, n);
  return n;
}

bool fake_stat(qio::Mount*, qio::File* f, uint64_t* out) {
  *out = file_of(f)->store->files[file_of(f)->name].size();
  return true;
}

bool fake_truncate(qio::Mount*, qio::File* f, uint64_t size) {
  Fake_File* ff = file_of(f);
  ff->store->calls.push_back({"truncate", size, 0, ff->name});
  ff->store->files[ff->name].resize(size);
  return true;
}

bool fake_remove(qio::Mount* m, std::string_view path) {
  store_of(m)->calls.push_back({"remove", 0, 0, std::string(path)});
  return store_of(m)->files.erase(std::string(path)) == 1;
}

bool fake_mkdir(qio::Mount* m, std::string_view path) {
  store_of(m)->calls.push_back({"mkdir", 0, 0, std::string(path)});
  // No directory is recorded; success depends only on the list of paths set to fail.
  return !store_of(m)->mkdir_fails.contains(std::string(path));
}

bool fake_ready(qio::Mount*, qio::File*) { return true; }

bool fake_abspath(qio::Mount* m, std::string_view path, std::string* out) {
  // An empty prefix stands for a mount without host paths.
  if (store_of(m)->abspath_prefix.empty()) return false;
  *out = store_of(m)->abspath_prefix + std::string(path);
  return true;
}

}  // namespace

const qio::Mount_Operations fake_kind{
    .name = "fake",
    .init = fake_init,
    .fini = fake_fini,
    .open = fake_open,
    .close = fake_close,
    .read_at = fake_read_at,
    .write_at = fake_write_at,
    .stat = fake_stat,
    .truncate = fake_truncate,
    .ready = fake_ready,
    .remove = fake_remove,
    .mkdir = fake_mkdir,
    .abspath = fake_abspath,
};

std::string read_host(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_host(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string shell(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {};
  // Only the first line is kept, up to 4095 characters, and its line ending is stripped below.
  char line[4096] = {};
  std::string out = std::fgets(line, sizeof line, p) ? line : "";
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace qio_test
