/*
 * Supplies the matched pairs of comparison and hash functions that a string-keyed table stores and
 * calls through pointers. Within a pair, keys that compare equal also hash equal, so a lookup
 * starts at the slot where the insert started.
 */
#include "qri/fixed_map.h"

#include "qts/hash.h"

namespace qri {

namespace {

bool equal_exact(std::string_view a, std::string_view b) { return a == b; }
uint32_t hash_exact(std::string_view key) { return qts::fnv32a(key); }

// The role prefix ("u_", "b_") is the same on every key of such a table.
std::string_view after_prefix(std::string_view s) { return s.size() > 2 ? s.substr(2) : std::string_view{}; }
bool equal_prefix_skipping(std::string_view a, std::string_view b) {
  // "u_color" and "b_color" are equal here and share a hash. Keys of one length up to two
  // characters are all equal, since nothing is left after the prefix.
  return a.size() == b.size() && after_prefix(a) == after_prefix(b);
}
uint32_t hash_prefix_skipping(std::string_view key) { return qts::fnv32a(after_prefix(key)); }

uint32_t hash_wide(std::string_view key) {
  const uint64_t h = qts::fnv64a(key);
  uint32_t low = static_cast<uint32_t>(h);
  // The shift drops bit 63, so a hash with only that bit set, whose low half is 0, becomes 1.
  if ((h << 1) == 0) low |= 1u;
  return low;
}

}  // namespace

Key_Procedures exact_key_procedures() { return {equal_exact, hash_exact}; }
Key_Procedures prefix_skipping_key_procedures() { return {equal_prefix_skipping, hash_prefix_skipping}; }
Key_Procedures wide_key_procedures() { return {equal_exact, hash_wide}; }

}  // namespace qri
