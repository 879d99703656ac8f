/*
 * Sets up and closes slot pools: one allocation holds the taken bits, another the slots, and the
 * leak check at closing counts the bits still set.
 */
#include "qri/pool.h"

#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace qri {

bool pool_init(Pool& pool, size_t element_size, size_t capacity, std::string_view name, Allocator allocator) {
  pool = Pool{};
  pool.element_size = element_size;
  pool.name = name;
  // Rounds up to whole words, so 100 slots need two.
  const size_t words = (capacity + 63) / 64;
  pool.bits = static_cast<uint64_t*>(allocator.alloc(words * 8, 8));
  if (pool.bits) {
    pool.word_count = words;
    std::memset(pool.bits, 0, words * 8);
    pool.data = static_cast<uint8_t*>(allocator.alloc(element_size * capacity, 16));
  }
  if (!pool.bits || !pool.data) {
    // Also cleans up a half-built pool: the bits are zero by then, so the leak check passes.
    pool_fini(pool, allocator);
    return false;
  }
  pool.data_length = element_size * capacity;
  std::memset(pool.data, 0, pool.data_length);
  return true;
}

size_t pool_taken_count(const Pool& pool) {
  size_t n = 0;
  for (size_t w = 0; w < pool.word_count; ++w) n += static_cast<size_t>(std::popcount(pool.bits[w]));
  return n;
}

void pool_fini(Pool& pool, Allocator allocator) {
  const size_t taken = pool.bits ? pool_taken_count(pool) : 0;
  if (taken != 0) qts::fatal_with_kind("Runtime assertion", fmt::format("leaked {} objects in {} pool", taken, pool.name),
                                       std::source_location::current());
  if (pool.bits) allocator.free(pool.bits, pool.word_count * 8);
  if (pool.data) allocator.free(pool.data, pool.data_length);
  // The name is carried over the reset, so a closed pool can still be identified.
  const std::string_view name = pool.name;
  pool = Pool{};
  pool.name = name;
}

}  // namespace qri
