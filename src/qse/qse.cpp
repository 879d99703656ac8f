/*
 * Serialises values into a growing byte array and reads them back from a span. A value is a tag
 * byte followed by its payload; objects and arrays are a begin tag, their contents and an end tag.
 * The writer replaces a repeated string by a reference to the earlier one, found through a hash
 * table of positions, and once it fails it stays failed. The reader moves one offset through the
 * data and counts open containers in its level, which the object and array iterators use to skip
 * whatever the caller left unread.
 */
#include "qse/qse.h"

#include <cstring>

#include "qts/hash.h"

namespace qse {

// ---------------------------------------------------------------- writer

namespace {

// Grows the byte array to hold `extra` more bytes: twice the old capacity
// plus 8, or more when one append is larger. A failed growth fails the writer.
bool reserve(Writer& w, size_t extra) {
  // Failure is sticky: after one failed growth later writes are refused too, so a caller can check
  // the result once at the end.
  if (w.failed) return false;
  if (w.size + extra <= w.capacity) return true;
  size_t cap = w.capacity * 2 + 8;
  // Capacities run 0, 8, 24, 56 under small appends; with size and capacity 8, an append of 100
  // goes straight to 108.
  if (cap < w.size + extra) cap = w.size + extra;
  auto* p = static_cast<uint8_t*>(w.allocator.alloc(cap));
  if (!p) {
    w.failed = true;
    return false;
  }
  if (w.size) std::memcpy(p, w.data, w.size);
  if (w.data) w.allocator.free(w.data, w.capacity);
  w.data = p;
  w.capacity = cap;
  return true;
}

// Does no bounds check: the caller must already have reserved room for n bytes.
void append(Writer& w, const void* bytes, size_t n) {
  std::memcpy(w.data + w.size, bytes, n);
  w.size += n;
}

void append_u32(Writer& w, uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  append(w, b, 4);
}

uint64_t text_hash(std::string_view s) { return qts::fnv64a(s.data(), s.size()); }

// The text of the String whose length field is at `pos`.
std::string_view text_at(const Writer& w, uint32_t pos) {
  uint32_t n;
  std::memcpy(&n, w.data + pos, 4);
  return {reinterpret_cast<const char*>(w.data + pos + 4), n};
}

// The slot holding `s`, or the empty slot where it would go.
uint32_t* find_slot(const Writer& w, std::string_view s) {
  const String_Table& t = w.strings;
  const uint32_t mask = t.capacity - 1;
  // Linear probing. The mask needs a power-of-two capacity, and the loop ends only because
  // remember keeps at least half the slots empty. Zero can mark an empty slot since a length field
  // always follows a tag byte and so is never at position 0.
  for (uint32_t i = uint32_t(text_hash(s)) & mask;; i = (i + 1) & mask) {
    if (t.slots[i] == 0 || text_at(w, t.slots[i]) == s) return &t.slots[i];
  }
}

// Records the String at `pos`. When the table cannot grow the text is simply
// not recorded; later equal texts are then written in full.
void remember(Writer& w, std::string_view s, uint32_t pos) {
  String_Table& t = w.strings;
  // Growth keeps the table at most half full: the first string allocates 64 slots, and the 33rd,
  // with 33 * 2 > 64, moves to 128.
  if ((t.count + 1) * 2 > t.capacity) {
    const uint32_t cap = t.capacity ? t.capacity * 2 : 64;
    auto* slots = static_cast<uint32_t*>(w.allocator.alloc(size_t(cap) * 4));
    if (!slots) return;
    std::memset(slots, 0, size_t(cap) * 4);
    String_Table old = t;
    t.slots = slots;
    t.capacity = cap;
    // The new table is already installed in the writer, so find_slot probes the new slots here.
    // Slots hold offsets rather than pointers, which is why they stay valid when the byte array is
    // reallocated.
    for (uint32_t i = 0; i < old.capacity; ++i)
      if (old.slots[i]) *find_slot(w, text_at(w, old.slots[i])) = old.slots[i];
    if (old.slots) w.allocator.free(old.slots, size_t(old.capacity) * 4);
  }
  *find_slot(w, s) = pos;
  ++t.count;
}

template <typename T, size_t N>
bool write_fixed(Writer& w, Value_Tag tag, const std::array<T, N>& a) {
  // Tag and payload are reserved together, so a failure never leaves half a value in the array.
  // Three doubles take 1 + 24 = 25 bytes.
  if (!reserve(w, 1 + sizeof(T) * N)) return false;
  w.data[w.size++] = uint8_t(tag);
  for (const T& v : a) {
    if constexpr (std::is_same_v<T, bool>) {
      w.data[w.size++] = v ? 1 : 0;
    } else {
      append(w, &v, sizeof v);  // the host is little-endian
    }
  }
  return true;
}

}  // namespace

Writer make_writer(Allocator allocator) {
  Writer w;
  w.allocator = allocator;
  return w;
}

// Frees both blocks with the sizes they were allocated with, then resets the writer but keeps its
// allocator.
void destroy_writer(Writer& w) {
  if (w.data) w.allocator.free(w.data, w.capacity);
  if (w.strings.slots) w.allocator.free(w.strings.slots, size_t(w.strings.capacity) * 4);
  Allocator a = w.allocator;
  w = Writer{};
  w.allocator = a;
}

// A view into the writer's own array: a later write that grows it, or destroy_writer, leaves the
// span dangling.
std::span<const uint8_t> writer_bytes(const Writer& w) { return {w.data, w.size}; }

bool write_raw_bytes(Writer& w, std::span<const uint8_t> bytes) {
  if (!reserve(w, bytes.size())) return false;
  if (!bytes.empty()) append(w, bytes.data(), bytes.size());
  return true;
}

// Nesting is not tracked by the writer, so the caller must pair each object or array begin with
// one write_end.
bool write_object_begin(Writer& w) {
  const uint8_t t = uint8_t(Value_Tag::Object);
  return write_raw_bytes(w, {&t, 1});
}
bool write_array_begin(Writer& w) {
  const uint8_t t = uint8_t(Value_Tag::Array);
  return write_raw_bytes(w, {&t, 1});
}
bool write_end(Writer& w) {
  const uint8_t t = uint8_t(Value_Tag::End);
  return write_raw_bytes(w, {&t, 1});
}

bool write_tag_and_string(Writer& w, std::string_view s) {
  if (w.failed) return false;
  // find_slot needs an allocated table, and a zero count covers the case where none exists yet.
  if (w.strings.count) {
    if (uint32_t pos = *find_slot(w, s)) {
      if (!reserve(w, 5)) return false;
      w.data[w.size++] = uint8_t(Value_Tag::String_Ref);
      append_u32(w, pos);
      return true;
    }
  }
  // The length field has 32 bits, so a longer text fails the writer instead of being cut short.
  if (s.size() > 0xFFFFFFFFu || !reserve(w, 5 + s.size())) {
    w.failed = true;
    return false;
  }
  // Position of the length field, not of the tag, so that the reader can run read_bytes straight
  // on it. Writing "abc" twice into an empty writer puts the tag at 0, the length at 1 and the
  // text at 5 to 7; the second write is a reference at 8 holding 1, for 13 bytes in all.
  const size_t q = w.size + 1;
  w.data[w.size++] = uint8_t(Value_Tag::String);
  append_u32(w, uint32_t(s.size()));
  append(w, s.data(), s.size());
  // References are 32 bits wide, so a string placed beyond that range is written but not
  // remembered.
  if (q <= 0xFFFFFFFFu) remember(w, s, uint32_t(q));
  return true;
}

bool write_value(Writer& w, const Value& v) {
  return std::visit(
      [&w](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          return write_fixed(w, Value_Tag::Bool, std::array<bool, 1>{x});
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return write_fixed(w, Value_Tag::Int, std::array<int64_t, 1>{x});
        } else if constexpr (std::is_same_v<T, double>) {
          return write_fixed(w, Value_Tag::Float, std::array<double, 1>{x});
        } else if constexpr (std::is_same_v<T, std::array<bool, 2>>) {
          return write_fixed(w, Value_Tag::Bool2, x);
        } else if constexpr (std::is_same_v<T, std::array<bool, 3>>) {
          return write_fixed(w, Value_Tag::Bool3, x);
        } else if constexpr (std::is_same_v<T, std::array<bool, 4>>) {
          return write_fixed(w, Value_Tag::Bool4, x);
        } else if constexpr (std::is_same_v<T, std::array<int64_t, 2>>) {
          return write_fixed(w, Value_Tag::Int2, x);
        } else if constexpr (std::is_same_v<T, std::array<int64_t, 3>>) {
          return write_fixed(w, Value_Tag::Int3, x);
        } else if constexpr (std::is_same_v<T, std::array<int64_t, 4>>) {
          return write_fixed(w, Value_Tag::Int4, x);
        } else if constexpr (std::is_same_v<T, std::array<double, 2>>) {
          return write_fixed(w, Value_Tag::Float2, x);
        } else if constexpr (std::is_same_v<T, std::array<double, 3>>) {
          return write_fixed(w, Value_Tag::Float3, x);
        } else if constexpr (std::is_same_v<T, std::array<double, 4>>) {
          return write_fixed(w, Value_Tag::Float4, x);
        } else if constexpr (std::is_same_v<T, std::span<const uint8_t>>) {
          if (x.size() > 0xFFFFFFFFu || !reserve(w, 5 + x.size())) {
            w.failed = true;
            return false;
          }
          w.data[w.size++] = uint8_t(Value_Tag::Bytes);
          append_u32(w, uint32_t(x.size()));
          if (!x.empty()) append(w, x.data(), x.size());
          return true;
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          return write_tag_and_string(w, x);
        } else {
          // Error, Object, Array, End and the empty value write nothing.
          return !w.failed;
        }
      },
      v);
}

