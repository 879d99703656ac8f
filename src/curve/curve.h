#pragma once
// Key curves: arrays of keys (a value at a position, with two tangent
// handles) kept sorted by position. The one curve representation of the
// program: automation lanes over seconds, curve parameters over 0..1, and the
// curve editors all read and edit these arrays.
//
// The package has no state and takes no locks; callers own their arrays.
// Evaluation allocates nothing.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qts/runtime.h"

namespace curve {

using f64 = double;
using u32 = uint32_t;
using u8 = uint8_t;

enum class Tangent_Mode : u32 { Bezier = 0, Smooth = 1, Linear = 2, Constant = 3 };
enum class Tangent_Handle_Type : u32 { Aligned = 0, Free = 1, Auto_Clamped = 2, Auto_Vectored = 3 };
// What the curve does beyond its last key.
enum class Key_Loop_Mode : u8 { None = 0, Loop = 1, Ping_Pong = 2 };

// A handle's offset from its key along the position and the value axes.
struct Tangent {
  Tangent_Mode mode = Tangent_Mode::Bezier;
  f64 delta_time = 0;
  f64 delta_value = 0;
};

// Stored in project files byte for byte (72 bytes, padding zeroed when a key
// is allocated here).
struct Key {
  Tangent tangents[2];  // 0: in (towards earlier positions), 1: out
  Tangent_Handle_Type handle_type = Tangent_Handle_Type::Auto_Clamped;
  f64 value = 0;
  f64 position = 0;
};
static_assert(sizeof(Key) == 72 && alignof(Key) == 8);
static_assert(offsetof(Key, tangents) == 0 && offsetof(Key, handle_type) == 48 && offsetof(Key, value) == 56 &&
              offsetof(Key, position) == 64);
static_assert(sizeof(Tangent) == 24 && offsetof(Tangent, delta_time) == 8 && offsetof(Tangent, delta_value) == 16);

// Owns its keys; sorted by position (keys may share one).
using Key_Array = std::vector<Key*>;

// The curve's value at t. The array must not be empty. A key within
// `tolerance` after t' gives its own value.
f64 evaluate_keys_array(std::span<Key* const> keys, Key_Loop_Mode loop_mode, f64 t, f64 tolerance);
// The value between keys i and i + 1 at the fraction u; i must be below
// keys.size() - 1.
f64 get_interpolated_key_value(std::span<Key* const> keys, size_t i, f64 u);
// The value of one Bezier segment from a to b at the fraction u.
f64 bezier_segment_value(const Key& a, const Key& b, f64 u);

// Recomputes the handles of every Auto_Clamped and Auto_Vectored key.
void calculate_auto_tangents(std::span<Key* const> keys);

// Inserts a key (automatic handles; constant: both modes Constant, else the
// modes of the key before it, crosswise) and returns it.
Key* add_key_to_array(Key_Array& keys, bool constant, f64 position, f64 value,
                      Allocator allocator = heap_allocator());
// Takes `key` out of the array, keeping the others' order; a key that is not
// there is fatal.
void remove_key_from_array(Key_Array& keys, Key* key, bool free_key, Allocator allocator = heap_allocator());
// Frees every key; the array keeps its storage.
void clear_keys_array(Key_Array& keys, Allocator allocator = heap_allocator());
// Frees every key and the array's storage.
void delete_keys_array(Key_Array& keys, Allocator allocator = heap_allocator());

// A zeroed key from `allocator` (nullptr when it refuses) and its release.
Key* new_key(Allocator allocator = heap_allocator());
void free_key(Key* key, Allocator allocator = heap_allocator());

// The keys' records, 72 bytes each, in array order.
std::vector<unsigned char> serialize_keys_to_slice(std::span<Key* const> keys);

}  // namespace curve
