/*
 * Reads and writes the Ogawa container. Reading starts at open_ogawa_root and follows offsets
 * through get_group_from_offset and get_data_from_offset, which check each range against the
 * buffer and return views into it, so the buffer must outlive the results. Writing starts with
 * writer_init_internal and ends with writer_destroy; in between, w.position is the append point
 * shared by the writing functions, and groups and data blocks start at multiples of 8. Sizes and
 * references known only later are patched at earlier positions, which leaves the append point
 * alone.
 */
#include "qam/abc/ogawa.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "qts/runtime.h"

namespace alembic {

std::string_view error_name(Error e) {
  switch (e) {
    case Error::None: return "None";
    case Error::Invalid_File: return "Invalid_File";
    case Error::Unsupported_Format: return "Unsupported_Format";
    case Error::Invalid_Version: return "Invalid_Version";
    case Error::Corrupted_Data: return "Corrupted_Data";
    case Error::Invalid_Metadata: return "Invalid_Metadata";
  }
  return "Unknown";
}

// The default argument is evaluated where the call stands, so the printed position is that of the
// check that failed, not of this function.
Error corrupted(std::source_location loc) {
  std::string_view file = source_path_from_root(loc.file_name());
  std::fprintf(stderr, "%.*s:%u:%u Corrupted_Data\n", int(file.size()), file.data(), unsigned(loc.line()),
               unsigned(loc.column()));
  return Error::Corrupted_Data;
}

uint64_t read_u64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Each byte is widened to unsigned before its shift; as a plain int, a high byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t read_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Does no range check: index must be below count().
uint64_t Group::reference(uint64_t index) const { return read_u64(children.data() + index * 8); }

// ---------------------------------------------------------------- reading

Group_Result get_group_from_offset(std::span<const uint8_t> buffer, uint64_t offset) {
  const uint64_t size = buffer.size();
  if (offset == 0) return {};
  // Testing offset > size first keeps size - offset from wrapping. The 8 bytes asked for are the
  // count field.
  if (offset > size || size - offset < 8) return {{}, corrupted()};
  const uint64_t count = read_u64(buffer.data() + offset);
  // Compared as "count fits in what is left", so a count whose byte size
  // overflows 64 bits is refused rather than wrapped.
  if (count > (size - offset - 8) / 8) return {{}, corrupted()};
  return {Group{buffer.subspan(offset + 8, count * 8)}, Error::None};
}

Data_Result get_data_from_offset(std::span<const uint8_t> buffer, const Group& group, uint64_t index) {
  if (index >= group.count()) return {{}, corrupted()};
  // The flag has to go before the value is used as an offset; with bit 63 set, each reference to a
  // data block would fail the range check below.
  const uint64_t offset = group.reference(index) & ~DATA_FLAG;
  const uint64_t size = buffer.size();
  if (offset == 0) return {};
  if (offset > size || size - offset < 8) return {{}, corrupted()};
  const uint64_t length = read_u64(buffer.data() + offset);
  if (length > size - offset - 8) return {{}, corrupted()};
  return {buffer.subspan(offset + 8, length), Error::None};
}

Group_Result open_ogawa_root(std::span<const uint8_t> buffer) {
  // A file of just the 16 header bytes is refused too, as nothing could follow for the root to
  // point at.
  if (buffer.size() <= HEADER_SIZE) return {{}, Error::Invalid_File};
  if (std::memcmp(buffer.data(), "Ogawa", 5) != 0) return {{}, Error::Unsupported_Format};
  // Bytes 5 to 7 (frozen byte, container version) are not examined: an
  // unfinished file reads like a finished one.
  const uint64_t root = read_u64(buffer.data() + 8);
  if (root > buffer.size()) return {{}, corrupted()};
  return get_group_from_offset(buffer, root);
}

// ---------------------------------------------------------------- memory sink

namespace {

// Null bytes stand for zeros, which is how memory_seek shares this code. A position equal to the
// current size appends, and a larger one is refused, so no gap can form. A write that straddles
// the end overwrites what exists and grows the vector for the rest.
bool memory_write(Writer_Stream* channel, const void* bytes, uint64_t count, int64_t position) {
  auto* sink = static_cast<Memory_Sink*>(channel);
  if (count == 0) return true;
  if (!sink->good) return false;
  if (position < 0 || uint64_t(position) > sink->bytes.size()) return false;
  const uint64_t end = uint64_t(position) + count;
  if (end > sink->bytes.size()) sink->bytes.resize(end);
  if (bytes)
    std::memcpy(sink->bytes.data() + position, bytes, count);
  else
    std::memset(sink->bytes.data() + position, 0, count);
  return true;
}

bool memory_seek(Writer_Stream* channel, uint64_t count, int64_t position) {
  return memory_write(channel, nullptr, count, position);
}

void memory_fail(Writer_Stream* channel) { static_cast<Memory_Sink*>(channel)->good = false; }

}  // namespace

void memory_sink_init(Memory_Sink& sink) {
  // Assigns only the Writer_Stream base; the members of Memory_Sink itself are reset below, so a
  // used sink can be set up again.
  static_cast<Writer_Stream&>(sink) = {memory_write, memory_seek, nullptr, memory_fail};
  sink.bytes.clear();
  sink.good = true;
}

// ---------------------------------------------------------------- writing

namespace {

// At position 21 the remainder is 5, so 3 zero bytes are written and the position becomes 24. It
// moves only once the write has succeeded.
bool pad(Writer& w) {
  const int64_t rest = w.position % 8;
  if (rest == 0) return true;
  if (!w.stream->seek(w.stream, uint64_t(8 - rest), w.position)) return false;
  w.position += 8 - rest;
  return true;
}

// Leaves w.position alone, so it serves for patching as well; callers that append must add the 8
// themselves.
bool write_u64_at(Writer& w, uint64_t value, int64_t position) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
  return w.stream->write(w.stream, bytes, 8, position);
}

}  // namespace

