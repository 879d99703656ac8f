// The "zip" kind: the archive records, the end-record search, the index, the
// extraction of entries and the slots that read. Appending, replacing,
// renaming and removing entries live in mount_zip_write.cpp.
#include "qio/mount_zip.h"

#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "qio/mount_mem.h"
#include "qio/stream_private.h"
#include "qio/zip_bytes.h"
#include "qts/runtime.h"
#include "qts/utf8.h"

namespace qio {

namespace {

using namespace zip_bytes;

// inflate_entry offers zlib this much output space on each call, so the buffer passed to it must
// be at least this large.
constexpr uint64_t COPY_CHUNK = 262144;
constexpr uint64_t INFLATE_INPUT_CHUNK = 65536;
// Counts candidate positions, not bytes: the search reads three bytes more, so that the last
// candidate has its whole signature.
constexpr uint64_t END_SEARCH_WINDOW = 65536;
constexpr int64_t NS_PER_SECOND = 1000000000;
constexpr int64_t SECONDS_PER_DAY = 86400;


// Days since 1970-01-01 of a proleptic Gregorian date; a day past the end of
// its month runs into the next.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the counted year.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
  // negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // Days since 1 March. For 1980-01-01 the counted year is 1979 and the month number 10, so this
  // is (1530 + 2) / 5 + 0 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. 1980-01-01 has era 4 and doe
  // 138732, so the result is 584388 + 138732 - 719468 = 3652.
  return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of days_from_civil. For 3652 it finds era 4, doe 138732, yoe 379 and doy 306, hence
// mp 10, which is day 1 of month 1. The year is 379 + 1600, plus one because January belongs to
// the next civil year.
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
  // Looks at each proper prefix: for "a/b/c" these are "a" and "a/b". A prefix that is not in the
  // tree is no conflict; one that is there as a file is.
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    Path_Node* parent = path_tree_find(&zip->tree, path.substr(0, slash));
    if (parent && !parent->is_dir) return false;
  }
  // A repeated name is accepted when both uses agree on the kind, so an archive may hold the same
  // file twice.
  if (Path_Node* existing = path_tree_find(&zip->tree, path)) return existing->is_dir == is_dir;
  return path_tree_add(&zip->tree, path, is_dir) != nullptr;
}

// `size` may not exceed ZIP_CENTRAL_SIZE, the length of the buffer; the shorter local header fits
// as well. The type of `out` picks the zip_decode overload.
bool read_record(Stream* s, uint64_t size, auto* out) {
  uint8_t raw[ZIP_CENTRAL_SIZE];
  if (!stream_read(s, raw, size)) return false;
  zip_decode(raw, out);
  return true;
}

// The bytes of the zip64 extended information field of an extra field and
// where they start in it; nothing when the field is absent.
std::optional<std::pair<std::string_view, size_t>> zip64_field(std::string_view extra) {
  // A field's header takes four bytes, so fewer than four left over end the walk. The same test
  // keeps the subtraction below from wrapping.
  for (size_t at = 0; at + 4 <= extra.size();) {
    const auto* p = reinterpret_cast<const uint8_t*>(extra.data() + at);
    const uint16_t id = get16(p), length = get16(p + 2);
    // A field that claims more bytes than are left ends the walk and counts as absent.
    if (length > extra.size() - at - 4) break;
    // The second value is counted from the start of the whole extra field; read_local needs it to
    // locate the 64-bit offset inside the central record.
    if (id == ZIP64_EXTRA) return std::pair{extra.substr(at + 4, length), at + 4};
    at += 4 + size_t(length);
  }
  return std::nullopt;
}

// Takes, in order, the 64-bit values of a zip64 field that stand for the
// 32-bit fields holding 0xFFFFFFFF; false when the field is too short.
struct Zip64_Values {
  // `at` moves only past values that were taken, so it never exceeds the field's size and the
  // subtraction in `take` cannot wrap.
  std::string_view field;
  size_t at = 0;
  bool take(bool wanted, uint64_t* value) {
    // A value that is not marked takes up no bytes in the field. When only the offset is marked,
    // it stands at byte 0 and not at byte 16.
    if (!wanted) return true;
    if (field.size() - at < 8) return false;
    *value = get64(reinterpret_cast<const uint8_t*>(field.data() + at));
    at += 8;
    return true;
  }
};

// Finds the end record and, when a locator precedes it, the zip64 end
// record. A classic field must hold the zip64 value or the mark that says
// the zip64 record holds it.
bool read_end_records(Stream* s, Zip_Layout* out) {
  if (!zip_find_end_record(s, &out->end)) return false;
  // Relies on zip_find_end_record leaving the stream just after the fixed part of the record it
  // accepted. A stream call put between the two would give a wrong offset.
  out->end_offset = position(s) - ZIP_END_SIZE;
  std::optional<uint64_t> size = stream_size(s);
  if (!size) return false;
  out->size = *size;
  const Zip_End_Of_Central_Directory& e = out->end;
  uint64_t disk_records = e.disk_records, total = e.total_records;
  uint64_t offset = e.directory_offset;
  // The trailer is where the end records begin. It is the classic record until a zip64 record is
  // found further ahead.
  out->trailer_offset = out->end_offset;
  if (out->end_offset >= ZIP64_LOCATOR_SIZE) {
    const uint64_t locator_at = out->end_offset - ZIP64_LOCATOR_SIZE;
    uint8_t locator[ZIP64_LOCATOR_SIZE];
    if (!stream_seek(s, int64_t(locator_at), Seek_From::START) || !stream_read(s, locator, ZIP64_LOCATOR_SIZE))
      return false;
    // Without this signature the bytes before the end record are ordinary content, and the classic
    // fields stand as they are.
    if (get32(locator) == ZIP64_LOCATOR_SIGNATURE) {
      const uint64_t at = get64(locator + 8);
      // The zip64 record must fit whole before its locator. The first test keeps the subtraction
      // in the second from wrapping.
      if (at > locator_at || locator_at - at < ZIP64_END_SIZE) return false;
      uint8_t z[ZIP64_END_SIZE];
      if (!stream_seek(s, int64_t(at), Seek_From::START) || !stream_read(s, z, ZIP64_END_SIZE)) return false;
      if (get32(z) != ZIP64_END_SIGNATURE) return false;
      const uint64_t wide_disk = get64(z + 24), wide_total = get64(z + 32), wide_size = get64(z + 40),
                     wide_offset = get64(z + 48);
      // A classic count of 10 agrees with a wide count of 10 but not with 12, while the mark
      // agrees with whatever the wide field says. An archive that gives two different answers is
      // refused.
      auto agrees = [](uint64_t classic, uint64_t mark, uint64_t wide) { return classic == mark || classic == wide; };
      if (!agrees(disk_records, ZIP_RECORD_LIMIT, wide_disk) || !agrees(total, ZIP_RECORD_LIMIT, wide_total) ||
          !agrees(e.directory_size, ZIP_OFFSET_LIMIT, wide_size) || !agrees(offset, ZIP_OFFSET_LIMIT, wide_offset))
        return false;
      disk_records = wide_disk;
      total = wide_total;
      offset = wide_offset;
      out->trailer_offset = at;
    }
  }
  // Both record counts must match, so an archive split over several disks is refused. The offset
  // test also keeps the next subtraction from wrapping.
  if (disk_records != total || offset > out->trailer_offset) return false;
  // Every central record takes 46 bytes at least: a count that cannot fit
  // before the end records describes no archive.
  if (total > (out->trailer_offset - offset) / ZIP_CENTRAL_SIZE) return false;
  out->records = total;
  out->directory_offset = offset;
  return true;
}

