// The "zip" kind: the archive records, the end-record search, the index, the
// extraction of entries and the slots that read. Appending, replacing,
// renaming and removing entries live in mount_zip_write.cpp.
#include "qio/mount_zip.h"

#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <new>
#include <vector>

#include "qio/mount_mem.h"
#include "qio/stream_private.h"
#include "qts/runtime.h"

namespace qio {

namespace {

constexpr uint64_t COPY_CHUNK = 262144;
constexpr uint64_t INFLATE_INPUT_CHUNK = 65536;
constexpr uint64_t END_SEARCH_WINDOW = 65536;
constexpr int64_t NS_PER_SECOND = 1000000000;
constexpr int64_t SECONDS_PER_DAY = 86400;

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Days since 1970-01-01 of a proleptic Gregorian date; a day past the end of
// its month runs into the next.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

Zip_File* file_of(File* f) { return reinterpret_cast<Zip_File*>(f); }
uint64_t position(Stream* s) { return stream_private(s)->position; }

// Adds a path to the tree unless that would make one name both a file and a
// directory (the archive is then refused).
bool add_to_tree(Zip* zip, std::string_view path, bool is_dir) {
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    Path_Node* parent = path_tree_find(&zip->tree, path.substr(0, slash));
    if (parent && !parent->is_dir) return false;
  }
  if (Path_Node* existing = path_tree_find(&zip->tree, path)) return existing->is_dir == is_dir;
  return path_tree_add(&zip->tree, path, is_dir) != nullptr;
}

bool read_record(Stream* s, uint64_t size, auto* out) {
  uint8_t raw[ZIP_CENTRAL_SIZE];
  if (!stream_read(s, raw, size)) return false;
  zip_decode(raw, out);
  return true;
}

// Reads the central directory into the index, checking every header against
// the stream's size and the local header it names.
bool read_directory(Zip* zip, Stream* s) {
  Zip_End_Of_Central_Directory end;
  if (!zip_find_end_record(s, &end)) return false;
  if (end.disk_records != end.total_records) return false;
  std::optional<uint64_t> size = stream_size(s);
  if (!size || end.directory_offset > *size) return false;
  if (!stream_seek(s, end.directory_offset, Seek_From::START)) return false;
  std::string name;
  for (uint32_t i = 0; i < end.total_records; ++i) {
    Zip_Central_File_Header c;
    if (!read_record(s, ZIP_CENTRAL_SIZE, &c)) return false;
    if (c.signature != ZIP_CENTRAL_SIGNATURE || (c.method != ZIP_STORED && c.method != ZIP_DEFLATED) ||
        c.name_length > ZIP_NAME_LIMIT)
      return false;
    name.resize(c.name_length);
    if (!stream_read(s, name.data(), c.name_length)) return false;
    if (!stream_seek(s, int64_t(c.extra_length) + c.comment_length, Seek_From::CURRENT)) return false;
    const uint64_t next = position(s);

    Zip_Local_File_Header l;
    if (c.local_header_offset > *size || !stream_seek(s, c.local_header_offset, Seek_From::START)) return false;
    if (!read_record(s, ZIP_LOCAL_SIZE, &l)) return false;
    if (l.signature != ZIP_LOCAL_SIGNATURE || l.compressed_size != c.compressed_size ||
        l.uncompressed_size != c.uncompressed_size || l.crc32 != c.crc32 || l.name_length != c.name_length ||
        l.method != c.method)
      return false;

    if (name.ends_with('/')) {
      std::string_view dir(name.data(), name.size() - 1);
      if (zip_name_ok(dir) && !add_to_tree(zip, dir, true)) return false;
    } else {
      if (!stream_seek(s, int64_t(l.name_length) + l.extra_length, Seek_From::CURRENT)) return false;
      Zip_Entry e{int64_t(position(s)), c.compressed_size, c.uncompressed_size, c.method == ZIP_DEFLATED,
                  zip_time_from_dos(c.time, c.date), c.crc32};
      // A stored entry is its bytes: two sizes that differ describe no entry.
      if (!e.deflated && e.compressed_size != e.uncompressed_size) return false;
      uint64_t length = e.deflated ? e.compressed_size : e.uncompressed_size;
      if (length > *size - uint64_t(e.offset)) return false;
      if (zip_name_ok(name)) {
        if (!add_to_tree(zip, name, false)) return false;
        auto it = zip->entries.find(name);
        if (it != zip->entries.end())
          it->second = e;  // the later header wins
        else
          zip->entries.emplace(name, e);
      }
    }
    if (!stream_seek(s, int64_t(next), Seek_From::START)) return false;
  }
  return true;
}

void release_index(Zip* zip) {
  zip->entries.clear();
  if (zip->tree.buckets) path_tree_fini(&zip->tree);
}

// Extracts a stored entry: its bytes as they stand, with their CRC-32.
bool copy_stored(Stream* a, Stream* dst, uint64_t size, uint8_t* buffer, uint32_t* crc) {
  for (uint64_t remaining = size; remaining > 0;) {
    uint64_t n = std::min(remaining, COPY_CHUNK);
    if (!stream_read(a, buffer, n) || !stream_write(dst, buffer, n)) return false;
    *crc = uint32_t(crc32(*crc, buffer, uInt(n)));
    remaining -= n;
  }
  return true;
}

// Inflates one raw DEFLATE stream of `compressed` bytes, producing at most
// `expected` bytes: an entry that inflates to more fails at once.
bool inflate_entry(Stream* a, Stream* dst, const Zip_Entry& e, uint8_t* out, uint32_t* crc) {
  std::vector<uint8_t> in(INFLATE_INPUT_CHUNK);
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  uint64_t in_left = e.compressed_size;
  uint64_t produced = 0;
  bool ok = true;
  int ret = Z_OK;
  while (ret != Z_STREAM_END) {
    if (z.avail_in == 0) {
      uint64_t n = std::min(INFLATE_INPUT_CHUNK, in_left);
      if (n == 0 || !stream_read(a, in.data(), n)) {
        ok = false;  // the data end before the stream's last block
        break;
      }
      z.next_in = in.data();
      z.avail_in = uInt(n);
      in_left -= n;
    }
    z.next_out = out;
    z.avail_out = uInt(COPY_CHUNK);
    ret = inflate(&z, Z_NO_FLUSH);
    if (ret != Z_OK && ret != Z_STREAM_END) {
      ok = false;
      break;
    }
    uint64_t got = COPY_CHUNK - z.avail_out;
    if (got > e.uncompressed_size - produced) {
      ok = false;
      break;
    }
    if (got > 0 && !stream_write(dst, out, got)) {
      ok = false;
      break;
    }
    *crc = uint32_t(crc32(*crc, out, uInt(got)));
    produced += got;
  }
  inflateEnd(&z);
  return ok && produced == e.uncompressed_size;
}

// ------------------------------------------------------------ slots

bool zip_init(Context* ctx, const Mount_Request& request, void** out) {
  Stream* stream = nullptr;
  if (const std::string* path = std::get_if<std::string>(&request.source)) {
    Mount* m = nullptr;
    std::string_view inner;
    if (!resolve(ctx, *path, &m, &inner)) return false;
    Stream_Flags flags;
    for (File_Flag f : {File_Flag::READ, File_Flag::WRITE, File_Flag::CREATE})
      if (request.flags.has(f)) flags.add(Stream_Flag(uint8_t(f)));
    stream = stream_open_file_on(ctx, m, inner, flags);
    if (!stream) return false;
  } else if (void* const* handed = std::get_if<void*>(&request.source)) {
    stream = static_cast<Stream*>(*handed);
    if (!stream) return false;
  } else {
    return false;
  }
  Zip* zip = new (std::nothrow) Zip;
  if (!zip) {
    stream_close(stream);
    return false;
  }
  if (!zip_open_stream(zip, ctx, stream, request.flags)) {
    delete zip;
    return false;
  }
  *out = zip;
  return true;
}

void zip_fini(Context*, void* instance) {
  Zip* zip = static_cast<Zip*>(instance);
  zip_locked(zip, [&] {
    zip_close_unlocked(zip);
    return true;
  });
  delete zip;
}

// The directory that holds a normalised name: "." at the top.
std::string_view parent_of(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
}

bool open_unlocked(Zip* zip, std::string_view path, File_Flags flags, File** out) {
  if (!zip->stream || !zip_name_ok(path)) return false;
  const bool writes = flags.has(File_Flag::WRITE) || flags.has(File_Flag::CREATE);
  if (writes && !zip_writable(zip)) return false;
  Path_Node* dir = path_tree_find(&zip->tree, parent_of(path));
  if (!dir || !dir->is_dir) return false;
  Path_Node* self = path_tree_find(&zip->tree, path);
  if (self && self->is_dir) return false;

  Stream* copy = create_temp_file(zip->ctx);
  if (!copy) return false;
  int64_t time = zip_now();
  if (flags.has(File_Flag::READ) && !flags.has(File_Flag::CREATE)) {
    if (!zip_read_unlocked(zip, path, copy)) {
      stream_close(copy);
      return false;
    }
    time = zip->entries.find(path)->second.mtime;
  }
  Zip_File* f = new (std::nothrow) Zip_File;
  if (!f) {
    stream_close(copy);
    return false;
  }
  try {
    f->path.assign(path);
  } catch (const std::bad_alloc&) {
    delete f;
    stream_close(copy);
    return false;
  }
  f->flags = flags;
  f->stream = copy;
  f->mtime = f->atime = time;
  f->changed = flags.has(File_Flag::CREATE);
  *out = reinterpret_cast<File*>(f);
  return true;
}

bool zip_open(Mount* m, std::string_view path, File_Flags flags, File** out) {
  Zip* zip = zip_of(m);
  std::string_view name = zip_normalize_path(path);
  return zip_locked(zip, [&] { return open_unlocked(zip, name, flags, out); });
}

uint64_t zip_read_at(Mount*, File* file, void* dst, uint64_t size, uint64_t offset) {
  return stream_read_at(file_of(file)->stream, dst, size, offset);
}

// The copy of a file opened for reading only stays as it was extracted.
uint64_t zip_write_at(Mount*, File* file, const void* src, uint64_t size, uint64_t offset) {
  Zip_File* f = file_of(file);
  if (!f->flags.has(File_Flag::WRITE)) return 0;
  f->mtime = zip_now();
  f->changed = true;
  return stream_write_at(f->stream, src, size, offset);
}

bool zip_stat(Mount*, File* file, uint64_t* out) {
  std::optional<uint64_t> size = stream_size(file_of(file)->stream);
  *out = size.value_or(0);
  return size.has_value();
}

bool zip_truncate(Mount*, File* file, uint64_t size) {
  Zip_File* f = file_of(file);
  if (!f->flags.has(File_Flag::WRITE)) return false;
  f->mtime = zip_now();
  f->changed = true;
  return stream_truncate(f->stream, size);
}

bool zip_flush(Mount*, File* file) { return stream_flush(file_of(file)->stream); }
bool zip_ready(Mount*, File*) { return true; }
void zip_reset(Mount*, File*) {}

bool list_unlocked(Zip* zip, std::string_view path, std::vector<Ent>* out) {
  if (!zip->stream) return false;
  Path_Node* dir = path_tree_find(&zip->tree, path);
  if (!dir || !dir->is_dir) return false;
  try {
    for (Path_Node* c = dir->child; c; c = c->sibling) {
      size_t slash = c->path.rfind('/');
      Ent ent{slash == std::string::npos ? c->path : c->path.substr(slash + 1),
              c->is_dir ? Ent_Kind::DIRECTORY : Ent_Kind::FILE, 0, 0};
      if (!c->is_dir) {
        auto it = zip->entries.find(c->path);
        if (it != zip->entries.end()) ent.mtime = ent.atime = it->second.mtime;
      }
      out->push_back(std::move(ent));
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool zip_list(Mount* m, std::string_view path, std::vector<Ent>* out) {
  out->clear();
  Zip* zip = zip_of(m);
  std::string_view name = zip_normalize_path(path);
  bool ok = zip_locked(zip, [&] { return list_unlocked(zip, name, out); });
  if (!ok) out->clear();
  return ok;
}

bool zip_mkdir(Mount* m, std::string_view path) {
  Zip* zip = zip_of(m);
  std::string_view name = zip_normalize_path(path);
  return zip_locked(zip, [&] {
    if (!zip->stream || !zip_name_ok(name) || path_tree_find(&zip->tree, name)) return false;
    return add_to_tree(zip, name, true);
  });
}

bool zip_rmdir(Mount* m, std::string_view path) {
  Zip* zip = zip_of(m);
  std::string_view name = zip_normalize_path(path);
  return zip_locked(zip, [&] {
    if (!zip->stream) return false;
    Path_Node* n = path_tree_find(&zip->tree, name);
    if (!n || n == zip->tree.root || !n->is_dir || n->child) return false;
    return path_tree_remove(&zip->tree, name);
  });
}

bool zip_query(Mount* m, std::string_view path, Ent_Kind* out) {
  Zip* zip = zip_of(m);
  std::string_view name = zip_normalize_path(path);
  return zip_locked(zip, [&] {
    Path_Node* n = zip->stream ? path_tree_find(&zip->tree, name) : nullptr;
    *out = n && n->is_dir ? Ent_Kind::DIRECTORY : Ent_Kind::FILE;
    return n != nullptr;
  });
}

bool zip_abspath(Mount* m, std::string_view path, std::string* out) {
  Zip* zip = zip_of(m);
  std::string_view name = zip_normalize_path(path);
  return zip_locked(zip, [&] {
    Path_Node* n = zip->stream ? path_tree_find(&zip->tree, name) : nullptr;
    if (!n) {
      out->clear();
      return false;
    }
    out->assign(n->path);
    return true;
  });
}

}  // namespace

int64_t zip_now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return int64_t(t.tv_sec) * NS_PER_SECOND + t.tv_nsec;
}

// ------------------------------------------------------------ records

void zip_decode(const uint8_t* b, Zip_Local_File_Header* h) {
  *h = {get32(b), get16(b + 4), get16(b + 6), get16(b + 8), get16(b + 10), get16(b + 12),
        get32(b + 14), get32(b + 18), get32(b + 22), get16(b + 26), get16(b + 28)};
}

void zip_decode(const uint8_t* b, Zip_Central_File_Header* h) {
  *h = {get32(b), get16(b + 4), get16(b + 6), get16(b + 8), get16(b + 10), get16(b + 12), get16(b + 14),
        get32(b + 16), get32(b + 20), get32(b + 24), get16(b + 28), get16(b + 30), get16(b + 32),
        get16(b + 34), get16(b + 36), get32(b + 38), get32(b + 42)};
}

void zip_decode(const uint8_t* b, Zip_End_Of_Central_Directory* h) {
  *h = {get32(b), get16(b + 4), get16(b + 6), get16(b + 8), get16(b + 10), get32(b + 12), get32(b + 16),
        get16(b + 20)};
}

void zip_encode(const Zip_Local_File_Header& h, uint8_t* b) {
  put32(b, h.signature);
  put16(b + 4, h.version_needed);
  put16(b + 6, h.flags);
  put16(b + 8, h.method);
  put16(b + 10, h.time);
  put16(b + 12, h.date);
  put32(b + 14, h.crc32);
  put32(b + 18, h.compressed_size);
  put32(b + 22, h.uncompressed_size);
  put16(b + 26, h.name_length);
  put16(b + 28, h.extra_length);
}

void zip_encode(const Zip_Central_File_Header& h, uint8_t* b) {
  put32(b, h.signature);
  put16(b + 4, h.version_made_by);
  put16(b + 6, h.version_needed);
  put16(b + 8, h.flags);
  put16(b + 10, h.method);
  put16(b + 12, h.time);
  put16(b + 14, h.date);
  put32(b + 16, h.crc32);
  put32(b + 20, h.compressed_size);
  put32(b + 24, h.uncompressed_size);
  put16(b + 28, h.name_length);
  put16(b + 30, h.extra_length);
  put16(b + 32, h.comment_length);
  put16(b + 34, h.disk_start);
  put16(b + 36, h.internal_attributes);
  put32(b + 38, h.external_attributes);
  put32(b + 42, h.local_header_offset);
}

void zip_encode(const Zip_End_Of_Central_Directory& h, uint8_t* b) {
  put32(b, h.signature);
  put16(b + 4, h.disk_number);
  put16(b + 6, h.directory_disk);
  put16(b + 8, h.disk_records);
  put16(b + 10, h.total_records);
  put32(b + 12, h.directory_size);
  put32(b + 16, h.directory_offset);
  put16(b + 20, h.comment_length);
}

void zip_dos_from_time(int64_t ns, uint16_t* out_time, uint16_t* out_date) {
  const int64_t first = days_from_civil(1980, 1, 1) * SECONDS_PER_DAY;
  const int64_t last = days_from_civil(2107, 12, 31) * SECONDS_PER_DAY + SECONDS_PER_DAY - 1;
  int64_t seconds = std::clamp(ns / NS_PER_SECOND, first, last);
  int64_t days = seconds / SECONDS_PER_DAY;
  int64_t of_day = seconds % SECONDS_PER_DAY;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, &year, &month, &day);
  *out_time = uint16_t((of_day / 3600) << 11 | (of_day / 60 % 60) << 5 | (of_day % 60) / 2);
  *out_date = uint16_t((year - 1980) << 9 | month << 5 | day);
}

int64_t zip_time_from_dos(uint16_t time, uint16_t date) {
  unsigned month = std::clamp<unsigned>((date >> 5) & 15, 1, 12);
  unsigned day = std::max<unsigned>(date & 31, 1);
  int64_t days = days_from_civil(1980 + (date >> 9), month, day);
  int64_t seconds = days * SECONDS_PER_DAY + (time >> 11) * 3600 + ((time >> 5) & 63) * 60 + (time & 31) * 2;
  return seconds * NS_PER_SECOND;
}

bool zip_find_end_record(Stream* s, Zip_End_Of_Central_Directory* out) {
  std::optional<uint64_t> size = stream_size(s);
  if (!size || *size < ZIP_END_SIZE) return false;
  // Candidates are tested from the end backwards, a window of them per read.
  std::vector<uint8_t> window;
  try {
    window.resize(END_SEARCH_WINDOW + 3);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint64_t top = *size - ZIP_END_SIZE;  // highest candidate not yet tested
  for (;;) {
    uint64_t low = top >= END_SEARCH_WINDOW ? top - END_SEARCH_WINDOW + 1 : 0;
    uint64_t span = top - low + 4;
    if (!stream_seek(s, int64_t(low), Seek_From::START) || !stream_read(s, window.data(), span)) return false;
    for (uint64_t c = top + 1; c-- > low;) {
      if (get32(window.data() + (c - low)) != ZIP_END_SIGNATURE) continue;
      uint8_t raw[ZIP_END_SIZE];
      if (!stream_seek(s, int64_t(c), Seek_From::START) || !stream_read(s, raw, ZIP_END_SIZE)) return false;
      Zip_End_Of_Central_Directory record;
      zip_decode(raw, &record);
      uint64_t end = c + ZIP_END_SIZE + record.comment_length;
      if (end > *size) return false;  // a comment running past the end stops the search
      if (end == *size) {
        *out = record;
        return true;
      }
    }
    if (low == 0) return false;
    top = low - 1;
  }
}

std::string_view zip_normalize_path(std::string_view path) { return path_clean(path); }

bool zip_name_ok(std::string_view name) {
  if (name.empty() || name.starts_with('/')) return false;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    std::string_view element = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool zip_writable(const Zip* zip) {
  return zip->stream && stream_private(zip->stream)->flags.has(Stream_Flag::WRITE);
}

bool zip_open_stream(Zip* zip, Context* ctx, Stream* stream, File_Flags flags) {
  zip->ctx = ctx;
  zip->stream = stream;
  bool ok = path_tree_init(&zip->tree);
  if (ok) {
    if (flags.has(File_Flag::CREATE)) {
      uint8_t empty[ZIP_END_SIZE];
      zip_encode(Zip_End_Of_Central_Directory{}, empty);
      ok = stream_write(stream, empty, ZIP_END_SIZE);
    } else {
      try {
        ok = read_directory(zip, stream);
      } catch (const std::bad_alloc&) {
        ok = false;
      }
    }
  }
  if (!ok) zip_close_unlocked(zip);
  return ok;
}

void zip_close_unlocked(Zip* zip) {
  release_index(zip);
  if (zip->stream) stream_close(zip->stream);
  zip->stream = nullptr;
}

bool zip_read_unlocked(Zip* zip, std::string_view name, Stream* destination) {
  if (!zip->stream) return false;
  auto it = zip->entries.find(name);
  if (it == zip->entries.end()) return false;
  const Zip_Entry& e = it->second;
  if (!stream_seek(zip->stream, e.offset, Seek_From::START)) return false;
  uint32_t crc = uint32_t(crc32(0, nullptr, 0));
  bool ok = false;
  try {
    std::vector<uint8_t> buffer(COPY_CHUNK);
    ok = e.deflated ? inflate_entry(zip->stream, destination, e, buffer.data(), &crc)
                    : copy_stored(zip->stream, destination, e.uncompressed_size, buffer.data(), &crc);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return ok && crc == e.crc32 && stream_seek(destination, 0, Seek_From::START);
}

Mount* mount_zip_memory(Context* ctx, std::string_view label, const void* bytes, uint64_t size) {
  Mount* mem = ctx->mem_mount;
  Mem_Fs* fs = mem ? mem_fs_of(mem) : nullptr;
  if (!fs) return nullptr;
  std::string name;
  fs->mutex.lock();
  std::optional<std::string_view> linked = mem_fs_link_unlocked(*fs, bytes, size, false);
  if (linked) name.assign(*linked);
  fs->mutex.unlock();
  if (!linked) return nullptr;
  Stream* s = stream_open_file_on(ctx, mem, name, {Stream_Flag::READ, Stream_Flag::REMOVE_ON_CLOSE});
  if (!s) {
    mount_private(mem)->lock.lock();
    call_remove(mem, name);
    mount_private(mem)->lock.unlock();
    return nullptr;
  }
  // The label is tested under the same hold of the context lock as the
  // mount, so that the stream is either handed to the kind or closed here.
  ctx->mount_mutex.lock();
  bool taken = ctx->mount_aliases.contains(label) ||
               std::any_of(ctx->mounts.begin(), ctx->mounts.end(), [&](Mount_Private* p) { return p->label == label; });
  Mount* m = taken ? nullptr
                   : mount_unlocked(ctx, label, {Mount_Flag::READ}, &zip_kind,
                                    Mount_Request{{File_Flag::READ}, static_cast<void*>(s)});
  ctx->mount_mutex.unlock();
  if (taken) stream_close(s);
  return m;
}

const Mount_Operations zip_kind{
    .name = "zip",
    .init = zip_init,
    .fini = zip_fini,
    .open = zip_open,
    .close = zip_close,
    .read_at = zip_read_at,
    .write_at = zip_write_at,
    .stat = zip_stat,
    .truncate = zip_truncate,
    .flush = zip_flush,
    .ready = zip_ready,
    .reset = zip_reset,
    .remove = zip_remove,
    .rename = zip_rename,
    .list = zip_list,
    .mkdir = zip_mkdir,
    .rmdir = zip_rmdir,
    .query = zip_query,
    .abspath = zip_abspath,
};

}  // namespace qio
