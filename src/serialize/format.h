#pragma once
// The snapshot format: one binary layout for project files, the recovery
// file, undo entries and clipboard copies of nodes. A header, sections of
// fixed-size records (record 0 of each is all zeros, so index 0 means
// "none"), a blob of variable-length content and a closing extension record.
// Records point at each other by index and into the blob by absolute offset.
//
// The records below mirror the bytes exactly (little-endian, no implicit
// padding). They are copied in and out of the buffer with memcpy at their
// offsets, never laid over it: offsets inside a file need not be aligned.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace serialize {

static_assert(std::endian::native == std::endian::little, "snapshots are little-endian");

using u8 = uint8_t;
using u32 = uint32_t;
using i32 = int32_t;
using u64 = uint64_t;
using f64 = double;

inline constexpr char MAGIC[8] = {'F', 'l', 'a', 'm', 'e', 'l', 'u', 'x'};
inline constexpr u32 FORMAT_VERSION = 1;
// An older release's version number, read like version 1.
inline constexpr u32 FORMAT_VERSION_LEGACY = 0x00050700;
// Versions since the legacy numbering count up from 1: a number above
// FORMAT_VERSION and below this was written by a newer program. Legacy
// numbers (release numbers, 0x00050700 and the like) lie at or above it.
inline constexpr u32 FORMAT_VERSION_LEGACY_FLOOR = 0x00010000;
inline constexpr bool is_newer_format_version(u32 version) {
  return version > FORMAT_VERSION && version < FORMAT_VERSION_LEGACY_FLOOR;
}
inline constexpr u32 HEADER_SIZE = 128;
// The smallest header that holds every checked field (up to `hash`).
inline constexpr u32 HEADER_SIZE_MIN = 28;
// Reserved zeros at the start of the blob.
inline constexpr u32 BLOB_RESERVED = 16;

struct String {
  u32 offset;
  u32 length;
};
struct Array {
  u32 offset;
  u32 length;
};
struct Section {
  u32 offset;
  u32 count;
};
using Node_Index = u32;
using Parameter_Index = u32;

struct Header {
  char magic[8];
  u32 reserved;
  u32 version;
  u32 total_length;
  u32 header_size;
  u32 hash;
  Section nodes;
  Section automations;
  Section keys;
  Section parameters;
  Section links;
  Section groups;
  Section reserved_records;
  Array metadata;
  Section assets;
  Array thumbnails;
  u32 extension;
  String tags;
  Array notes;
};
static_assert(sizeof(Header) == 128 && offsetof(Header, hash) == 24 && offsetof(Header, nodes) == 28 &&
              offsetof(Header, metadata) == 84 && offsetof(Header, extension) == 108 &&
              offsetof(Header, tags) == 112 && offsetof(Header, notes) == 120);

// The stored tags of a value; the same numbering as the metadata entries.
enum class Value_Tag : u64 {
  None = 0,
  Bool = 1,
  Bool4 = 4,
  Int = 5,
  Int4 = 8,
  Float = 9,
  Float2 = 10,
  Float3 = 11,
  Float4 = 12,
  String = 13,
  Bytes = 14,
};

struct Parameter_Value {
  alignas(8) u8 payload[32];
  u64 tag;
};
static_assert(sizeof(Parameter_Value) == 40 && offsetof(Parameter_Value, tag) == 32);

enum class Parameter_Override : u32 { None = 0, Automation = 1, Pin = 2, Randomization = 3 };

struct Node {
  u32 version;
  u32 _padding;
  u64 id;
  String type;
  Array parameters;
  Array favorites;
  Array bounds_overrides;
  Array metadata;
};
static_assert(sizeof(Node) == 56 && offsetof(Node, id) == 8 && offsetof(Node, type) == 16 &&
              offsetof(Node, metadata) == 48);

struct Parameter {
  u32 version;
  Node_Index node;
  String name;
  Parameter_Value value;
  u32 override_;  // Parameter_Override
  Array metadata;
  u32 _padding;
};
static_assert(sizeof(Parameter) == 72 && offsetof(Parameter, value) == 16 && offsetof(Parameter, override_) == 56 &&
              offsetof(Parameter, metadata) == 60);

struct Metadata_Entry {
  String key;
  Parameter_Value value;
};
static_assert(sizeof(Metadata_Entry) == 48 && offsetof(Metadata_Entry, value) == 8);

struct Bounds_Override {
  Parameter_Index parameter;
  u32 _padding;
  f64 range[2];
};
static_assert(sizeof(Bounds_Override) == 24 && offsetof(Bounds_Override, range) == 8);

struct Automation {
  u32 version;
  Parameter_Index parameter;
  Array lanes[4];
  Array metadata;
};
static_assert(sizeof(Automation) == 48 && offsetof(Automation, lanes) == 8 && offsetof(Automation, metadata) == 40);

struct Tangent {
  u32 mode;
  u32 _padding;
  f64 delta_time;
  f64 delta_value;
};
struct Key {
  u32 version;
  u32 handle_type;
  Tangent tangents[2];
  f64 value;
  f64 time;
};
static_assert(sizeof(Tangent) == 24 && sizeof(Key) == 72 && offsetof(Key, tangents) == 8 &&
              offsetof(Key, value) == 56 && offsetof(Key, time) == 64);

struct Link {
  Node_Index from_node;
  String from_name;
  Node_Index to_node;
  String to_name;
  Array metadata;
};
static_assert(sizeof(Link) == 32 && offsetof(Link, from_name) == 4 && offsetof(Link, to_node) == 12 &&
              offsetof(Link, to_name) == 16 && offsetof(Link, metadata) == 24);

struct Group {
  u32 version;
  String comment;
  i32 color_idx;
  f64 pos[2];
  f64 size[2];
  Array metadata;
};
static_assert(sizeof(Group) == 56 && offsetof(Group, color_idx) == 12 && offsetof(Group, pos) == 16 &&
              offsetof(Group, size) == 32 && offsetof(Group, metadata) == 48);

struct Asset {
  u32 version;
  Node_Index node;
  String name;
  Array data;
};
static_assert(sizeof(Asset) == 24);

struct Extension {
  u32 size;
};
static_assert(sizeof(Extension) == 4);

// The outcome of a snapshot check or read; stored by number.
enum class Reader_Error : int {
  None = 0,
  Invalid_Path = 1,
  Short_Read = 2,
  Invalid_Header = 3,
  Hash_Corruption = 4,
  Old_Format = 5,
  Unknown_Type = 6,
  Invalid_Data = 7,
  // The read would build more than the file's size allows
  // (`build_allowance`): many records sharing one piece of content.
  Over_Budget = 8,
};

// FNV-1a 32 over the bytes: the snapshot checksum.
u32 snapshot_hash(std::span<const u8> bytes);

// Whether [offset, offset + count * size) lies inside `total`, computed
// without overflow.
inline bool span_fits(u64 offset, u64 count, u64 size, u64 total) {
  if (offset > total) return false;
  if (size != 0 && count > (total - offset) / size) return false;
  return true;
}

// Copies a record out of, or into, the bytes at an offset the caller has
// checked.
template <typename T>
T load(const u8* base, u64 offset) {
  T v;
  std::memcpy(static_cast<void*>(&v), base + offset, sizeof(T));
  return v;
}
template <typename T>
void store(u8* base, u64 offset, const T& v) {
  std::memcpy(base + offset, static_cast<const void*>(&v), sizeof(T));
}

}  // namespace serialize
