#pragma once
// The "zip" kind: one zip archive, held by a stream on another mount, shown
// as a tree of files and directories. The archive format is the one-disk
// subset: entries stored or raw DEFLATE on reading, stored on writing. Zip64
// records (counts past 65,535, offsets past 4 GiB) are read and written;
// data descriptors after an entry's data (archives written to a stream) are
// read.
//
// A file opened for reading only reads its entry from the archive: a stored
// entry as its range of the archive stream, a deflated one of at most
// `ZIP_HELD_INFLATED` bytes inflated into memory at the open; the CRC-32 is
// checked at the open either way. Any other opened file is a private
// temporary copy of its entry. Closing a written copy appends it to the
// archive in place (replacing an entry of the same name when the copy was
// created, written or truncated); removing an entry rewrites the archive
// beside the old one and moves it over it, after the files reading ranges of
// the old one have taken copies of their entries.
//
// Locks: the mount's own lock, then `Zip::mutex`, then the locks of the
// archive's mount and of the temporary files' mount. `Zip::mutex` is not
// recursive; the procedures ending in `_unlocked` need it held.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qio/context.h"
#include "qio/mount.h"
#include "qio/path.h"
#include "qio/stream.h"
#include "qts/sync.h"

namespace qio {

// ------------------------------------------------------------ records
// Little-endian on the disk; the fields follow one another without gaps.

constexpr uint32_t ZIP_LOCAL_SIGNATURE = 0x04034b50;
constexpr uint32_t ZIP_CENTRAL_SIGNATURE = 0x02014b50;
constexpr uint32_t ZIP_END_SIGNATURE = 0x06054b50;
constexpr uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr uint32_t ZIP_DESCRIPTOR_SIGNATURE = 0x08074b50;
constexpr uint64_t ZIP_LOCAL_SIZE = 30;
constexpr uint64_t ZIP_CENTRAL_SIZE = 46;
constexpr uint64_t ZIP_END_SIZE = 22;
constexpr uint64_t ZIP64_END_SIZE = 56;  // without its extensible data
constexpr uint64_t ZIP64_LOCATOR_SIZE = 20;
constexpr uint64_t ZIP_NAME_LIMIT = 4096;
// A count or offset at these values in a 16-bit or 32-bit field stands for
// the zip64 field that holds it.
constexpr uint64_t ZIP_RECORD_LIMIT = 0xFFFF;      // 16-bit record counts
constexpr uint64_t ZIP_OFFSET_LIMIT = 0xFFFFFFFF;  // 32-bit sizes and offsets
constexpr uint16_t ZIP64_EXTRA = 0x0001;           // the zip64 extended information field
constexpr uint16_t ZIP_STORED = 0;
constexpr uint16_t ZIP_DEFLATED = 8;

struct Zip_Local_File_Header {
  uint32_t signature = ZIP_LOCAL_SIGNATURE;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t time = 0;  // DOS time, UTC
  uint16_t date = 0;  // DOS date, UTC
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint16_t name_length = 0;
  uint16_t extra_length = 0;
};

struct Zip_Central_File_Header {
  uint32_t signature = ZIP_CENTRAL_SIGNATURE;
  uint16_t version_made_by = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint16_t name_length = 0;
  uint16_t extra_length = 0;
  uint16_t comment_length = 0;
  uint16_t disk_start = 0;
  uint16_t internal_attributes = 0;
  uint32_t external_attributes = 0;
  uint32_t local_header_offset = 0;
};

struct Zip_End_Of_Central_Directory {
  uint32_t signature = ZIP_END_SIGNATURE;
  uint16_t disk_number = 0;
  uint16_t directory_disk = 0;
  uint16_t disk_records = 0;
  uint16_t total_records = 0;
  uint32_t directory_size = 0;
  uint32_t directory_offset = 0;
  uint16_t comment_length = 0;
};

void zip_decode(const uint8_t* bytes, Zip_Local_File_Header* out);     // 30 bytes
void zip_decode(const uint8_t* bytes, Zip_Central_File_Header* out);   // 46 bytes
void zip_decode(const uint8_t* bytes, Zip_End_Of_Central_Directory* out);  // 22 bytes
void zip_encode(const Zip_Local_File_Header& h, uint8_t* out);
void zip_encode(const Zip_Central_File_Header& h, uint8_t* out);
void zip_encode(const Zip_End_Of_Central_Directory& h, uint8_t* out);

// General-purpose flag bit 3: the CRC-32 and sizes follow the data in a
// data descriptor; the local header may hold zeros.
constexpr uint16_t ZIP_FLAG_DESCRIPTOR = 0x0008;
// General-purpose flag bit 11: the name (and comment) are UTF-8. Without it
// a name is code page 437.
constexpr uint16_t ZIP_FLAG_UTF8 = 0x0800;
// "Version needed to extract" of the entries the mount writes: 2.0, also
// for UTF-8 names (Info-ZIP's unzip 6.0 skips entries that ask for 6.3, the
// version that brought bit 11; Python writes 2.0 as well). "Version made
// by": Unix (upper byte 3), format 6.3, which knows bit 11.
constexpr uint16_t ZIP_VERSION_NEEDED = 20;
constexpr uint16_t ZIP64_VERSION_NEEDED = 45;  // records with zip64 fields
constexpr uint16_t ZIP_MADE_BY_UNIX = 3 << 8;
constexpr uint16_t ZIP_VERSION_MADE_BY = ZIP_MADE_BY_UNIX | 63;

// The name of a record as UTF-8: as stored when bit 11 is set; else the
// Info-ZIP Unicode path extra field (0x7075) when it matches the stored
// name's CRC-32; else, for an archive made on Unix, the stored bytes when
// they are valid UTF-8 (Info-ZIP's zip stores names so, and its unzip reads
// them so); else the stored bytes read as code page 437.
void zip_decode_name(uint16_t version_made_by, uint16_t flags, std::string_view stored, std::string_view extra,
                     std::string* out);
// Whether a name needs bit 11 (it holds a byte outside ASCII).
bool zip_name_is_utf8(std::string_view name);

// DOS time and date (UTC) from nanoseconds since 1970-01-01 UTC, whole
// seconds rounded towards zero; times outside 1980 to 2107 are clamped to
// the first or last moment the fields can hold.
void zip_dos_from_time(int64_t ns, uint16_t* out_time, uint16_t* out_date);
// The other way. A month of 0 reads as January and one above 12 as December;
// a day of 0 reads as the 1st; a day past the month's end runs into the next.
int64_t zip_time_from_dos(uint16_t time, uint16_t date);

// Finds the last end record whose comment ends exactly at the end of the
// stream; the position is then just past the record's 22 bytes.
bool zip_find_end_record(Stream* s, Zip_End_Of_Central_Directory* out);

// One central record as the archive means it: zip64 fields applied, its
// local header checked against it and the bytes of its entry located.
struct Zip_Record {
  Zip_Central_File_Header central;  // as stored
  std::string_view name;            // UTF-8 (zip_decode_name); valid during the call only
  uint64_t central_offset = 0;      // of the central header
  uint64_t central_length = 0;      // 46 + name + extra field + comment
  uint64_t local_offset = 0;        // of the local header
  uint64_t data_offset = 0;         // of the first data byte
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t extent_end = 0;          // past the data and any data descriptor
  // Where the local-header offset lies in the central extra field when the
  // 32-bit field says 0xFFFFFFFF (from the record's start); 0 otherwise.
  uint64_t offset_in_extra = 0;
};

// Where the parts of an archive lie.
struct Zip_Layout {
  Zip_End_Of_Central_Directory end;  // the classic end record, as stored
  uint64_t size = 0;                 // of the stream
  uint64_t records = 0;              // central records, zip64 count when there is one
  uint64_t directory_offset = 0;
  uint64_t directory_end = 0;   // past the last central record read
  uint64_t trailer_offset = 0;  // of the zip64 end record, or else of the end record
  uint64_t end_offset = 0;      // of the end record; its comment follows its 22 bytes
  uint64_t local_end = 0;       // past the furthest entry extent; the directory offset without entries
  // Every central record ends where the next record begins and the last
  // one where the end records begin. An archive that is not complete holds
  // records the scan did not see: it is never changed.
  bool complete = false;
};

// Reads the end records and every central record with its local header,
// calling `each` for each record in directory order (a false answer stops
// the scan with failure). Fails on any record outside the stream, a local
// header that disagrees with its central record, a method other than
// stored or DEFLATE, a name longer than 4096 bytes, or two records whose
// bytes (local header, data, data descriptor, the central directory) overlap.
bool zip_scan_with(Stream* s, Zip_Layout* out, bool (*each)(void*, const Zip_Record&), void* context);
template <typename Each>
bool zip_scan(Stream* s, Zip_Layout* out, Each each) {
  return zip_scan_with(s, out, [](void* c, const Zip_Record& r) { return (*static_cast<Each*>(c))(r); }, &each);
}

// The end records of a central directory of `records` records and `size`
// bytes at `offset`: a zip64 end record and its locator first when a count
// or offset needs them, then the classic record with the disk numbers of
// `old` and the given comment length (the comment itself follows it).
std::string zip_encode_trailer(uint64_t records, uint64_t offset, uint64_t size, const Zip_End_Of_Central_Directory& old,
                               uint16_t comment_length);

// ------------------------------------------------------------ the mount

struct Zip_Entry {
  int64_t offset = 0;  // of the first data byte
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  bool deflated = false;
  int64_t mtime = 0;    // nanoseconds since 1970-01-01 UTC
  uint32_t crc32 = 0;   // of the uncompressed bytes; extraction checks it
};

using Zip_Entries = std::unordered_map<std::string, Zip_Entry, String_Hash, std::equal_to<>>;

struct Zip_File;

struct Zip {
  Context* ctx = nullptr;
  qts::Mutex mutex;
  // Null once the archive is lost (a rewrite that could not be indexed
  // again): every operation then fails.
  Stream* stream = nullptr;
  Zip_Entries entries;  // file entries by their exact name
  Path_Tree tree;       // every file and directory
  // False when the archive holds central records the index could not
  // account for: it is then read only, so that no rewrite drops them.
  bool complete = true;
  // Open files that read their entry's range of the archive stream.
  std::vector<Zip_File*> range_readers;
};

// The largest deflated entry a file opened for reading holds inflated in
// memory; a larger one is extracted to a temporary copy.
constexpr uint64_t ZIP_HELD_INFLATED = uint64_t(16) << 20;

struct Zip_File {
  File_Flags flags;
  std::string path;        // normalised archive name
  Stream* stream = nullptr;  // the private copy; null for a file read from the archive
  // Read from the archive (no copy): the entry's range of the archive
  // stream, or its bytes inflated when `held` holds them.
  bool from_archive = false;
  Zip_Entry entry;
  std::vector<uint8_t> held;
  int64_t mtime = 0;
  int64_t atime = 0;
  // Opened with CREATE, written or truncated: the close replaces an entry of
  // the same name instead of leaving it.
  bool changed = false;
  // Closed without reaching the archive (a rename whose copy failed).
  bool discard = false;
};

extern const Mount_Operations zip_kind;

// Fills a fresh instance from an archive stream, which it owns from now on;
// with CREATE it writes an empty archive instead of reading one. On failure
// the stream is closed and the instance holds nothing.
bool zip_open_stream(Zip* zip, Context* ctx, Stream* stream, File_Flags flags);
// Releases the index and closes the archive stream.
void zip_close_unlocked(Zip* zip);
// Writes the uncompressed bytes of a file entry to the destination (then at
// position 0); fails on a size or CRC-32 that does not match the entry.
bool zip_read_unlocked(Zip* zip, std::string_view name, Stream* destination);
// Hands the uncompressed bytes of the entry to `sink(context, bytes, n)` in
// order; fails on a size or CRC-32 that does not match the entry, or a
// false answer of the sink.
bool zip_extract_unlocked(Zip* zip, const Zip_Entry& entry, bool (*sink)(void*, const uint8_t*, uint64_t),
                          void* context);
template <typename Sink>
bool zip_extract(Zip* zip, const Zip_Entry& entry, Sink sink) {
  return zip_extract_unlocked(
      zip, entry, [](void* c, const uint8_t* b, uint64_t n) { return (*static_cast<Sink*>(c))(b, n); }, &sink);
}
// Gives every file reading a range of the archive a private copy of its
// entry, before the archive's bytes move; false when one cannot be had.
bool zip_detach_range_readers_unlocked(Zip* zip);
// Appends the whole of `data` as a stored entry, with zip64 records when
// the count or an offset needs them. Refused without a change for a name
// the archive holds, a name longer than 4096 bytes, a read-only archive, or
// data of 4 GiB or more. A failure part-way puts the archive's old bytes
// back. The index changes on success only.
bool zip_write_unlocked(Zip* zip, std::string_view name, Stream* data, int64_t mtime);
// Rewrites the archive without the records of the file entry `path` and
// indexes it again; false, with the archive unchanged, when there is no such
// entry, the archive is read only (its index does not account for every
// central record), bytes no record names lie between its local records, or
// the rewrite or the move fails.
bool zip_remove_unlocked(Zip* zip, std::string_view path);
// The path cleaned lexically, in the temporary allocator ("." for the top).
std::string_view zip_normalize_path(std::string_view path);

// Used inside this package.
// Whether a name can be an entry of the mount: relative, already in normal
// form, without "." or ".." elements or backslashes (its length is checked
// where it meets the format). Archive entries named
// otherwise stay in the archive but out of the index.
bool zip_name_ok(std::string_view name);
// Whether the archive can be changed: its stream was opened for writing and
// the index accounts for every central record.
bool zip_writable(const Zip* zip);
inline Zip* zip_of(Mount* m) { return static_cast<Zip*>(mount_private(m)->instance); }
// The wall clock (CLOCK_REALTIME) in nanoseconds.
int64_t zip_now();
// A temporary arena of the calling thread's own for the length of one of
// the mount's calls: the scratch the call takes (cleaned paths, the names of
// the memory mount under an archive held in memory) goes when it returns.
// Threads that never reset their temporary arena (task workers, tools that
// loop over archives) would otherwise keep every call's scratch. Nothing a
// call hands back may live in it.
class Zip_Scratch {
 public:
  Zip_Scratch() : outer_(context().temp_arena) {
    arena_.block_size = 1024;
    context().temp_arena = &arena_;
  }
  ~Zip_Scratch() { context().temp_arena = outer_; }
  Zip_Scratch(const Zip_Scratch&) = delete;
  Zip_Scratch& operator=(const Zip_Scratch&) = delete;

 private:
  Arena arena_;
  Arena* outer_;
};
// Runs the call with the instance's mutex held.
template <typename Call>
auto zip_locked(Zip* zip, Call call) {
  zip->mutex.lock();
  auto result = call();
  zip->mutex.unlock();
  return result;
}
// The slots that change the archive (mount_zip_write.cpp).
bool zip_close(Mount* m, File* file);
bool zip_remove(Mount* m, std::string_view path);
bool zip_rename(Mount* m, std::string_view old_path, std::string_view new_path);

// Mounts an archive held in memory, read-only, under the label. The bytes are
// not copied: they must outlive the mount. Null on failure.
Mount* mount_zip_memory(Context* ctx, std::string_view label, const void* bytes, uint64_t size);

}  // namespace qio
