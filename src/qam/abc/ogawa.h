#pragma once
// The Ogawa container of Alembic archives: a little-endian file made of a
// 16-byte header, groups (lists of 64-bit references) and data blocks (a
// 64-bit byte count and the bytes). Reading resolves references inside one
// buffer holding the whole file, without copying; writing goes through a
// small positioned-write channel so that group slots and block sizes can be
// patched after the fact.
#include <cstdint>
#include <source_location>
#include <span>
#include <string_view>
#include <vector>

namespace qio {
struct Stream;
}

namespace alembic {

enum class Error : uintptr_t {
  None = 0,
  Invalid_File = 1,
  Unsupported_Format = 2,
  Invalid_Version = 3,
  Corrupted_Data = 4,
  Invalid_Metadata = 5,
};

std::string_view error_name(Error e);

// Prints "file:line:column Corrupted_Data" on standard error for the check
// that failed and returns Corrupted_Data.
Error corrupted(std::source_location loc = std::source_location::current());

// Bit 63 of a reference marks a data block; the low 63 bits are the offset.
// Offset 0 is the empty group or the empty data block.
inline constexpr uint64_t DATA_FLAG = uint64_t(1) << 63;
inline constexpr uint64_t EMPTY_DATA = DATA_FLAG;
inline constexpr uint64_t EMPTY_GROUP = 0;

inline constexpr size_t HEADER_SIZE = 16;
inline constexpr size_t FROZEN_BYTE_OFFSET = 5;

// The children of a group: a view of its references inside the file buffer.
// References are read with read_reference, as the view may be unaligned.
struct Group {
  std::span<const uint8_t> children;  // 8 bytes per child

  uint64_t count() const { return children.size() / 8; }
  uint64_t reference(uint64_t index) const;
  bool is_data(uint64_t index) const { return (reference(index) & DATA_FLAG) != 0; }
};

struct Group_Result {
  Group group;
  Error error = Error::None;
};

struct Data_Result {
  std::span<const uint8_t> data;
  Error error = Error::None;
};

// Resolves a group reference (data flag clear). An empty group for offset 0.
Group_Result get_group_from_offset(std::span<const uint8_t> buffer, uint64_t offset);

// Resolves child `index` of a group as a data block; the data flag is masked
// off. An index at or past the group's count is Corrupted_Data.
Data_Result get_data_from_offset(std::span<const uint8_t> buffer, const Group& group, uint64_t index);

// Header checks of a whole file followed by its root group.
Group_Result open_ogawa_root(std::span<const uint8_t> buffer);

// Reads a little-endian integer at any alignment.
uint64_t read_u64(const uint8_t* p);
uint32_t read_u32(const uint8_t* p);

// ---------------------------------------------------------------- writing

// The writer's output channel. `write` writes bytes at a position, `seek`
// writes that many zero bytes at a position; both may only overwrite earlier
// bytes or append at the end. `fail` puts the output in its failed state so
// that whoever owns it discards the file.
struct Writer_Stream {
  bool (*write)(Writer_Stream* channel, const void* bytes, uint64_t count, int64_t position) = nullptr;
  bool (*seek)(Writer_Stream* channel, uint64_t count, int64_t position) = nullptr;
  qio::Stream* stream = nullptr;
  void (*fail)(Writer_Stream* channel) = nullptr;
};

// A channel writing into memory. `good` turns false when the channel is
// failed, after which every write fails.
struct Memory_Sink : Writer_Stream {
  std::vector<uint8_t> bytes;
  bool good = true;
};

void memory_sink_init(Memory_Sink& sink);

// A channel over a stream opened for writing. Positions count from the start
// of the stream's file.
void writer_stream_init(Writer_Stream& channel, qio::Stream* stream);
bool writer_stream_write(Writer_Stream* channel, const void* bytes, uint64_t count, int64_t position);
bool writer_stream_seek(Writer_Stream* channel, uint64_t count, int64_t position);

inline constexpr size_t WRITER_SCRATCH_CAPACITY = 16384;

// One archive being written. Only one data block is open at a time.
struct Writer {
  Writer_Stream* stream = nullptr;
  std::vector<uint8_t> buffer;  // scratch for object headers
  int64_t position = 0;         // the next write goes here
  int64_t root = 0;             // position of the root group
  int64_t placeholder = 0;      // size field of the open data block, 0 when none
  int64_t data_start = 0;       // first byte of the open data block
};

// A position or reference with the outcome of the write that produced it.
struct Write_Result {
  uint64_t value = 0;
  bool ok = false;
};

// Sets up the writer on a channel and writes the header at position 0.
bool writer_init_internal(Writer& w, Writer_Stream* stream);

// Places a group of `count` zeroed slots; returns its position (0, with
// nothing written, for a count of 0: the empty group).
Write_Result write_u64_aligned(Writer& w, uint64_t count);

// Opens a data block: an 8-byte size field patched when it is closed.
bool write_placeholder_aligned(Writer& w);

// Closes the open block and returns its reference (data flag set);
// EMPTY_DATA, with the size field given back, when nothing was written in it.
Write_Result patch_placeholder(Writer& w);

// A complete 4-byte data block holding `value`; returns its reference.
Write_Result write_aligned(Writer& w, int32_t value);

// Writes raw bytes at the writer's position and advances it.
bool writer_write(Writer& w, const void* bytes, uint64_t count);

// Writes the reference of child `index` of the group placed at `group`.
bool patch_slot(Writer& w, uint64_t group, uint64_t index, uint64_t reference);

// Ends the archive. Only a complete archive gets its frozen byte set; an
// incomplete one puts the channel in its failed state so that its file is
// discarded. Returns true only for a complete archive whose frozen byte was
// written.
bool writer_destroy(Writer& w, bool complete);

}  // namespace alembic
