// The "zip" kind's writing side: appending a closed file as a stored entry,
// replacing and renaming entries, and removing one by rewriting the archive.
#include <sys/random.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <new>
#include <unordered_map>
#include <vector>

#include "qio/kinds.h"
#include "qio/mount_mem.h"
#include "qio/mount_zip.h"
#include "qio/stream_private.h"
#include "qts/runtime.h"

namespace qio {

namespace {

constexpr uint64_t CRC_CHUNK = 262144;

uint64_t position(Stream* s) { return stream_private(s)->position; }
Zip_File* file_of(File* f) { return reinterpret_cast<Zip_File*>(f); }
std::string_view archive_name(Zip* zip) { return stream_private(zip->stream)->path; }

bool read_record(Stream* s, uint64_t size, auto* out) {
  uint8_t raw[ZIP_CENTRAL_SIZE];
  if (!stream_read(s, raw, size)) return false;
  zip_decode(raw, out);
  return true;
}

bool skip(Stream* s, uint64_t count) { return stream_seek(s, int64_t(count), Seek_From::CURRENT); }

// Brings what a stream holds to its file: a cached stream writes its blocks
// back, another asks its mount when the mount can be asked.
bool write_back(Stream* s) {
  Stream_Private* p = stream_private(s);
  if (!p->flags.has(Stream_Flag::CACHED) && !ops(p->mount)->flush) return p->good;
  return stream_flush(s);
}

bool cut_to(Stream* s, uint64_t length) {
  std::optional<uint64_t> size = stream_size(s);
  return size && (*size == length || stream_truncate(s, length));
}

// Where the parts of an archive lie.
struct Layout {
  Zip_End_Of_Central_Directory end;
  uint64_t size = 0;
  uint64_t end_offset = 0;     // of the end record
  uint64_t directory_end = 0;  // just past the last central header
  uint64_t local_end = 0;      // just past the last entry's data
};

// Walks the central directory, then reads the local header of each record:
// the new entry goes past the furthest entry any record names, so that no
// data an unusual archive keeps out of order is written over.
bool measure(Stream* a, Layout* out) {
  if (!zip_find_end_record(a, &out->end)) return false;
  out->end_offset = position(a) - ZIP_END_SIZE;
  std::optional<uint64_t> size = stream_size(a);
  if (!size) return false;
  out->size = *size;
  if (!stream_seek(a, out->end.directory_offset, Seek_From::START)) return false;
  std::vector<uint32_t> locals(out->end.total_records);
  for (uint32_t& local : locals) {
    Zip_Central_File_Header c;
    if (!read_record(a, ZIP_CENTRAL_SIZE, &c)) return false;
    local = c.local_header_offset;
    if (!skip(a, uint64_t(c.name_length) + c.extra_length + c.comment_length)) return false;
  }
  out->directory_end = position(a);
  if (out->directory_end > out->end_offset) return false;
  out->local_end = 0;
  for (uint32_t local : locals) {
    Zip_Local_File_Header h;
    if (!stream_seek(a, local, Seek_From::START) || !read_record(a, ZIP_LOCAL_SIZE, &h)) return false;
    uint64_t data = h.method != ZIP_STORED ? h.compressed_size : h.uncompressed_size;
    if (!skip(a, uint64_t(h.name_length) + h.extra_length + data)) return false;
    out->local_end = std::max(out->local_end, position(a));
  }
  if (locals.empty()) out->local_end = out->end.directory_offset;
  // A new entry must not land on the directory it moves.
  return out->local_end <= out->end.directory_offset;
}

bool crc_of(Stream* data, uint64_t size, uint32_t* out) {
  std::vector<uint8_t> buffer(CRC_CHUNK);
  uint32_t crc = uint32_t(crc32(0, nullptr, 0));
  for (uint64_t done = 0; done < size;) {
    uint64_t n = stream_read_at(data, buffer.data(), std::min(CRC_CHUNK, size - done), done);
    if (n == 0) return false;
    crc = uint32_t(crc32(crc, buffer.data(), uInt(n)));
    done += n;
  }
  *out = crc;
  return true;
}

// Puts the archive's old tail (directory, end record, comment) back after a
// failed append and cuts the file to its old length.
void restore(Stream* a, const Layout& l, const std::vector<uint8_t>& tail) {
  stream_reset(a);
  bool ok = stream_seek(a, int64_t(l.local_end), Seek_From::START) && stream_write(a, tail.data(), tail.size()) &&
            cut_to(a, l.size) && write_back(a);
  if (!ok) qlog::error("The zip archive '{}' could not be restored after a failed append", stream_private(a)->path);
}

bool append(Zip* zip, std::string_view name, Stream* data, int64_t mtime) {
  Stream* a = zip->stream;
  Layout l;
  if (!measure(a, &l)) return false;
  std::optional<uint64_t> data_size = stream_size(data);
  if (!data_size) return false;
  // Counts and offsets of the format must not wrap.
  const uint64_t directory_size = l.directory_end - l.end.directory_offset;
  if (l.end.total_records >= ZIP_RECORD_LIMIT || *data_size > ZIP_OFFSET_LIMIT) return false;
  const uint64_t new_directory_offset = l.local_end + ZIP_LOCAL_SIZE + name.size() + *data_size;
  const uint64_t new_directory_size = directory_size + ZIP_CENTRAL_SIZE + name.size();
  const uint64_t new_size = new_directory_offset + new_directory_size + ZIP_END_SIZE + l.end.comment_length;
  if (new_size > ZIP_OFFSET_LIMIT) return false;

  uint32_t crc = 0;
  if (!crc_of(data, *data_size, &crc)) return false;
  std::vector<uint8_t> tail(l.size - l.local_end);
  if (!stream_seek(a, int64_t(l.local_end), Seek_From::START) || !stream_read(a, tail.data(), tail.size()))
    return false;
  const uint8_t* directory = tail.data() + (l.end.directory_offset - l.local_end);
  const uint8_t* comment = tail.data() + (l.end_offset + ZIP_END_SIZE - l.local_end);

  // Names outside ASCII are UTF-8, and say so; others read the same either way.
  const bool utf8 = zip_name_is_utf8(name);
  Zip_Local_File_Header local;
  local.version_needed = ZIP_VERSION_NEEDED;
  local.flags = utf8 ? ZIP_FLAG_UTF8 : 0;
  zip_dos_from_time(mtime, &local.time, &local.date);
  local.crc32 = crc;
  local.compressed_size = local.uncompressed_size = uint32_t(*data_size);
  local.name_length = uint16_t(name.size());
  Zip_Central_File_Header central;
  central.version_made_by = ZIP_VERSION_MADE_BY;
  central.version_needed = local.version_needed;
  central.flags = local.flags;
  central.external_attributes = uint32_t(0100644) << 16;  // a regular file, rw-r--r--
  central.time = local.time;
  central.date = local.date;
  central.crc32 = crc;
  central.compressed_size = central.uncompressed_size = local.compressed_size;
  central.name_length = local.name_length;
  central.local_header_offset = uint32_t(l.local_end);
  Zip_End_Of_Central_Directory end = l.end;
  end.disk_records = uint16_t(end.disk_records + 1);
  end.total_records = uint16_t(end.total_records + 1);
  end.directory_size = uint32_t(new_directory_size);
  end.directory_offset = uint32_t(new_directory_offset);
  uint8_t local_raw[ZIP_LOCAL_SIZE], central_raw[ZIP_CENTRAL_SIZE], end_raw[ZIP_END_SIZE];
  zip_encode(local, local_raw);
  zip_encode(central, central_raw);
  zip_encode(end, end_raw);

  const uint64_t data_offset = l.local_end + ZIP_LOCAL_SIZE + name.size();
  bool ok = stream_seek(a, int64_t(l.local_end), Seek_From::START) && stream_write(a, local_raw, ZIP_LOCAL_SIZE) &&
            stream_write(a, name.data(), name.size()) && stream_seek(data, 0, Seek_From::START) &&
            stream_copy(a, data, *data_size) && stream_write(a, directory, directory_size) &&
            stream_write(a, central_raw, ZIP_CENTRAL_SIZE) && stream_write(a, name.data(), name.size()) &&
            stream_write(a, end_raw, ZIP_END_SIZE) && stream_write(a, comment, l.end.comment_length) &&
            cut_to(a, new_size) && write_back(a);
  if (!ok) {
    restore(a, l, tail);
    return false;
  }

  Zip_Entry entry{int64_t(data_offset), *data_size, *data_size, false, mtime, crc};
  auto [it, added] = zip->entries.emplace(std::string(name), entry);
  if (!path_tree_add(&zip->tree, name, false)) {
    zip->entries.erase(it);
    qlog::error("'{}' reached the zip archive '{}' but not its index", name, archive_name(zip));
  }
  return true;
}

// ------------------------------------------------------------ removal

// Copies the archive without the records named `path`: local records back
// to back from the first central record's on, then the central records with
// their new offsets, the end record and the comment. False when nothing was
// dropped or the archive does not have that shape.
bool rewrite_without(Stream* a, Stream* t, std::string_view path) {
  Zip_End_Of_Central_Directory e;
  if (!zip_find_end_record(a, &e)) return false;
  const uint64_t comment_at = position(a);
  Zip_Central_File_Header first;
  if (!stream_seek(a, e.directory_offset, Seek_From::START) || !read_record(a, ZIP_CENTRAL_SIZE, &first) ||
      first.signature != ZIP_CENTRAL_SIGNATURE || !stream_seek(a, first.local_header_offset, Seek_From::START))
    return false;

  // The records to drop, by their local offsets: names are compared as the
  // index reads them (UTF-8, or code page 437 turned into UTF-8).
  std::unordered_map<uint64_t, bool> dropped;
  dropped.reserve(e.total_records);
  std::string name, extra, decoded;
  uint8_t raw[ZIP_CENTRAL_SIZE];
  if (!stream_seek(a, e.directory_offset, Seek_From::START)) return false;
  for (uint32_t i = 0; i < e.total_records; ++i) {
    Zip_Central_File_Header c;
    if (!stream_read(a, raw, ZIP_CENTRAL_SIZE)) return false;
    zip_decode(raw, &c);
    name.resize(c.name_length);
    extra.resize(c.extra_length);
    if (!stream_read(a, name.data(), name.size()) || !stream_read(a, extra.data(), extra.size()) ||
        !skip(a, c.comment_length))
      return false;
    zip_decode_name(c.version_made_by, c.flags, name, extra, &decoded);
    dropped[c.local_header_offset] = decoded == path;
  }
  if (!stream_seek(a, first.local_header_offset, Seek_From::START)) return false;

  // Old local-record offset -> new one: records that share a name stay apart.
  std::unordered_map<uint64_t, uint64_t> moved;
  moved.reserve(e.total_records);
  for (uint32_t i = 0; i < e.total_records; ++i) {
    const uint64_t old = position(a);
    Zip_Local_File_Header h;
    if (!stream_read(a, raw, ZIP_LOCAL_SIZE)) return false;
    zip_decode(raw, &h);
    name.resize(h.name_length);
    if (!stream_read(a, name.data(), name.size())) return false;
    const uint64_t data = h.method == ZIP_STORED ? h.uncompressed_size : h.compressed_size;
    auto drop = dropped.find(old);
    if (drop == dropped.end()) return false;  // a local record no central record names
    if (drop->second) {
      if (!skip(a, h.extra_length + data)) return false;
      continue;
    }
    moved[old] = position(t);
    if (!stream_write(t, raw, ZIP_LOCAL_SIZE) || !stream_write(t, name.data(), name.size()) ||
        !stream_copy(t, a, uint64_t(h.extra_length) + data))
      return false;
  }

  if (!stream_seek(a, e.directory_offset, Seek_From::START)) return false;
  const uint64_t directory_offset = position(t);
  uint64_t kept = 0;
  for (uint32_t i = 0; i < e.total_records; ++i) {
    Zip_Central_File_Header c;
    if (!stream_read(a, raw, ZIP_CENTRAL_SIZE)) return false;
    zip_decode(raw, &c);
    name.resize(c.name_length);
    if (!stream_read(a, name.data(), name.size())) return false;
    const uint64_t rest = uint64_t(c.extra_length) + c.comment_length;
    if (dropped[c.local_header_offset]) {
      if (!skip(a, rest)) return false;
      continue;
    }
    auto it = moved.find(c.local_header_offset);
    if (it == moved.end()) return false;
    c.local_header_offset = uint32_t(it->second);
    zip_encode(c, raw);
    if (!stream_write(t, raw, ZIP_CENTRAL_SIZE) || !stream_write(t, name.data(), name.size()) ||
        !stream_copy(t, a, rest))
      return false;
    ++kept;
  }
  if (kept == e.total_records) return false;

  e.disk_records = e.total_records = uint16_t(kept);
  e.directory_size = uint32_t(position(t) - directory_offset);
  e.directory_offset = e.directory_size == 0 ? 0 : uint32_t(directory_offset);
  zip_encode(e, raw);
  return stream_write(t, raw, ZIP_END_SIZE) && stream_seek(a, int64_t(comment_at), Seek_From::START) &&
         stream_copy(t, a, e.comment_length);
}

// A new file beside the archive, made exclusively; `target` is the
// archive's name on the same mount.
struct Sibling {
  Mount* mount = nullptr;
  std::string path;
  std::string target;
};

Stream* create_sibling(Context* ctx, Stream* a, Sibling* out) {
  Stream_Private* ap = stream_private(a);
  const Mount_Operations* kind = ops(ap->mount);
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, 0) != sizeof r) return nullptr;
  if (kind == &sys_kind || kind == &path_kind) {
    // Host files are made without following links, so nobody can plant one.
    out->mount = kind == &sys_kind ? ap->mount : ctx->sys_mount;
    if (!out->mount) return nullptr;
    out->target = kind == &sys_kind ? ap->path : path_join(ap->mount, ap->path);
    out->path = fmt::format("{}.{:016x}.tmp", out->target, r);
    Mount_Private* sp = mount_private(out->mount);
    File* file = nullptr;
    int err = 0;
    sp->lock.lock();
    bool created = sys_create_private(out->path, &file, &err);
    if (created) count_opened_file(out->mount);
    sp->lock.unlock();
    if (!created) return nullptr;
    return stream_adopt_file(out->mount, file, out->path,
                             {Stream_Flag::READ, Stream_Flag::WRITE, Stream_Flag::REMOVE_ON_CLOSE, Stream_Flag::CACHED});
  }
  out->mount = ap->mount;
  out->target = ap->path;
  out->path = fmt::format("{}.{:016x}.tmp", out->target, r);
  Ent_Kind existing;
  Mount_Private* mp = mount_private(out->mount);
  mp->lock.lock();
  bool taken = call_query(out->mount, out->path, &existing);
  mp->lock.unlock();
  if (taken) return nullptr;
  return stream_open_file_on(ctx, out->mount, out->path,
                             {Stream_Flag::READ, Stream_Flag::WRITE, Stream_Flag::CREATE, Stream_Flag::REMOVE_ON_CLOSE});
}