// Finds the data descriptor that follows an entry's data: the CRC-32 and
// both sizes, 32-bit or (when the local header has a zip64 field) 64-bit,
// with or without a signature before them. Its bytes must repeat the
// central record's; the length found is added to `extent`.
bool find_descriptor(Stream* s, uint64_t size, bool wide, uint32_t crc, uint64_t compressed, uint64_t uncompressed,
                     uint64_t* extent) {
  // With a width of 4 the descriptor is 12 bytes, or 16 with a signature; with a width of 8 it is
  // 20 or 24. The buffer holds the longest form.
  const uint64_t width = wide ? 8 : 4;
  uint8_t d[24];
  // The caller has already checked that `extent` lies within `size`. Near the end of the stream
  // fewer than 24 bytes may be left, and only those are read.
  const uint64_t available = std::min<uint64_t>(sizeof d, size - *extent);
  if (!stream_seek(s, int64_t(*extent), Seek_From::START) || (available > 0 && !stream_read(s, d, available)))
    return false;
  auto value = [&](uint64_t at) { return wide ? get64(d + at) : get32(d + at); };
  // The length test comes first, so no comparison looks at bytes of `d` that were not read.
  auto matches = [&](uint64_t at) {
    return at + 4 + 2 * width <= available && get32(d + at) == crc && value(at + 4) == compressed &&
           value(at + 4 + width) == uncompressed;
  };
  // The signature alone does not decide, since a CRC-32 may happen to equal it. The fields after
  // it must match too; otherwise the form without a signature is tried below.
  if (available >= 4 && get32(d) == ZIP_DESCRIPTOR_SIGNATURE && matches(4)) {
    *extent += 8 + 2 * width;
    return true;
  }
  if (matches(0)) {
    *extent += 4 + 2 * width;
    return true;
  }
  return false;
}

// Applies the zip64 field of a central record and checks its local header,
// which must name the same method and name length; its CRC-32 and sizes
// must equal the central record's, or, with a data descriptor, be zero and
// the descriptor hold them.
bool read_local(Stream* s, uint64_t size, const Zip_Central_File_Header& c, std::string_view extra, Zip_Record* r,
                std::string* local_extra) {
  // Start from the 32-bit values; those that hold the mark are replaced from the zip64 field
  // below.
  r->compressed_size = c.compressed_size;
  r->uncompressed_size = c.uncompressed_size;
  r->local_offset = c.local_header_offset;
  const bool wide_u = c.uncompressed_size == ZIP_OFFSET_LIMIT, wide_c = c.compressed_size == ZIP_OFFSET_LIMIT,
             wide_o = c.local_header_offset == ZIP_OFFSET_LIMIT;
  if (wide_u || wide_c || wide_o) {
    auto field = zip64_field(extra);
    if (!field) return false;
    Zip64_Values v{field->first};
    // The order is fixed by the format: uncompressed size, compressed size, then offset. Swapping
    // the calls would swap the values.
    if (!v.take(wide_u, &r->uncompressed_size) || !v.take(wide_c, &r->compressed_size)) return false;
    // Must run before the offset is taken, since `take` moves `v.at` past it. With a 10-byte name,
    // the zip64 field first in the extra field and both sizes present, this is 46 + 10 + 4 + 16 =
    // 76, counted from the start of the central record.
    if (wide_o) r->offset_in_extra = ZIP_CENTRAL_SIZE + c.name_length + field->second + v.at;
    if (!v.take(wide_o, &r->local_offset)) return false;
  }

  Zip_Local_File_Header l;
  // The first test guards the subtraction in the second, so a header offset beyond the stream is
  // refused without wrapping.
  if (r->local_offset > size || size - r->local_offset < ZIP_LOCAL_SIZE) return false;
  if (!stream_seek(s, int64_t(r->local_offset), Seek_From::START) || !read_record(s, ZIP_LOCAL_SIZE, &l)) return false;
  if (l.signature != ZIP_LOCAL_SIGNATURE || l.name_length != c.name_length || l.method != c.method) return false;
  local_extra->resize(l.extra_length);
  // Skips the name, whose bytes are not compared; only its length was. After the extra field is
  // read, the stream stands at the first byte of data.
  if (!stream_seek(s, int64_t(l.name_length), Seek_From::CURRENT) ||
      !stream_read(s, local_extra->data(), l.extra_length))
    return false;
  r->data_offset = position(s);

  uint64_t compressed = l.compressed_size, uncompressed = l.uncompressed_size;
  // Looked up even when no size is marked, because the mere presence of the field decides below
  // whether the descriptor has 64-bit sizes.
  auto field = zip64_field(*local_extra);
  if (compressed == ZIP_OFFSET_LIMIT || uncompressed == ZIP_OFFSET_LIMIT) {
    if (!field) return false;
    Zip64_Values v{field->first};
    if (!v.take(uncompressed == ZIP_OFFSET_LIMIT, &uncompressed) || !v.take(compressed == ZIP_OFFSET_LIMIT, &compressed))
      return false;
  }
  // For a stored entry the data length is its uncompressed size. read_directory later refuses a
  // stored entry whose two sizes differ.
  const uint64_t length = c.method == ZIP_DEFLATED ? r->compressed_size : r->uncompressed_size;
  if (r->data_offset > size || length > size - r->data_offset) return false;
  r->extent_end = r->data_offset + length;
  // Without a data descriptor the local header is final, so its CRC-32 and sizes must repeat the
  // central record exactly.
  if (!(l.flags & ZIP_FLAG_DESCRIPTOR))
    return l.crc32 == c.crc32 && compressed == r->compressed_size && uncompressed == r->uncompressed_size;
  auto zero_or = [](uint64_t local, uint64_t central) { return local == 0 || local == central; };
  if (!zero_or(l.crc32, c.crc32) || !zero_or(compressed, r->compressed_size) ||
      !zero_or(uncompressed, r->uncompressed_size))
    return false;
  // `extent_end` stands at the end of the data here and is moved past the descriptor, so the
  // overlap check in zip_scan_with covers the descriptor too.
  return find_descriptor(s, size, field.has_value(), c.crc32, r->compressed_size, r->uncompressed_size,
                         &r->extent_end);
}

