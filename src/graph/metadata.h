#pragma once
// Metadata entries: the keyed values a node type stores next to its
// parameters in project files (curve keys, its own settings), and the handler
// through which it adds them when a snapshot is written and finds them again
// when one is read. The handler's procedure table belongs to the snapshot
// code; the graph only carries it.
//
// Entries hold views: texts and byte slices point into the snapshot being
// read, or into memory the writer of the entry keeps alive until the snapshot
// is written (the per-frame temporary allocator serves for computed texts).
#include <array>
#include <cstring>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "curve/curve.h"
#include "graph/type_info.h"

namespace graph {

// The alternatives in stored tag order: index 0 is no value, 1 to 4 one to
// four booleans, 5 to 8 one to four i64, 9 to 12 one to four f64, 13 a text,
// 14 bytes. `index()` is the tag.
using Metadata_Entry_Value =
    std::variant<std::monostate, bool, std::array<bool, 2>, std::array<bool, 3>, std::array<bool, 4>, i64,
                 std::array<i64, 2>, std::array<i64, 3>, std::array<i64, 4>, f64, std::array<f64, 2>,
                 std::array<f64, 3>, std::array<f64, 4>, std::string_view, std::span<const u8>>;

struct Metadata_Entry {
  std::string_view key;
  Metadata_Entry_Value value;
};

struct Metadata_Handler;

struct Metadata_Vtable {
  const char* name;
  // New keys from a stored key list (allocated with `allocator`; the caller
  // owns them); empty when the value is no key list or names bytes outside
  // the snapshot.
  std::vector<curve::Key*> (*read_keys)(Metadata_Handler* handler, const Metadata_Entry_Value& value,
                                        Allocator allocator);
  // Stores the keys and answers the value that refers to them.
  Metadata_Entry_Value (*write_keys)(Metadata_Handler* handler, std::span<curve::Key* const> keys);
};

struct Metadata_Handler {
  const Metadata_Vtable* vtable = nullptr;
  std::vector<Metadata_Entry> entries;
  void* user_data = nullptr;
};

inline void add_metadata_entry(Metadata_Handler* handler, std::string_view key, Metadata_Entry_Value value) {
  handler->entries.push_back({key, value});
}
inline void add_metadata_entry_for_slice(Metadata_Handler* handler, std::string_view key,
                                         std::span<const u8> bytes) {
  handler->entries.push_back({key, Metadata_Entry_Value(bytes)});
}

// The first entry of that key, in stored order; nullptr when there is none.
inline const Metadata_Entry* find_metadata_entry(const Metadata_Handler* handler, std::string_view key) {
  for (const Metadata_Entry& e : handler->entries)
    if (e.key == key) return &e;
  return nullptr;
}

// Whether the key's tangent modes and handle type are enumerators.
inline bool key_enums_valid(const curve::Key& k) {
  return uint32_t(k.tangents[0].mode) <= uint32_t(curve::Tangent_Mode::Constant) &&
         uint32_t(k.tangents[1].mode) <= uint32_t(curve::Tangent_Mode::Constant) &&
         uint32_t(k.handle_type) <= uint32_t(curve::Tangent_Handle_Type::Auto_Vectored);
}

// One new key per whole 72-byte record of `bytes` (the layout of
// `curve::Key`), in order; a trailing partial record is ignored, and so is a
// record whose modes are no enumerators. Keys the allocator refuses are left
// out.
inline std::vector<curve::Key*> serialize_slice_to_keys(std::span<const u8> bytes,
                                                        Allocator allocator = heap_allocator()) {
  std::vector<curve::Key*> keys;
  const size_t count = bytes.size() / sizeof(curve::Key);
  keys.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    curve::Key record;
    std::memcpy(static_cast<void*>(&record), bytes.data() + i * sizeof(curve::Key), sizeof(curve::Key));
    if (!key_enums_valid(record)) continue;
    curve::Key* k = curve::new_key(allocator);
    if (!k) break;
    std::memcpy(static_cast<void*>(k), &record, sizeof(curve::Key));
    keys.push_back(k);
  }
  return keys;
}

}  // namespace graph