bool writer_write(Writer& w, const void* bytes, uint64_t count) {
  if (!w.stream->write(w.stream, bytes, count, w.position)) return false;
  w.position += int64_t(count);
  return true;
}

bool writer_init_internal(Writer& w, Writer_Stream* stream) {
  w = Writer{};
  if (!stream) return false;
  w.stream = stream;
  w.buffer.reserve(WRITER_SCRATCH_CAPACITY);
  // Byte 5 stays 0 until writer_destroy sets it. Bytes 8 to 15 start as zero, which
  // open_ogawa_root reads as an empty root group until a reference is written there.
  static const uint8_t header[HEADER_SIZE] = {'O', 'g', 'a', 'w', 'a', 0x00, 0x00, 0x01};
  return writer_write(w, header, sizeof(header));
}

// At position 16 a count of 3 puts the count at 16 and the slots at 24 to 47, returns 16 and
// leaves the position at 48. A slot that is never patched stays 0 and so reads as an empty group.
Write_Result write_u64_aligned(Writer& w, uint64_t count) {
  if (count < 1) return {0, true};
  if (!pad(w)) return {uint64_t(w.position), false};
  const uint64_t group = uint64_t(w.position);
  if (!write_u64_at(w, count, w.position)) return {group, false};
  w.position += 8;
  if (!w.stream->seek(w.stream, count * 8, w.position)) return {group, false};
  w.position += int64_t(count * 8);
  return {group, true};
}

bool write_placeholder_aligned(Writer& w) {
  if (!pad(w)) return false;
  // The zero size is written now because the channel accepts no gaps: the block's bytes could not
  // be placed after a field that does not exist yet.
  if (!write_u64_at(w, 0, w.position)) return false;
  w.placeholder = w.position;
  w.position += 8;
  w.data_start = w.position;
  return true;
}

// With the size field at 48, data from 56 and the position at 61, this writes 5 at 48 and returns
// 48 with the data flag set. The size is taken from w.position, so whatever was appended since the
// block was opened counts as its content, padding included.
Write_Result patch_placeholder(Writer& w) {
  Write_Result r{EMPTY_DATA, true};
  if (w.position == w.data_start) {
    // Nothing was written: the size field is given back to the next write.
    w.position = w.placeholder;
  } else if (write_u64_at(w, uint64_t(w.position - w.data_start), w.placeholder)) {
    r.value = uint64_t(w.placeholder) | DATA_FLAG;
  } else {
    r = {uint64_t(w.placeholder), false};
  }
  w.placeholder = 0;
  w.data_start = 0;
  return r;
}

// Ends 4 bytes past a multiple of 8, which the next aligned write pads out. It leaves the
// open-block fields alone, so calling it inside an open block would add its bytes to that block.
Write_Result write_aligned(Writer& w, int32_t value) {
  if (!pad(w)) return {uint64_t(w.position), false};
  const uint64_t block = uint64_t(w.position);
  if (!write_u64_at(w, 4, w.position)) return {block, false};
  w.position += 8;
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(uint32_t(value) >> 8), uint8_t(uint32_t(value) >> 16),
                            uint8_t(uint32_t(value) >> 24)};
  if (!writer_write(w, bytes, 4)) return {block, false};
  return {block | DATA_FLAG, true};
}

// The 8 skips the group's count field: for a group at 16, index 2 lands at 16 + 8 + 16 = 40. The
// index is not checked against the count.
bool patch_slot(Writer& w, uint64_t group, uint64_t index, uint64_t reference) {
  return write_u64_at(w, reference, int64_t(group + 8 + 8 * index));
}

bool writer_destroy(Writer& w, bool complete) {
  bool ok = true;
  if (w.stream) {
    if (complete) {
      const uint8_t frozen = 0xFF;
      // Has to be the last write, after the slots and sizes have been patched, because it marks
      // the archive as finished.
      ok = w.stream->write(w.stream, &frozen, 1, FROZEN_BYTE_OFFSET);
    }
    if ((!complete || !ok) && w.stream->fail) w.stream->fail(w.stream);
  }
  // Swapping with an empty vector releases the scratch memory, which clear() would keep reserved.
  std::vector<uint8_t>().swap(w.buffer);
  w.stream = nullptr;
  return ok && complete;
}

}  // namespace alembic