// Reads the central directory into the index.
bool read_directory(Zip* zip, Stream* s) {
  std::string name;
  Zip_Layout layout;
  // The callback runs once per central record. False refuses the whole archive, while true without
  // adding anything merely leaves the record out of the index.
  bool ok = zip_scan(s, &layout, [&](const Zip_Record& r) {
    // A name ending in "/" is a directory: "a/b/" adds "a/b" to the tree and nothing to `entries`.
    // One with an unacceptable name is passed over.
    if (r.name.ends_with('/')) {
      std::string_view dir(r.name.data(), r.name.size() - 1);
      return !zip_name_ok(dir) || add_to_tree(zip, dir, true);
    }
    const Zip_Central_File_Header& c = r.central;
    Zip_Entry e{int64_t(r.data_offset), r.compressed_size, r.uncompressed_size, c.method == ZIP_DEFLATED,
                zip_time_from_dos(c.time, c.date), c.crc32};
    // A stored entry is its bytes: two sizes that differ describe no entry.
    if (!e.deflated && e.compressed_size != e.uncompressed_size) return false;
    // An entry such as "../x" is left out of the index, so no path reaches it, and the rest of the
    // archive still opens.
    if (!zip_name_ok(r.name)) return true;
    // Fails when the name is already a directory, or when one of its parents is already a file.
    if (!add_to_tree(zip, r.name, false)) return false;
    name.assign(r.name);
    auto it = zip->entries.find(name);
    if (it != zip->entries.end())
      it->second = e;  // the later header wins
    else
      zip->entries.emplace(name, e);
    return true;
  });
  if (!ok) return false;
  // zip_writable reads this, so an archive with unexplained records refuses the opens that would
  // write.
  zip->complete = layout.complete;
  if (!layout.complete)
    qlog::warn("The zip archive '{}' holds central records its index does not account for; it opens read only",
               stream_private(s)->path);
  return true;
}

void release_index(Zip* zip) {
  zip->entries.clear();
  // Lets this run on a Zip whose tree has no buckets, as after a failed start.
  if (zip->tree.buckets) path_tree_fini(&zip->tree);
}

// Extracts a stored entry: its bytes as they stand, with their CRC-32, each
// piece handed to `sink(bytes, n)`.
template <typename Sink>
bool copy_stored(Stream* a, uint64_t size, uint8_t* buffer, size_t buffer_size, uint32_t* crc, Sink sink) {
  // An empty entry skips the loop: the sink is not called and the CRC-32 keeps its starting value.
  for (uint64_t remaining = size; remaining > 0;) {
    uint64_t n = std::min<uint64_t>(remaining, buffer_size);
    if (!stream_read(a, buffer, n) || !sink(buffer, n)) return false;
    *crc = uint32_t(crc32(*crc, buffer, uInt(n)));
    remaining -= n;
  }
  return true;
}

// Inflates one raw DEFLATE stream of `compressed` bytes, producing at most
// `expected` bytes: an entry that inflates to more fails at once. Each
// piece goes to `sink(bytes, n)`.
template <typename Sink>
bool inflate_entry(Stream* a, const Zip_Entry& e, uint8_t* out, uint32_t* crc, Sink sink) {
  // Allocated before inflateInit2 on purpose: if this throws, there is no zlib state yet to
  // release. zip_extract_unlocked catches the exception.
  std::vector<uint8_t> in(INFLATE_INPUT_CHUNK);
  z_stream z{};
  // Negative window bits select raw DEFLATE, with no zlib header or checksum. That is why the
  // CRC-32 is computed here and compared by the caller.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  uint64_t in_left = e.compressed_size;
  uint64_t produced = 0;
  bool ok = true;
  int ret = Z_OK;
  while (ret != Z_STREAM_END) {
    // Once the input is used up, inflate is still called with none: the
    // last input byte may have filled the output chunk with more pending.
    if (z.avail_in == 0 && in_left > 0) {
      uint64_t n = std::min(INFLATE_INPUT_CHUNK, in_left);
      if (!stream_read(a, in.data(), n)) {
        ok = false;
        break;
      }
      z.next_in = in.data();
      z.avail_in = uInt(n);
      in_left -= n;
    }
    // The whole buffer is offered afresh on each pass, since the sink has already dealt with what
    // the last pass produced.
    z.next_out = out;
    z.avail_out = uInt(COPY_CHUNK);
    ret = inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR: no progress was possible, so the data end before the
    // stream's last block.
    if (ret != Z_OK && ret != Z_STREAM_END) {
      ok = false;
      break;
    }
    uint64_t got = COPY_CHUNK - z.avail_out;
    // `produced` never exceeds the declared size, so the subtraction cannot wrap. For an entry of
    // 300000 bytes the first pass may give 262144, which leaves 37856; a second pass giving 40000
    // is refused before the sink sees it.
    if (got > e.uncompressed_size - produced) {
      ok = false;
      break;
    }
    if (got > 0 && !sink(out, got)) {
      ok = false;
      break;
    }
    *crc = uint32_t(crc32(*crc, out, uInt(got)));
    produced += got;
  }
  // The failures in the loop break instead of returning, so that zlib's state is released here in
  // one place.
  inflateEnd(&z);
  // A stream that ends early fails as well: the total must equal the declared size, not just stay
  // below it.
  return ok && produced == e.uncompressed_size;
}

