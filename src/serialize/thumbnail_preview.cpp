/*
 * Loads one stored picture by following a chain: the header names a record, the record names the
 * JPEG bytes, and both ranges are checked against the stream size before they are read. The
 * picture's own header is then parsed for its dimensions, so an oversized one is dropped
 * undecoded. The job does all this without the lock and takes it only to publish. The bytes travel
 * with the allocator that made them and go back through `thumbnail_preview_destroy`.
 */
#include "serialize/thumbnail_preview.h"

#include <cstring>

#include "qio/context.h"
#include "qio/stream.h"

namespace serialize {

namespace {

// Header fields the preview needs.
constexpr u64 HEADER_SIZE_OFFSET = 20;
constexpr u64 THUMBNAIL_OFFSET_OFFSET = 100;
constexpr u64 THUMBNAIL_COUNT_OFFSET = 104;

Thumbnail_Preview_Result read_preview(qio::Stream* s) {
  const std::optional<uint64_t> size = qio::stream_size(s);
  // Zeroed so that a short read leaves defined values: fields past the end of the file read as 0,
  // and a thumbnail count of 0 returns an empty preview without error.
  u8 header[HEADER_SIZE] = {};
  const uint64_t got = qio::stream_read_at(s, header, HEADER_SIZE, 0);
  if (got == 0) return {{}, Reader_Error::Invalid_Data};
  if (std::memcmp(header, MAGIC, sizeof MAGIC) != 0) return {{}, Reader_Error::Invalid_Header};
  if (load<u32>(header, HEADER_SIZE_OFFSET) > HEADER_SIZE) return {{}, Reader_Error::Invalid_Header};
  if (load<u32>(header, THUMBNAIL_COUNT_OFFSET) == 0) return {};

  // Without a size nothing from the file can be checked against its end.
  if (!size) return {{}, Reader_Error::Invalid_Data};
  const u64 record_offset = load<u32>(header, THUMBNAIL_OFFSET_OFFSET);
  if (!span_fits(record_offset, 1, sizeof(Thumbnail_Record), *size)) return {{}, Reader_Error::Invalid_Data};
  Thumbnail_Record record;
  if (qio::stream_read_at(s, &record, sizeof record, record_offset) != sizeof record)
    return {{}, Reader_Error::Invalid_Data};
  if (record.jpeg.length == 0 || !span_fits(record.jpeg.offset, record.jpeg.length, 1, *size))
    return {{}, Reader_Error::Invalid_Data};

  // Kept by value in the preview: the bytes must go back to this allocator even if another thread
  // destroys the preview. Every failure from here on has to free them.
  const Allocator allocator = context().allocator;
  u8* bytes = static_cast<u8*>(allocator.alloc(record.jpeg.length, 1));
  if (!bytes) return {{}, Reader_Error::Invalid_Data};
  if (qio::stream_read_at(s, bytes, record.jpeg.length, record.jpeg.offset) != record.jpeg.length) {
    allocator.free(bytes, record.jpeg.length);
    return {{}, Reader_Error::Invalid_Data};
  }
  if (!thumbnail_size_fits({bytes, record.jpeg.length})) {
    allocator.free(bytes, record.jpeg.length);
    return {{}, Reader_Error::Invalid_Data};
  }
  Thumbnail_Preview p;
  p.allocator = allocator;
  p.frame_count = record.frame_count;
  p.fps = record.fps;
  p.columns = record.columns;
  p.rows = record.rows;
  p.manual = record.manual != 0;
  p.jpeg = {bytes, record.jpeg.length};
  return {p, Reader_Error::None};
}

// The bytes 01 00 give 256. At most 4 bytes fit the result.
u32 big_endian(const u8* p, int n) {
  u32 v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

std::optional<std::array<u32, 2>> image_header_size(std::span<const u8> b) {
  static constexpr u8 PNG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 24 bytes reach through the height: signature at 0, chunk length at 8, "IHDR" at 12, width at
  // 16, height at 20.
  if (b.size() >= 24 && std::memcmp(b.data(), PNG, 8) == 0 && std::memcmp(b.data() + 12, "IHDR", 4) == 0)
    return std::array<u32, 2>{big_endian(b.data() + 16, 4), big_endian(b.data() + 20, 4)};
  if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  // JPEG: the segments up to the first frame header (SOF0 to SOF15 but for
  // DHT C4, JPG C8 and DAC CC), which holds the height and then the width.
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    const u8 marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker, so less than 2 is malformed, and a
    // segment at 2 with length 16 puts the next one at 20.
    const size_t length = big_endian(b.data() + at + 2, 2);
    if (length < 2) return std::nullopt;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      // Marker, length and sample precision take 5 bytes, then height and width 2 each.
      if (at + 9 > b.size()) return std::nullopt;
      return std::array<u32, 2>{big_endian(b.data() + at + 7, 2), big_endian(b.data() + at + 5, 2)};
    }
    at += 2 + length;
  }
  return std::nullopt;
}

bool thumbnail_size_fits(std::span<const u8> bytes) {
  const std::optional<std::array<u32, 2>> size = image_header_size(bytes);
  return !size || ((*size)[0] <= THUMBNAIL_SIDE_MAX && (*size)[1] <= THUMBNAIL_SIDE_MAX);
}

Thumbnail_Preview_Result thumbnail_preview_read_from_file(qio::Context* fs, std::string_view path) {
  qio::Mount* m = nullptr;
  std::string_view rest;
  if (!qio::resolve(fs, path, &m, &rest)) return {{}, Reader_Error::Invalid_Path};
  qio::Stream* s = qio::stream_open_file_on(fs, m, rest, {qio::Stream_Flag::READ});
  if (!s) return {{}, Reader_Error::Invalid_Path};
  Thumbnail_Preview_Result r = read_preview(s);
  qio::stream_close(s);
  return r;
}

void thumbnail_preview_destroy(Thumbnail_Preview* preview) {
  if (!preview->jpeg.empty()) preview->allocator.free(preview->jpeg.data(), preview->jpeg.size());
  *preview = {};
}

void thumbnail_preview_job(void* data, int) {
  auto* target = static_cast<Thumbnail_Preview_Target*>(data);
  const Thumbnail_Preview_Result r = thumbnail_preview_read_from_file(target->fs, target->path);
  // Slot and flag change under one lock, so a waiter that holds it and sees the flag cleared also
  // sees the finished preview.
  target->lock->lock();
  *target->preview = r.preview;
  target->pending->exchange(false);
  target->cond->signal();
  target->lock->unlock();
}

}  // namespace serialize