// Indexes the archive stream again from scratch; a failure leaves the mount
// without an archive.
bool reindex(Zip* zip, Stream* archive) {
  zip->entries.clear();
  if (zip->tree.buckets) path_tree_fini(&zip->tree);
  zip->stream = nullptr;
  if (zip_open_stream(zip, zip->ctx, archive, {File_Flag::READ, File_Flag::WRITE})) return true;
  qlog::error("A rewritten zip archive could not be read again; its mount holds no archive now");
  return false;
}

// Renames the new file over the archive on their common mount; the new
// file's stream becomes the archive stream. A failed move removes the new
// file and leaves the archive as it was.
bool move_over(Zip* zip, Stream* t, const Sibling& sib) {
  Stream_Private* tp = stream_private(t);
  Stream_Private* ap = stream_private(zip->stream);
  Mount_Private* mp = mount_private(sib.mount);
  bool ok = write_back(t);
  mp->lock.lock();
  if (ok && mp->operations == &sys_kind) {
    // On the disk before it takes the name, with the old file's permissions.
    int fd = sys_descriptor(tp->file);
    struct stat st;
    if (::stat(sib.target.c_str(), &st) == 0) ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    if (ok) ok = call_flush(sib.mount, tp->file);
  }
  if (ok) ok = call_rename(sib.mount, sib.path, sib.target);
  mp->lock.unlock();
  if (!ok) {
    stream_close(t);
    return false;
  }
  tp->path = sib.target;
  tp->flags.remove(Stream_Flag::REMOVE_ON_CLOSE);
  for (Stream_Flag f : {Stream_Flag::REMOVE_ON_CLOSE, Stream_Flag::REMOVE_ON_FAILURE})
    if (ap->flags.has(f)) tp->flags.add(f);
  // The old file's name now belongs to the new archive: it is closed without
  // any removal.
  if (ap->flags.has(Stream_Flag::CACHED)) cache_fini(&ap->cache);
  stream_cleanup(zip->stream, false);
  return reindex(zip, t);
}