// ---------------------------------------------------------------- reader

namespace {

// The one read step: checks the bounds, calls the hook with the new offset
// while `offset` still holds the old one, then advances.
const uint8_t* take(Reader& r, int64_t n) {
  // Comparing n with the bytes that remain, instead of adding it to the offset, cannot overflow.
  // The offset itself is checked because a String_Ref sets it from the data.
  if (r.offset < 0 || n < 0 || r.offset > int64_t(r.data.size()) || n > int64_t(r.data.size()) - r.offset)
    return nullptr;
  if (r.read_hook) r.read_hook(r, r.offset + n);
  const uint8_t* p = r.data.data() + r.offset;
  r.offset += n;
  return p;
}

template <typename T, size_t N>
Value read_fixed(Reader& r) {
  // On a short payload nothing is consumed here; read_value then steps back over the tag as well.
  const uint8_t* p = take(r, int64_t(sizeof(T) * N));
  if (!p) return Error{};
  std::array<T, N> a;
  for (size_t i = 0; i < N; ++i) {
    if constexpr (std::is_same_v<T, bool>) {
      a[i] = p[i] != 0;
    } else {
      // Copied bytewise because a payload follows a one-byte tag and may be unaligned.
      std::memcpy(&a[i], p + i * sizeof(T), sizeof(T));
    }
  }
  if constexpr (N == 1) {
    return a[0];
  } else {
    return a;
  }
}

}  // namespace

