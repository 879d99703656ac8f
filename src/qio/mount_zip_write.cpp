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
#include "qio/zip_bytes.h"
#include "qts/runtime.h"

namespace qio {

namespace {

using namespace zip_bytes;

constexpr uint64_t CRC_CHUNK = 262144;

uint64_t position(Stream* s) { return stream_private(s)->position; }
Zip_File* file_of(File* f) { return reinterpret_cast<Zip_File*>(f); }
std::string_view archive_name(Zip* zip) { return stream_private(zip->stream)->path; }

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


// Where the parts of the archive lie, from a scan of every record. The new
// entry goes past the furthest entry any record names, so that no data an
// unusual archive keeps out of order is written over; an archive whose
// records the scan cannot all account for is not changed.
bool measure(Stream* a, Zip_Layout* out) {
  if (!zip_scan(a, out, [](const Zip_Record&) { return true; })) return false;
  // A new entry must not land on the directory it moves.
  return out->complete && out->local_end <= out->directory_offset;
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
void restore(Stream* a, const Zip_Layout& l, const std::vector<uint8_t>& tail) {
  stream_reset(a);
  bool ok = stream_seek(a, int64_t(l.local_end), Seek_From::START) && stream_write(a, tail.data(), tail.size()) &&
            cut_to(a, l.size) && write_back(a);
  if (!ok) qlog::error("The zip archive '{}' could not be restored after a failed append", stream_private(a)->path);
}

bool append(Zip* zip, std::string_view name, Stream* data, int64_t mtime) {
  Stream* a = zip->stream;
  Zip_Layout l;
  if (!measure(a, &l)) return false;
  std::optional<uint64_t> data_size = stream_size(data);
  // The entry's sizes are written in 32-bit fields.
  if (!data_size || *data_size >= ZIP_OFFSET_LIMIT) return false;
  const uint64_t directory_size = l.directory_end - l.directory_offset;
  // A local header past 4 GiB is found through a zip64 field of the central
  // record: its id, its length and the offset.
  const bool wide_offset = l.local_end >= ZIP_OFFSET_LIMIT;
  const uint16_t extra_length = wide_offset ? 12 : 0;
  const uint64_t new_directory_offset = l.local_end + ZIP_LOCAL_SIZE + name.size() + *data_size;
  const uint64_t new_directory_size = directory_size + ZIP_CENTRAL_SIZE + name.size() + extra_length;
  const std::string trailer =
      zip_encode_trailer(l.records + 1, new_directory_offset, new_directory_size, l.end, l.end.comment_length);
  const uint64_t new_size = new_directory_offset + new_directory_size + trailer.size() + l.end.comment_length;

  uint32_t crc = 0;
  if (!crc_of(data, *data_size, &crc)) return false;
  std::vector<uint8_t> tail(l.size - l.local_end);
  if (!stream_seek(a, int64_t(l.local_end), Seek_From::START) || !stream_read(a, tail.data(), tail.size()))
    return false;
  const uint8_t* directory = tail.data() + (l.directory_offset - l.local_end);
  const uint8_t* comment = tail.data() + (l.end_offset + ZIP_END_SIZE - l.local_end);

  // Names outside ASCII are UTF-8, and say so; others read the same either way.
  const bool utf8 = zip_name_is_utf8(name);
  Zip_Local_File_Header local;
  local.version_needed = wide_offset ? ZIP64_VERSION_NEEDED : ZIP_VERSION_NEEDED;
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
  central.extra_length = extra_length;
  central.local_header_offset = uint32_t(std::min(l.local_end, ZIP_OFFSET_LIMIT));
  uint8_t local_raw[ZIP_LOCAL_SIZE], central_raw[ZIP_CENTRAL_SIZE], extra[12];
  zip_encode(local, local_raw);
  zip_encode(central, central_raw);
  put16(extra, ZIP64_EXTRA);
  put16(extra + 2, 8);
  put64(extra + 4, l.local_end);

  const uint64_t data_offset = l.local_end + ZIP_LOCAL_SIZE + name.size();
  bool ok = stream_seek(a, int64_t(l.local_end), Seek_From::START) && stream_write(a, local_raw, ZIP_LOCAL_SIZE) &&
            stream_write(a, name.data(), name.size()) && stream_seek(data, 0, Seek_From::START) &&
            stream_copy(a, data, *data_size) && stream_write(a, directory, directory_size) &&
            stream_write(a, central_raw, ZIP_CENTRAL_SIZE) && stream_write(a, name.data(), name.size()) &&
            stream_write(a, extra, extra_length) && stream_write(a, trailer.data(), trailer.size()) &&
            stream_write(a, comment, l.end.comment_length) && cut_to(a, new_size) && write_back(a);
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

// Copies the archive without the records named `path` (names compared as
// the index reads them: UTF-8, or code page 437 turned into UTF-8): the
// other records' local headers, data and data descriptors back to back in
// their old order, then their central records with the new offsets, the end
// records and the comment. False when nothing was dropped, or when bytes
// that no record accounts for lie between the first local record and the
// end records (they would be lost).
bool rewrite_without(Stream* a, Stream* t, std::string_view path) {
  struct Kept {
    uint64_t local_offset, extent_end, central_offset, central_length, offset_in_extra;
    bool dropped;
  };
  std::vector<Kept> records;
  Zip_Layout l;
  bool scanned = zip_scan(a, &l, [&](const Zip_Record& r) {
    records.push_back(
        {r.local_offset, r.extent_end, r.central_offset, r.central_length, r.offset_in_extra, r.name == path});
    return true;
  });
  if (!scanned || !l.complete) return false;
  std::vector<size_t> order(records.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t x, size_t y) { return records[x].local_offset < records[y].local_offset; });
  for (size_t i = 1; i < order.size(); ++i)
    if (records[order[i]].local_offset != records[order[i - 1]].extent_end) return false;
  if (!order.empty() && records[order.back()].extent_end != l.directory_offset) return false;

  // Runs of kept records are copied whole; their records move down together.
  std::unordered_map<uint64_t, uint64_t> moved;  // old local offset -> new one
  moved.reserve(records.size());
  uint64_t run_start = 0, run_end = 0;
  auto flush_run = [&] {
    bool ok = run_end == run_start || (stream_seek(a, int64_t(run_start), Seek_From::START) &&
                                       stream_copy(t, a, run_end - run_start));
    run_start = run_end = 0;
    return ok;
  };
  for (size_t i : order) {
    const Kept& r = records[i];
    if (r.dropped) {
      if (!flush_run()) return false;
      continue;
    }
    if (run_end == run_start) run_start = run_end = r.local_offset;
    moved[r.local_offset] = position(t) + (r.local_offset - run_start);
    run_end = r.extent_end;
  }
  if (!flush_run()) return false;

  const uint64_t directory_offset = position(t);
  uint64_t kept = 0;
  std::vector<uint8_t> raw;
  for (const Kept& r : records) {
    if (r.dropped) continue;
    raw.resize(r.central_length);
    if (!stream_seek(a, int64_t(r.central_offset), Seek_From::START) || !stream_read(a, raw.data(), raw.size()))
      return false;
    // Records only move down, so an offset that fitted 32 bits still does.
    const uint64_t offset = moved.at(r.local_offset);
    if (r.offset_in_extra)
      put64(raw.data() + r.offset_in_extra, offset);
    else
      put32(raw.data() + 42, uint32_t(offset));
    if (!stream_write(t, raw.data(), raw.size())) return false;
    ++kept;
  }
  if (kept == records.size()) return false;

  const uint64_t directory_size = position(t) - directory_offset;
  const std::string trailer =
      zip_encode_trailer(kept, directory_size == 0 ? 0 : directory_offset, directory_size, l.end, l.end.comment_length);
  return stream_write(t, trailer.data(), trailer.size()) &&
         stream_seek(a, int64_t(l.end_offset + ZIP_END_SIZE), Seek_From::START) &&
         stream_copy(t, a, l.end.comment_length);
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
  // The rewrite moves the entries' bytes: files reading them take copies.
  if (!zip_detach_range_readers_unlocked(zip)) return false;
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
  Zip_Scratch scratch;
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
  if (f->from_archive)
    zip_locked(zip, [&] {
      std::erase(zip->range_readers, f);
      return true;
    });
  if (f->stream) stream_close(f->stream);
  delete f;
  return true;
}

bool zip_remove(Mount* m, std::string_view path) {
  Zip_Scratch scratch;
  Zip* zip = zip_of(m);
  std::string_view name = zip_normalize_path(path);
  return zip_locked(zip, [&] { return zip_remove_unlocked(zip, name); });
}

bool zip_rename(Mount* m, std::string_view old_path, std::string_view new_path) {
  Zip_Scratch scratch;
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
