#pragma once
// The tagged value stream: a compact, self-describing little-endian byte
// stream of scalars, small vectors, byte strings, texts (with back-references
// to earlier equal texts) and nested objects and arrays. Node types write and
// read their own data with it; project files and gradients carry it.
//
// The writer appends to a byte array it grows with its allocator; once a
// growth fails the writer stays failed (nothing more is appended) and says
// so, so that a producer never keeps a truncated stream as if whole. The
// reader walks a byte slice it does not own and copies nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "qts/runtime.h"

namespace qse {

enum class Value_Tag : uint8_t {
  Error = 0,
  Bool = 1,
  Bool2 = 2,
  Bool3 = 3,
  Bool4 = 4,
  Int = 5,
  Int2 = 6,
  Int3 = 7,
  Int4 = 8,
  Float = 9,
  Float2 = 10,
  Float3 = 11,
  Float4 = 12,
  Bytes = 13,
  String = 14,
  String_Ref = 15,
  Array = 16,
  Object = 17,
  End = 18,
};

struct Error {};
struct End {};
// `level` is the reader's nesting level just inside the opened object/array.
struct Object {
  int level = 0;
};
struct Array {
  int level = 0;
};

// One value in memory. std::monostate is the empty value (an unknown tag).
// Byte slices and strings are views into the data that was read.
using Value = std::variant<std::monostate, Error, bool, std::array<bool, 2>, std::array<bool, 3>,
                           std::array<bool, 4>, int64_t, std::array<int64_t, 2>, std::array<int64_t, 3>,
                           std::array<int64_t, 4>, double, std::array<double, 2>, std::array<double, 3>,
                           std::array<double, 4>, std::span<const uint8_t>, std::string_view, Object, Array,
                           End>;

// ---------------------------------------------------------------- writer

// Strings already written, by the position of their u32 length field: an
// open-addressing table whose keys are read back from the stream itself.
struct String_Table {
  uint32_t* slots = nullptr;  // 0 marks an empty slot (no length field sits at 0)
  uint32_t capacity = 0;      // a power of two, or 0
  uint32_t count = 0;
};

struct Writer {
  Allocator allocator;
  String_Table strings;
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  bool failed = false;  // a growth failed; nothing is appended any more
};

Writer make_writer(Allocator allocator = heap_allocator());
// Frees the writer's byte array and string table.
void destroy_writer(Writer& w);
std::span<const uint8_t> writer_bytes(const Writer& w);

// Each returns false when the writer has failed (now or before): the stream
// is then incomplete and must not be kept.
bool write_value(Writer& w, const Value& v);
bool write_raw_bytes(Writer& w, std::span<const uint8_t> bytes);
bool write_tag_and_string(Writer& w, std::string_view s);
// The structural tags, one byte each.
bool write_object_begin(Writer& w);
bool write_array_begin(Writer& w);
bool write_end(Writer& w);

// ---------------------------------------------------------------- reader

struct Reader;
// Called before every advance, with the offset the reader is about to reach
// while `offset` still holds the old position.
using Read_Hook = void (*)(Reader& r, int64_t offset);

struct Reader {
  Read_Hook read_hook = nullptr;  // empty: no hook
  void* udata = nullptr;
  std::span<const uint8_t> data;
  int64_t offset = 0;
  int level = 0;
  int64_t prev_key_offset = 0;
};

Reader make_reader(std::span<const uint8_t> data, Read_Hook hook = nullptr, void* udata = nullptr);

struct Read_Result {
  Value value;
  bool ok = false;
};

Value read_value(Reader& r);
Read_Result read_bytes(Reader& r, bool as_string);
// The next member key of the object whose inside is at `level`, after
// skipping what was left unread of the previous member; not ok at the end.
Read_Result skip_to_end(Reader& r, int level);
// The next element of the array whose inside is at `level`; not ok at the end.
Read_Result next_element(Reader& r, int level);
// Reads one value; a string comes back as an owned copy, anything else as
// nothing.
std::optional<std::string> read_and_clone_string(Reader& r);

inline bool is_error(const Value& v) { return std::holds_alternative<Error>(v); }
inline bool is_end(const Value& v) { return std::holds_alternative<End>(v); }

}  // namespace qse