Reader make_reader(std::span<const uint8_t> data, Read_Hook hook, void* udata) {
  Reader r;
  r.read_hook = hook;
  r.udata = udata;
  r.data = data;
  return r;
}

// Reads a 32-bit length and that many bytes. The result points into the reader's data without
// copying, so it lives no longer than that data.
Read_Result read_bytes(Reader& r, bool as_string) {
  const int64_t start = r.offset;
  const uint8_t* lp = take(r, 4);
  if (!lp) return {Error{}, false};
  uint32_t n;
  std::memcpy(&n, lp, 4);
  const uint8_t* p = take(r, n);
  if (!p) {
    r.offset = start;  // a failed step leaves the reader where it began
    return {Error{}, false};
  }
  if (as_string) return {std::string_view(reinterpret_cast<const char*>(p), n), true};
  return {std::span<const uint8_t>(p, n), true};
}

// A value whose payload cannot be read leaves the reader where the value
// began, also when a String_Ref's target is what cannot be read: a reader
// left inside earlier data would make a consumer that reads on loop.
Value read_value(Reader& r) {
  const int64_t start = r.offset;
  const uint8_t* tp = take(r, 1);
  if (!tp) return Error{};
  Value v;
  // These numbers are the stored form of Value_Tag, so they must agree with what the writer emits.
  switch (*tp) {
    case 0: v = Error{}; break;
    case 1: v = read_fixed<bool, 1>(r); break;
    case 2: v = read_fixed<bool, 2>(r); break;
    case 3: v = read_fixed<bool, 3>(r); break;
    case 4: v = read_fixed<bool, 4>(r); break;
    case 5: v = read_fixed<int64_t, 1>(r); break;
    case 6: v = read_fixed<int64_t, 2>(r); break;
    case 7: v = read_fixed<int64_t, 3>(r); break;
    case 8: v = read_fixed<int64_t, 4>(r); break;
    case 9: v = read_fixed<double, 1>(r); break;
    case 10: v = read_fixed<double, 2>(r); break;
    case 11: v = read_fixed<double, 3>(r); break;
    case 12: v = read_fixed<double, 4>(r); break;
    case 13: v = read_bytes(r, false).value; break;
    case 14: v = read_bytes(r, true).value; break;
    case 15: {
      const uint8_t* pp = take(r, 4);
      if (!pp) {
        v = Error{};
        break;
      }
      uint32_t pos;
      std::memcpy(&pos, pp, 4);
      // The reference is followed by moving the reader to the target and back. The target is read
      // through take, so the read hook sees those offsets too.
      const int64_t after = r.offset;
      r.offset = pos;
      Read_Result s = read_bytes(r, true);
      r.offset = after;
      if (!s.ok) return (r.offset = start, Error{});
      v = s.value;
      break;
    }
    // Opening a container returns its new level and End lowers the level again: from level 0 an
    // Object is 1, an Array inside it is 2, and the Array's End brings the reader back to 1.
    case 16: return Array{++r.level};
    case 17: return Object{++r.level};
    case 18: --r.level; return End{};
    default: return std::monostate{};  // unknown tags: only the tag is consumed
  }
  // A stored Error, tag 0, was read successfully and stays consumed; any other error means a
  // payload could not be read.
  if (is_error(v) && *tp != 0) r.offset = start;
  return v;
}

