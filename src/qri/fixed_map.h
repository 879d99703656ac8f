#pragma once
// A fixed-capacity table keyed by strings: N slots (a power of two), linear
// probing from the key's home slot, no removal, iteration in slot order. The
// key procedures are stored in the table, so one table type serves exact
// names, names whose two-letter role prefix is not hashed ("u_", "b_"), and
// the wide 64-bit hash of the stage input and output tables.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qri {

using Key_Equal = bool (*)(std::string_view a, std::string_view b);
using Key_Hash = uint32_t (*)(std::string_view key);

struct Key_Procedures {
  Key_Equal equal = nullptr;
  Key_Hash hash = nullptr;
};

// Equal bytes; 32-bit FNV-1a over every byte.
Key_Procedures exact_key_procedures();
// Equal lengths and equal bytes after the first two; 32-bit FNV-1a over the
// bytes after the first two.
Key_Procedures prefix_skipping_key_procedures();
// Equal bytes; 64-bit FNV-1a cut to its low 32 bits, bit 0 forced on when the
// low 63 bits of the 64-bit hash are all zero.
Key_Procedures wide_key_procedures();

struct No_Value {};

template <typename V, size_t N>
struct Fixed_Map {
  static_assert(N > 0 && (N & (N - 1)) == 0, "the capacity is a power of two");
  static constexpr size_t capacity = N;

  std::array<std::string, N> keys;
  [[no_unique_address]] std::array<V, N> values;
  std::array<uint32_t, (N + 31) / 32> occupied{};
  int64_t count = 0;
  Key_Equal equal = nullptr;
  Key_Hash hash = nullptr;

  void set_key_procedures(Key_Procedures p) {
    equal = p.equal;
    hash = p.hash;
  }
  bool is_occupied(size_t slot) const { return (occupied[slot / 32] >> (slot % 32)) & 1u; }
  bool full() const { return count >= static_cast<int64_t>(N); }

  // The slot holding the key. A free slot does not end the probe: every
  // slot is visited before the key counts as absent.
  std::optional<size_t> find(std::string_view key) const {
    if (count == 0 || hash == nullptr) return std::nullopt;
    const size_t start = hash(key) & (N - 1);
    for (size_t i = 0; i < N; ++i) {
      const size_t slot = (start + i) & (N - 1);
      if (is_occupied(slot) && equal(keys[slot], key)) return slot;
    }
    return std::nullopt;
  }
  V* lookup(std::string_view key) {
    auto slot = find(key);
    return slot ? &values[*slot] : nullptr;
  }
  const V* lookup(std::string_view key) const {
    auto slot = find(key);
    return slot ? &values[*slot] : nullptr;
  }

  // Stores the key in the first free slot from its home slot; a full table
  // stores nothing. Equal keys are not looked for: callers that need unique
  // keys look the key up first.
  std::optional<size_t> insert(std::string key, V value = V{}) {
    if (hash == nullptr) return std::nullopt;
    const size_t start = hash(key) & (N - 1);
    for (size_t i = 0; i < N; ++i) {
      const size_t slot = (start + i) & (N - 1);
      if (is_occupied(slot)) continue;
      keys[slot] = std::move(key);
      values[slot] = std::move(value);
      occupied[slot / 32] |= 1u << (slot % 32);
      ++count;
      return slot;
    }
    return std::nullopt;
  }

  // Empties every slot and forgets the key procedures: the table is as new.
  void clear() {
    for (size_t slot = 0; slot < N; ++slot) {
      keys[slot] = std::string{};
      values[slot] = V{};
    }
    occupied = {};
    count = 0;
    equal = nullptr;
    hash = nullptr;
  }

  // Calls f(slot) for every occupied slot, in slot order.
  template <typename F>
  void for_each_slot(F&& f) const {
    for (size_t slot = 0; slot < N; ++slot)
      if (is_occupied(slot)) f(slot);
  }
};

template <size_t N>
using Fixed_Set = Fixed_Map<No_Value, N>;

}  // namespace qri
