#pragma once
// A set of enumerators stored as bits of an unsigned integer: enumerator N is
// bit N. Used for every flag set of the program (mount flags, stream flags...).
#include <cstdint>
#include <initializer_list>
#include <type_traits>

template <typename E, typename Storage = uint32_t>
struct Bit_Set {
  static_assert(std::is_enum_v<E>);
  Storage bits = 0;

  constexpr Bit_Set() = default;
  constexpr Bit_Set(std::initializer_list<E> list) {
    for (E e : list) bits |= mask(e);
  }
  static constexpr Bit_Set from_bits(Storage b) {
    Bit_Set s;
    s.bits = b;
    return s;
  }
  static constexpr Storage mask(E e) { return Storage(Storage(1) << static_cast<unsigned>(e)); }

  constexpr bool has(E e) const { return (bits & mask(e)) != 0; }
  constexpr bool empty() const { return bits == 0; }
  constexpr void add(E e) { bits |= mask(e); }
  constexpr void remove(E e) { bits &= Storage(~mask(e)); }
  constexpr Bit_Set operator|(Bit_Set o) const { return from_bits(Storage(bits | o.bits)); }
  constexpr Bit_Set operator&(Bit_Set o) const { return from_bits(Storage(bits & o.bits)); }
  constexpr Bit_Set operator|(E e) const { return from_bits(Storage(bits | mask(e))); }
  constexpr bool operator==(const Bit_Set&) const = default;
};