// Moves to the next key of the object whose level is given, as returned in its Object value. ok is
// false both at the object's End and on an error, and the returned value tells which. After End do
// not call it again for that object: the level is then lower, and the first loop would read on
// past it.
Read_Result skip_to_end(Reader& r, int level) {
  // Leaves containers the caller opened but did not finish. If only the first element of an array
  // at level 2 was read, this consumes the rest and its End to return to level 1.
  while (r.level != level) {
    if (is_error(read_value(r))) return {Error{}, false};
  }
  if (r.prev_key_offset == r.offset) {
    // The caller left the previous member's value unread: skip it whole.
    Value v = read_value(r);
    std::optional<int> inner;
    if (auto* o = std::get_if<Object>(&v)) inner = o->level;
    if (auto* a = std::get_if<Array>(&v)) inner = a->level;
    if (inner) {
      // Reads until the skipped container has closed: for an Array at level 2 that is level 1,
      // with anything nested inside consumed on the way.
      while (r.level != *inner - 1) {
        if (is_error(read_value(r))) return {Error{}, false};
      }
    } else if (is_error(v)) {
      return {Error{}, false};
    }
  }
  Value key = read_value(r);
  if (is_end(key) || is_error(key)) return {key, false};
  // Remembered so that the next call can tell an unread value, where the offset has not moved,
  // from one already read.
  r.prev_key_offset = r.offset;
  return {key, true};
}

// Needs no check for an unread value, unlike skip_to_end: the element itself is returned, and a
// container left open is finished by the loop on the next call.
Read_Result next_element(Reader& r, int level) {
  while (r.level != level) {
    if (is_error(read_value(r))) return {Error{}, false};
  }
  Value v = read_value(r);
  if (is_end(v) || is_error(v)) return {v, false};
  return {v, true};
}

// The copy outlives the reader's data. A readable value of another type gives nullopt but is still
// consumed.
std::optional<std::string> read_and_clone_string(Reader& r) {
  Value v = read_value(r);
  if (auto* s = std::get_if<std::string_view>(&v)) return std::string(*s);
  return std::nullopt;
}

}  // namespace qse