// ------------------------------------------------------------ slots

bool zip_init(Context* ctx, const Mount_Request& request, void** out) {
  Zip_Scratch scratch;
  Stream* stream = nullptr;
  // The source is either the path of an archive on some mount, opened here, or an already open
  // stream passed as a pointer, as mount_zip_memory does. In both cases the stream belongs to this
  // mount from then on and is closed if a later step fails.
  if (const std::string* path = std::get_if<std::string>(&request.source)) {
    Mount* m = nullptr;
    std::string_view inner;
    if (!resolve(ctx, *path, &m, &inner)) return false;
    Stream_Flags flags;
    // Only these three flags reach the stream. The cast relies on File_Flag and Stream_Flag having
    // the same values for them.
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
  // On failure zip_open_stream has already closed the stream, so only the Zip is deleted here;
  // another stream_close would close it twice.
  if (!zip_open_stream(zip, ctx, stream, request.flags)) {
    delete zip;
    return false;
  }
  *out = zip;
  return true;
}

void zip_fini(Context*, void* instance) {
  Zip_Scratch scratch;
  Zip* zip = static_cast<Zip*>(instance);
  // Closing gives files that are still open their own copies, so it runs under the lock that their
  // reads take. The Zip is deleted only once zip_locked has finished with it.
  zip_locked(zip, [&] {
    zip_close_unlocked(zip);
    return true;
  });
  delete zip;
}

// The directory that holds a normalised name: "." at the top.
std::string_view parent_of(std::string_view path) {
  // "a/b/c.txt" gives "a/b" and "c.txt" gives ".", the name under which the tree is asked for its
  // top directory.
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
}

// Chooses one of three backings for a file. A stored entry is read in place from the archive, a
// small deflated one is inflated into memory, and the rest, writers included, get a temporary
// file. The caller holds the zip lock and passes a normalised name.
bool open_unlocked(Zip* zip, std::string_view path, File_Flags flags, File** out) {
  if (!zip->stream || !zip_name_ok(path)) return false;
  const bool writes = flags.has(File_Flag::WRITE) || flags.has(File_Flag::CREATE);
  if (writes && !zip_writable(zip)) return false;
  // The parent directory must already exist; opening a file for creation does not make it.
  Path_Node* dir = path_tree_find(&zip->tree, parent_of(path));
  if (!dir || !dir->is_dir) return false;
  Path_Node* self = path_tree_find(&zip->tree, path);
  if (self && self->is_dir) return false;

  // Read only: from the archive itself, its CRC-32 checked now.
  if (flags.has(File_Flag::READ) && !writes) {
    auto it = zip->entries.find(path);
    if (it == zip->entries.end()) return false;
    const Zip_Entry& e = it->second;
    // Stored entries of any size qualify, since they need no copy. A larger deflated entry falls
    // through to the temporary file.
    if (!e.deflated || e.uncompressed_size <= ZIP_HELD_INFLATED) {
      Zip_File* f = new (std::nothrow) Zip_File;
      if (!f) return false;
      try {
        // Allocations that can throw are made before extraction. Extraction never yields more than
        // the declared size, so the insert stays within the reserved space, and the later
        // push_back cannot throw with `f` half registered.
        f->path.assign(path);
        if (e.deflated) f->held.reserve(size_t(e.uncompressed_size));
        zip->range_readers.reserve(zip->range_readers.size() + 1);
      } catch (const std::bad_alloc&) {
        delete f;
        return false;
      }
      // A stored entry is run through as well, though none of its bytes are kept: that checks its
      // CRC-32 once, before reads go straight to the archive.
      const bool read = zip_extract(zip, e, [&](const uint8_t* bytes, uint64_t n) {
        if (e.deflated) f->held.insert(f->held.end(), bytes, bytes + n);
        return true;
      });
      if (!read) {
        delete f;
        return false;
      }
      f->flags = flags;
      f->from_archive = true;
      f->entry = e;
      f->mtime = f->atime = e.mtime;
      // Only stored entries still depend on the archive's stream. Being listed here is what lets
      // zip_detach_range_readers_unlocked give them a copy before that stream is closed.
      if (!e.deflated) zip->range_readers.push_back(f);
      *out = reinterpret_cast<File*>(f);
      return true;
    }
  }

  Stream* copy = create_temp_file(zip->ctx);
  if (!copy) return false;
  int64_t time = zip_now();
  // Only READ without CREATE starts from the entry's present content. With CREATE, or with WRITE
  // alone, the file starts empty and takes the current time.
  if (flags.has(File_Flag::READ) && !flags.has(File_Flag::CREATE)) {
    if (!zip_read_unlocked(zip, path, copy)) {
      stream_close(copy);
      return false;
    }
    // The lookup cannot miss: zip_read_unlocked has just found the same name and the lock is still
    // held.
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
  // A created file counts as changed from the start, even if nothing is ever written to it.
  f->changed = flags.has(File_Flag::CREATE);
  *out = reinterpret_cast<File*>(f);
  return true;
}

bool zip_open(Mount* m, std::string_view path, File_Flags flags, File** out) {
  Zip_Scratch scratch;
  Zip* zip = zip_of(m);
  std::string_view name = zip_normalize_path(path);
  return zip_locked(zip, [&] { return open_unlocked(zip, name, flags, out); });
}

uint64_t zip_read_at(Mount* m, File* file, void* dst, uint64_t size, uint64_t offset) {
  Zip_File* f = file_of(file);
  // A file with its own temporary copy does not touch the archive, so it is read without the zip
  // lock.
  if (!f->from_archive) return stream_read_at(f->stream, dst, size, offset);
  // Never past the entry: a range reader reads no byte of its neighbours.
  const uint64_t length = f->entry.uncompressed_size;
  // Makes the subtraction below valid. For an entry of 100 bytes, a read of 50 at offset 90 is cut
  // to 10, and one at offset 100 gives 0.
  if (offset >= length) return 0;
  const uint64_t n = std::min(size, length - offset);
  // The held bytes do not change after the open, so no lock is needed.
  if (f->entry.deflated) {
    std::memcpy(dst, f->held.data() + offset, size_t(n));
    return n;
  }
  Zip* zip = zip_of(m);
  // The lock is needed because detaching may set `f->stream`, and closing may clear `zip->stream`,
  // while this file is open.
  return zip_locked(zip, [&]() -> uint64_t {
    // A detached reader holds a copy of its own.
    if (f->stream) return stream_read_at(f->stream, dst, n, offset);
    // The archive was closed and no copy could be made for this reader, so there is nothing left
    // to read.
    if (!zip->stream) return 0;
    return stream_read_at(zip->stream, dst, n, uint64_t(f->entry.offset) + offset);
  });
}

// The copy of a file opened for reading only stays as it was extracted.
uint64_t zip_write_at(Mount*, File* file, const void* src, uint64_t size, uint64_t offset) {
  Zip_File* f = file_of(file);
  // This also keeps out files read from the archive: they are opened without WRITE and may have no
  // stream at all.
  if (!f->flags.has(File_Flag::WRITE)) return 0;
  f->mtime = zip_now();
  // Set before the write and whatever its result, so a failed or short write still marks the file
  // as changed.
  f->changed = true;
  return stream_write_at(f->stream, src, size, offset);
}

bool zip_stat(Mount*, File* file, uint64_t* out) {
  // Answered from the entry, because such a file may have no stream to ask.
  if (file_of(file)->from_archive) {
    *out = file_of(file)->entry.uncompressed_size;
    return true;
  }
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

// Flushes the temporary copy only; the archive is not touched. Files read from the archive have
// nothing to flush and may have no stream.
bool zip_flush(Mount*, File* file) { return file_of(file)->from_archive || stream_flush(file_of(file)->stream); }
bool zip_ready(Mount*, File*) { return true; }
void zip_reset(Mount*, File*) {}

bool list_unlocked(Zip* zip, std::string_view path, std::vector<Ent>* out) {
  if (!zip->stream) return false;
  Path_Node* dir = path_tree_find(&zip->tree, path);
  if (!dir || !dir->is_dir) return false;
  try {
    // Walks the direct children only. Tree nodes hold full paths, so "a/b/c.txt" is listed under
    // its last element, "c.txt".
    for (Path_Node* c = dir->child; c; c = c->sibling) {
      size_t slash = c->path.rfind('/');
      Ent ent{slash == std::string::npos ? c->path : c->path.substr(slash + 1),
              c->is_dir ? Ent_Kind::DIRECTORY : Ent_Kind::FILE, 0, 0};
      if (!c->is_dir) {
        // Times come from the index, so directories, and files not in `entries`, are listed with
        // time 0.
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
  Zip_Scratch scratch;
  out->clear();
  Zip* zip = zip_of(m);
  std::string_view name = zip_normalize_path(path);
  bool ok = zip_locked(zip, [&] { return list_unlocked(zip, name, out); });
  // A failure part of the way through may leave some entries in `out`; the caller gets an empty
  // list instead.
  if (!ok) out->clear();
  return ok;
}

bool zip_mkdir(Mount* m, std::string_view path) {
  Zip_Scratch scratch;
  Zip* zip = zip_of(m);
  std::string_view name = zip_normalize_path(path);
  return zip_locked(zip, [&] {
    // A name that exists already, as a file or a directory, makes this fail.
    if (!zip->stream || !zip_name_ok(name) || path_tree_find(&zip->tree, name)) return false;
    // The directory is added to the tree in memory; no archive record is written here.
    return add_to_tree(zip, name, true);
  });
}

bool zip_rmdir(Mount* m, std::string_view path) {
  Zip_Scratch scratch;
  Zip* zip = zip_of(m);
  std::string_view name = zip_normalize_path(path);
  return zip_locked(zip, [&] {
    if (!zip->stream) return false;
    Path_Node* n = path_tree_find(&zip->tree, name);
    // The top directory, files and directories that still have children are refused. What passes
    // is removed from the tree alone.
    if (!n || n == zip->tree.root || !n->is_dir || n->child) return false;
    return path_tree_remove(&zip->tree, name);
  });
}

bool zip_query(Mount* m, std::string_view path, Ent_Kind* out) {
  Zip_Scratch scratch;
  Zip* zip = zip_of(m);
  std::string_view name = zip_normalize_path(path);
  return zip_locked(zip, [&] {
    // A closed archive is treated like a missing name: the answer is false, with FILE as the kind.
    Path_Node* n = zip->stream ? path_tree_find(&zip->tree, name) : nullptr;
    *out = n && n->is_dir ? Ent_Kind::DIRECTORY : Ent_Kind::FILE;
    return n != nullptr;
  });
}

bool zip_abspath(Mount* m, std::string_view path, std::string* out) {
  Zip_Scratch scratch;
  Zip* zip = zip_of(m);
  std::string_view name = zip_normalize_path(path);
  return zip_locked(zip, [&] {
    Path_Node* n = zip->stream ? path_tree_find(&zip->tree, name) : nullptr;
    if (!n) {
      out->clear();
      return false;
    }
    // The result is the path inside the archive as the tree holds it, not a host path.
    out->assign(n->path);
    return true;
  });
}

}  // namespace

int64_t zip_now() {
  // Zeroed first, so that a failed clock call gives time 0 and not stray bytes.
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return int64_t(t.tv_sec) * NS_PER_SECOND + t.tv_nsec;
}

// ------------------------------------------------------------ records

void zip_decode(const uint8_t* b, Zip_Local_File_Header* h) {
  *h = {get32(b), get16(b + 4), get16(b + 6), get16(b + 8), get16(b + 10), get16(b + 12),
        get32(b + 14), get32(b + 18), get32(b + 22), get16(b + 26), get16(b + 28)};
}

// The values are listed in record order and fill the struct by position, so its members must stay
// in that order. The caller supplies all 46 bytes.
void zip_decode(const uint8_t* b, Zip_Central_File_Header* h) {
  *h = {get32(b), get16(b + 4), get16(b + 6), get16(b + 8), get16(b + 10), get16(b + 12), get16(b + 14),
        get32(b + 16), get32(b + 20), get32(b + 24), get16(b + 28), get16(b + 30), get16(b + 32),
        get16(b + 34), get16(b + 36), get32(b + 38), get32(b + 42)};
}

void zip_decode(const uint8_t* b, Zip_End_Of_Central_Directory* h) {
  *h = {get32(b), get16(b + 4), get16(b + 6), get16(b + 8), get16(b + 10), get32(b + 12), get32(b + 16),
        get16(b + 20)};
}

// Writes exactly 30 bytes at the offsets the matching zip_decode reads, so a change to one needs
// the same change in the other. Name and extra field are not included.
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

// Writes 46 bytes. The name, extra field and comment that follow are the caller's to write, with
// the lengths given here.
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

// Writes the 22 fixed bytes. An archive comment, if any, comes after them.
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

// The date packs year - 1980, month and day in 7, 4 and 5 bits; the time packs hour, minute and
// half-seconds in 5, 6 and 5. 13:37:59 becomes 26624 + 1184 + 29 = 27837, which reads back as
// 13:37:58. No time zone is applied.
void zip_dos_from_time(int64_t ns, uint16_t* out_time, uint16_t* out_date) {
  const int64_t first = days_from_civil(1980, 1, 1) * SECONDS_PER_DAY;
  const int64_t last = days_from_civil(2107, 12, 31) * SECONDS_PER_DAY + SECONDS_PER_DAY - 1;
  // Seven bits of year end at 2107, so times outside 1980 to 2107 take the nearest end of that
  // range. It also makes the value positive, so the division and remainder below need no care for
  // negative times.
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
  // Month and day may be 0 in an archive, and the month may reach 15. Both are brought into range,
  // so a date of 0 reads as 1980-01-01.
  unsigned month = std::clamp<unsigned>((date >> 5) & 15, 1, 12);
  unsigned day = std::max<unsigned>(date & 31, 1);
  int64_t days = days_from_civil(1980 + (date >> 9), month, day);
  // The seconds field counts in twos: 27837 gives 13 * 3600 + 37 * 60 + 29 * 2 = 49078. Values too
  // large for a clock, such as 31 * 2 = 62 seconds, carry over into the next minute.
  int64_t seconds = days * SECONDS_PER_DAY + (time >> 11) * 3600 + ((time >> 5) & 63) * 60 + (time & 31) * 2;
  return seconds * NS_PER_SECOND;
}

bool zip_find_end_record(Stream* s, Zip_End_Of_Central_Directory* out) {
  std::optional<uint64_t> size = stream_size(s);
  // Also keeps the first value of `top` from wrapping on a stream shorter than the record.
  if (!size || *size < ZIP_END_SIZE) return false;
  // Candidates are tested from the end backwards, a window of them per read.
  std::vector<uint8_t> window;
  try {
    // A candidate at the very top of the window needs three more bytes to complete its four-byte
    // signature.
    window.resize(END_SEARCH_WINDOW + 3);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint64_t top = *size - ZIP_END_SIZE;  // highest candidate not yet tested
  for (;;) {
    // With `top` at 100000, `low` is 34465 and 65539 bytes are read. The next window then starts
    // from 34464, so no candidate is skipped or tested twice.
    uint64_t low = top >= END_SEARCH_WINDOW ? top - END_SEARCH_WINDOW + 1 : 0;
    uint64_t span = top - low + 4;
    if (!stream_seek(s, int64_t(low), Seek_From::START) || !stream_read(s, window.data(), span)) return false;
    // The test comes before the decrement, so `c` runs from `top` down to `low` inclusive, and the
    // loop still ends when `low` is 0.
    for (uint64_t c = top + 1; c-- > low;) {
      if (get32(window.data() + (c - low)) != ZIP_END_SIGNATURE) continue;
      uint8_t raw[ZIP_END_SIZE];
      // Read afresh because the record may reach past the window. The 22 bytes always lie within
      // the stream, since `c` is at most `top`.
      if (!stream_seek(s, int64_t(c), Seek_From::START) || !stream_read(s, raw, ZIP_END_SIZE)) return false;
      Zip_End_Of_Central_Directory record;
      zip_decode(raw, &record);
      uint64_t end = c + ZIP_END_SIZE + record.comment_length;
      if (end > *size) return false;  // a comment running past the end stops the search
      // Only a record whose comment ends exactly at the end of the stream is accepted. A signature
      // whose record would end earlier is taken for ordinary bytes and the search goes on. Success
      // leaves the stream just after the 22 bytes, which read_end_records depends on.
      if (end == *size) {
        *out = record;
        return true;
      }
    }
    // Must precede the step down, as `low - 1` would wrap at 0.
    if (low == 0) return false;
    top = low - 1;
  }
}

// Reads the end records, then each central record with its local header, and hands it to `each`
// straight away. The overlap check comes last, so whatever `each` has gathered must be thrown away
// if this returns false; zip_open_stream does so by closing the Zip.
bool zip_scan_with(Stream* s, Zip_Layout* out, bool (*each)(void*, const Zip_Record&), void* context) {
  if (!read_end_records(s, out)) return false;
  const uint64_t size = out->size;
  if (!stream_seek(s, int64_t(out->directory_offset), Seek_From::START)) return false;
  std::string raw_name, extra, local_extra, name;
  // Every byte range a record claims: local header, name, extra field, data
  // and data descriptor. Two records may never share bytes, or a small
  // archive could name one huge entry many times over.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  // The two extra places are for the directory and the end records. read_end_records has limited
  // the count to what the stream's size allows, so a false count cannot ask for a huge reserve.
  spans.reserve(out->records + 2);
  out->local_end = 0;
  for (uint64_t i = 0; i < out->records; ++i) {
    Zip_Record r;
    r.central_offset = position(s);
    Zip_Central_File_Header& c = r.central;
    if (!read_record(s, ZIP_CENTRAL_SIZE, &c)) return false;
    if (c.signature != ZIP_CENTRAL_SIGNATURE || (c.method != ZIP_STORED && c.method != ZIP_DEFLATED) ||
        c.name_length > ZIP_NAME_LIMIT)
      return false;
    raw_name.resize(c.name_length);
    extra.resize(c.extra_length);
    if (!stream_read(s, raw_name.data(), c.name_length) || !stream_read(s, extra.data(), c.extra_length)) return false;
    if (!stream_seek(s, int64_t(c.comment_length), Seek_From::CURRENT)) return false;
    // Remembered because read_local moves the stream away to the local header; the seek at the end
    // of the loop returns here for the next central record.
    const uint64_t next = position(s);
    r.central_length = next - r.central_offset;
    zip_decode_name(c.version_made_by, c.flags, raw_name, extra, &name);
    r.name = name;
    if (!read_local(s, size, c, extra, &r, &local_extra)) return false;
    spans.emplace_back(r.local_offset, r.extent_end);
    // Local records need not stand in directory order, so the furthest end is kept and not the
    // last one.
    out->local_end = std::max(out->local_end, r.extent_end);
    if (!each(context, r)) return false;
    if (!stream_seek(s, int64_t(next), Seek_From::START)) return false;
  }
  out->directory_end = out->records > 0 ? position(s) : out->directory_offset;
  // With no records there is no extent to measure, so the local part is taken to end where the
  // directory would begin.
  if (out->records == 0) out->local_end = out->directory_offset;
  // An empty directory occupies no bytes and adds no range.
  if (out->records > 0) spans.emplace_back(out->directory_offset, out->directory_end);
  // With the directory and the end records in the list, the one check below also catches entry
  // data running into either of them, and a directory running into the end records.
  spans.emplace_back(out->trailer_offset, size);
  // Once sorted by start, it is enough to compare neighbours. Ranges 0 to 50 and 50 to 90 only
  // touch and pass; 0 to 50 and 49 to 90 are refused.
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return false;
  // Records the counts leave out (a count that wrapped past 65,535 without
  // zip64 records) would lie between the last record read and the end
  // records.
  out->complete = out->records == 0 || out->directory_end == out->trailer_offset;
  return true;
}

// Gives the bytes that follow the directory. They must be written directly at `offset + size`,
// since the zip64 locator names that position. The comment's length is recorded, but its bytes are
// not in the result.
std::string zip_encode_trailer(uint64_t records, uint64_t offset, uint64_t size, const Zip_End_Of_Central_Directory& old,
                               uint16_t comment_length) {
  std::string out;
  // A value equal to a limit needs the zip64 record too, because in the classic field that value
  // is the mark for "look there".
  if (records >= ZIP_RECORD_LIMIT || offset >= ZIP_OFFSET_LIMIT || size >= ZIP_OFFSET_LIMIT) {
    // Zeroed, so the disk numbers, which are not set below, stay 0.
    uint8_t z[ZIP64_END_SIZE + ZIP64_LOCATOR_SIZE] = {};
    put32(z, ZIP64_END_SIGNATURE);
    put64(z + 4, ZIP64_END_SIZE - 12);  // the record's length after this field
    put16(z + 12, ZIP_VERSION_MADE_BY);
    put16(z + 14, ZIP64_VERSION_NEEDED);
    // The same count twice: the records on this disk and those in all. read_end_records refuses an
    // archive where they differ.
    put64(z + 24, records);
    put64(z + 32, records);
    put64(z + 40, size);
    put64(z + 48, offset);
    uint8_t* locator = z + ZIP64_END_SIZE;
    put32(locator, ZIP64_LOCATOR_SIGNATURE);
    put64(locator + 8, offset + size);
    put32(locator + 16, 1);  // disks in all
    out.append(reinterpret_cast<const char*>(z), sizeof z);
  }
  // Starts from the old record so that fields not set here, the disk numbers, carry over.
  Zip_End_Of_Central_Directory e = old;
  e.signature = ZIP_END_SIGNATURE;
  // Too large a value is cut to the mark, which read_end_records accepts beside any zip64 value.
  e.disk_records = e.total_records = uint16_t(std::min(records, ZIP_RECORD_LIMIT));
  e.directory_size = uint32_t(std::min(size, ZIP_OFFSET_LIMIT));
  e.directory_offset = uint32_t(std::min(offset, ZIP_OFFSET_LIMIT));
  e.comment_length = comment_length;
  uint8_t raw[ZIP_END_SIZE];
  zip_encode(e, raw);
  out.append(reinterpret_cast<const char*>(raw), ZIP_END_SIZE);
  return out;
}

namespace {

// Code page 437 from 0x80 on.
constexpr char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr uint16_t UNICODE_PATH_EXTRA = 0x7075;

}  // namespace

// True as soon as one byte lies outside ASCII. It does not check that the bytes form valid UTF-8.
bool zip_name_is_utf8(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return uint8_t(c) >= 0x80; });
}

void zip_decode_name(uint16_t version_made_by, uint16_t flags, std::string_view stored, std::string_view extra,
                     std::string* out) {
  // A name in plain ASCII reads the same in each encoding considered here, so it needs no further
  // tests.
  if ((flags & ZIP_FLAG_UTF8) || !zip_name_is_utf8(stored)) {
    out->assign(stored);
    return;
  }
  // Extra fields: a 16-bit id and a 16-bit length before each field's bytes.
  for (size_t at = 0; at + 4 <= extra.size();) {
    const auto* p = reinterpret_cast<const uint8_t*>(extra.data() + at);
    const uint16_t id = get16(p), length = get16(p + 2);
    if (length > extra.size() - at - 4) break;
    // Version 1, the CRC-32 of the stored name, then the name in UTF-8.
    if (id == UNICODE_PATH_EXTRA && length >= 5 && p[4] == 1 &&
        get32(p + 5) == uint32_t(crc32(0, reinterpret_cast<const Bytef*>(stored.data()), uInt(stored.size())))) {
      // The five bytes skipped are the version and the CRC-32, so a field of length 12 holds a
      // name of 7 bytes. The CRC-32 ties the field to the stored name; if it does not match, the
      // field speaks of another name and is ignored.
      std::string_view unicode(extra.data() + at + 9, length - 5u);
      if (qts::is_valid_utf8(unicode)) {
        out->assign(unicode);
        return;
      }
    }
    at += 4 + size_t(length);
  }
  // Archives made on Unix may hold UTF-8 names without the flag, so such bytes are believed when
  // they are valid.
  if ((version_made_by & 0xFF00) == ZIP_MADE_BY_UNIX && qts::is_valid_utf8(stored)) {
    out->assign(stored);
    return;
  }
  out->clear();
  // The last resort cannot fail: each byte from 0x80 on has a character in the table.
  for (char c : stored) {
    const uint8_t b = uint8_t(c);
    if (b < 0x80)
      out->push_back(c);
    else
      qts::append_utf8(*out, CP437_HIGH[b - 0x80]);
  }
}

std::string_view zip_normalize_path(std::string_view path) { return path_clean(path); }

// "a/b.txt" passes; "/x", "a//b", "a/", "./a" and "../x" do not. The normalised top directory "."
// fails too, so it can be listed but not opened or made as an entry.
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

// False after the archive is closed, when the index does not cover all its records, or when its
// stream was opened without WRITE.
bool zip_writable(const Zip* zip) {
  return zip->stream && zip->complete && stream_private(zip->stream)->flags.has(Stream_Flag::WRITE);
}

// Takes over the stream at once, whatever the outcome. Both fields are set before anything can
// fail, so that zip_close_unlocked finds the stream to close.
bool zip_open_stream(Zip* zip, Context* ctx, Stream* stream, File_Flags flags) {
  zip->ctx = ctx;
  zip->stream = stream;
  bool ok = path_tree_init(&zip->tree);
  if (ok) {
    if (flags.has(File_Flag::CREATE)) {
      uint8_t empty[ZIP_END_SIZE];
      zip_encode(Zip_End_Of_Central_Directory{}, empty);
      // A new archive is just an end record with no entries, so there is no directory to read
      // back.
      ok = stream_write(stream, empty, ZIP_END_SIZE);
    } else {
      try {
        ok = read_directory(zip, stream);
      } catch (const std::bad_alloc&) {
        // Turned into an ordinary failure so that the cleanup below still closes the stream.
        ok = false;
      }
    }
  }
  if (!ok) zip_close_unlocked(zip);
  return ok;
}

// Gives each reader that depends on the archive's stream a temporary copy of its entry. It must
// run while that stream is open and the entries still stand at their recorded offsets. The caller
// holds the zip lock.
bool zip_detach_range_readers_unlocked(Zip* zip) {
  for (Zip_File* f : zip->range_readers) {
    // Already has its copy, so a call repeated after a partial failure does only what is left.
    if (f->stream) continue;
    Stream* copy = create_temp_file(zip->ctx);
    if (!copy) return false;
    const bool copied =
        zip_extract(zip, f->entry, [&](const uint8_t* bytes, uint64_t n) { return stream_write(copy, bytes, n); });
    if (!copied) {
      stream_close(copy);
      return false;
    }
    // Set only once the copy is complete and its CRC-32 has matched; from then on zip_read_at uses
    // it instead of the archive.
    f->stream = copy;
  }
  return true;
}

void zip_close_unlocked(Zip* zip) {
  // Files still open keep reading their entries.
  if (!zip_detach_range_readers_unlocked(zip))
    qlog::error("Files open in a zip archive lost their entries at its unmount");
  // Comes after the detaching. Readers keep their own copy of the entry, so clearing the index
  // takes nothing from them.
  release_index(zip);
  if (zip->stream) stream_close(zip->stream);
  // The other slots take a null stream as the sign of a closed archive.
  zip->stream = nullptr;
}

// Moves the archive stream's position, so the caller must hold the zip lock. The sink receives
// bytes before the CRC-32 is known; what it collected counts only if this returns true.
bool zip_extract_unlocked(Zip* zip, const Zip_Entry& e, bool (*sink)(void*, const uint8_t*, uint64_t), void* context) {
  if (!zip->stream || !stream_seek(zip->stream, e.offset, Seek_From::START)) return false;
  // Called with no data, crc32 returns the starting value for the running sum.
  uint32_t crc = uint32_t(crc32(0, nullptr, 0));
  const auto put = [&](const uint8_t* bytes, uint64_t n) { return sink(context, bytes, n); };
  bool ok = false;
  try {
    // A small entry needs no more buffer than itself.
    const size_t chunk = size_t(std::min<uint64_t>(COPY_CHUNK, std::max<uint64_t>(e.uncompressed_size, 1)));
    // A deflated entry always gets the full chunk, because inflate_entry assumes that much room. A
    // stored entry of 1000 bytes gets 1000, and an empty one gets 1.
    std::vector<uint8_t> buffer(e.deflated ? COPY_CHUNK : chunk);
    ok = e.deflated ? inflate_entry(zip->stream, e, buffer.data(), &crc, put)
                    : copy_stored(zip->stream, e.uncompressed_size, buffer.data(), buffer.size(), &crc, put);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return ok && crc == e.crc32;
}

// Copies an entry into `destination` and rewinds it, so the caller can read from the start. On
// failure `destination` may hold part of the entry.
bool zip_read_unlocked(Zip* zip, std::string_view name, Stream* destination) {
  if (!zip->stream) return false;
  auto it = zip->entries.find(name);
  if (it == zip->entries.end()) return false;
  return zip_extract(zip, it->second,
                     [&](const uint8_t* bytes, uint64_t n) { return stream_write(destination, bytes, n); }) &&
         stream_seek(destination, 0, Seek_From::START);
}

// Links the bytes as a file on the "mem" mount, opens that file as a stream and mounts the stream
// read only. The stream is opened with REMOVE_ON_CLOSE, so the linked file goes away when the zip
// mount closes it.
Mount* mount_zip_memory(Context* ctx, std::string_view label, const void* bytes, uint64_t size) {
  Zip_Scratch scratch;
  Mount* mem = ctx->mem_mount;
  Mem_Fs* fs = mem ? mem_fs_of(mem) : nullptr;
  if (!fs) return nullptr;
  std::string name;
  fs->mutex.lock();
  std::optional<std::string_view> linked = mem_fs_link_unlocked(*fs, bytes, size, false);
  // Copied before the mutex is released, since the view refers to a name kept by the file system.
  if (linked) name.assign(*linked);
  fs->mutex.unlock();
  if (!linked) return nullptr;
  Stream* s = stream_open_file_on(ctx, mem, name, {Stream_Flag::READ, Stream_Flag::REMOVE_ON_CLOSE});
  if (!s) {
    mount_private(mem)->lock.lock();
    // With no stream there is no close to remove the file, so it is removed by hand under the
    // mount's lock.
    call_remove(mem, name);
    mount_private(mem)->lock.unlock();
    return nullptr;
  }
  // The label is tested under the same hold of the context lock as the
  // mount, so that the stream is either handed to the kind or closed here.
  ctx->mount_mutex.lock();
  // A label is taken if it is an alias or the label of an existing mount.
  bool taken = ctx->mount_aliases.contains(label) ||
               std::any_of(ctx->mounts.begin(), ctx->mounts.end(), [&](Mount_Private* p) { return p->label == label; });
  // The pointer source sends zip_init down its second branch, which takes over the stream and
  // closes it if mounting fails there.
  Mount* m = taken ? nullptr
                   : mount_unlocked(ctx, label, {Mount_Flag::READ}, &zip_kind,
                                    Mount_Request{{File_Flag::READ}, static_cast<void*>(s)});
  ctx->mount_mutex.unlock();
  // Only a taken label leaves the stream in this function's hands. It is closed after the context
  // lock is released.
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