// Copies the new archive over the old one in its own file, for mounts that
// cannot rename over an open file; the rewritten archive is never longer.
bool copy_in(Zip* zip, Stream* t) {
  Stream* a = zip->stream;
  std::optional<uint64_t> size = stream_size(t);
  if (!size || !stream_seek(t, 0, Seek_From::START) || !stream_seek(a, 0, Seek_From::START)) {
    stream_close(t);
    return false;
  }
  bool ok = stream_copy(a, t, *size) && cut_to(a, *size) && write_back(a);
  stream_close(t);
  if (!ok) qlog::error("The zip archive '{}' could not take its rewritten content", archive_name(zip));
  return reindex(zip, a) && ok;
}

void write_back_unlocked(Zip* zip, Zip_File* f) {
  bool held = zip->entries.contains(f->path);
  if (held && !f->changed) return;  // opened for writing and left as it was
  if (held && !zip_remove_unlocked(zip, f->path)) {
    qlog::error("Could not replace '{}' in the zip archive", f->path);
    return;
  }
  if (!zip_write_unlocked(zip, f->path, f->stream, f->mtime))
    qlog::error("Could not add '{}' to the zip archive", f->path);
}

}  // namespace

bool zip_write_unlocked(Zip* zip, std::string_view name, Stream* data, int64_t mtime) {
  if (!zip_writable(zip) || name.size() > ZIP_NAME_LIMIT || !zip_name_ok(name) || zip->entries.contains(name))
    return false;
  if (Path_Node* n = path_tree_find(&zip->tree, name); n && n->is_dir) return false;
  try {
    return append(zip, name, data, mtime);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool zip_remove_unlocked(Zip* zip, std::string_view path) {
  if (!zip_writable(zip) || !zip->entries.contains(path)) return false;
  Stream* a = zip->stream;
  const Mount_Operations* kind = ops(stream_private(a)->mount);
  // The memory kind refuses to rename over an open file.
  const bool in_place = kind == &mem_kind || !kind->rename;
  Sibling sib;
  Stream* t = in_place ? create_temp_file(zip->ctx) : create_sibling(zip->ctx, a, &sib);
  if (!t) return false;
  bool ok = false;
  try {
    ok = rewrite_without(a, t, path);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) {
    stream_close(t);
    return false;
  }
  return in_place ? copy_in(zip, t) : move_over(zip, t, sib);
}

bool zip_close(Mount* m, File* file) {
  Zip* zip = zip_of(m);
  Zip_File* f = file_of(file);
  if (f->flags.has(File_Flag::WRITE) && !f->discard) {
    zip_locked(zip, [&] {
      if (zip->stream)
        write_back_unlocked(zip, f);
      else
        qlog::error("'{}' was not written: its zip mount holds no archive", f->path);
      return true;
    });
  }
  stream_close(f->stream);
  delete f;
  return true;
}

bool zip_remove(Mount* m, std::string_view path) {
  Zip* zip = zip_of(m);
  std::string_view name = zip_normalize_path(path);
  return zip_locked(zip, [&] { return zip_remove_unlocked(zip, name); });
}

bool zip_rename(Mount* m, std::string_view old_path, std::string_view new_path) {
  Zip* zip = zip_of(m);
  std::string from(zip_normalize_path(old_path));
  std::string to(zip_normalize_path(new_path));
  bool possible = zip_locked(zip, [&] {
    return zip->stream && zip->entries.contains(from) && !path_tree_find(&zip->tree, to);
  });
  if (!possible) return false;
  Context* ctx = mount_private(m)->ctx;
  Stream* src = stream_open_file_on(ctx, m, from, {Stream_Flag::READ});
  if (!src) return false;
  std::optional<uint64_t> size = stream_size(src);
  Stream* dst = size ? stream_open_file_on(ctx, m, to, {Stream_Flag::WRITE, Stream_Flag::CREATE}) : nullptr;
  if (!dst) {
    stream_close(src);
    return false;
  }
  bool copied = stream_copy(dst, src, *size);
  if (!copied) file_of(stream_private(dst)->file)->discard = true;  // a partial copy never reaches the archive
  stream_close(dst);
  stream_close(src);
  if (!copied) return false;
  // The old name goes only once the new one is in the archive.
  bool added = zip_locked(zip, [&] { return zip->entries.contains(to); });
  return added && zip_remove(m, from);
}

}  // namespace qio
