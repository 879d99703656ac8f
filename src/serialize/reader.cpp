/*
 * Checks a snapshot's header, then turns its records back into curve keys, metadata entries and
 * node state, while limiting how much a file can make the program build. reader_init_from_bytes
 * has to succeed first: it binds the bytes and fills the allowances that the take functions draw
 * on. Stored strings and arrays are range-checked, and one that does not fit reads as empty.
 * read_node_metadata converts a node's entries, restores its curves, runs the node type's own hook
 * and then applies the general keys. Strings and byte spans are views, so the snapshot's bytes
 * have to outlive them.
 */
#include "serialize/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "curve/curve.h"
#include "graph/bounds.h"
#include "graph/modulator_nodes.h"
#include "graph/node.h"
#include "graph/z_order.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "qse/qse.h"
#include "serialize/read_helpers.h"
#include "serialize/writer.h"

namespace serialize {

// ---------------------------------------------------------------- header check

void reader_reset_allowance(Reader* r) {
  // The file has room for at most this many key records. Lists that overlap or repeat each other
  // therefore cannot yield more keys than that in total.
  r->keys_left = r->data.size() / sizeof(Key);
  r->bytes_left = build_allowance(r->data.size());
  r->over_budget = false;
  // One bit per byte of the file, rounded up: 20 bytes of data get 3 bytes of bits. texts_counted
  // below is laid out the same way.
  r->converted_entries.assign(r->data.size() / 8 + 1, 0);
  r->repeat_bytes_left = TEXT_REPEAT_BYTES;
  r->texts_counted.assign(r->data.size() / 8 + 1, 0);
  r->programs_counted.clear();
}

Reader_Error reader_init_from_bytes(Reader* r, std::span<const u8> bytes) {
  *r = Reader{};
  // The loads below read from fixed offsets, so the minimum size has to be established first. The
  // reader was reset above and gets its data only after the last check, so a refused file leaves
  // it empty.
  if (bytes.size() < HEADER_SIZE_MIN) return Reader_Error::Short_Read;
  if (std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) return Reader_Error::Invalid_Header;
  const u32 total = load<u32>(bytes.data(), offsetof(Header, total_length));
  if (total > bytes.size()) return Reader_Error::Short_Read;
  // A header shorter than its checked fields, or longer than the file, says
  // nothing reliable about the rest.
  const u32 header_size = load<u32>(bytes.data(), offsetof(Header, header_size));
  if (header_size < HEADER_SIZE_MIN || header_size > total) return Reader_Error::Invalid_Header;
  // Bytes after the stated total length are ignored; from here on each offset is measured against
  // the total.
  const std::span<const u8> data = bytes.first(total);
  const u32 hash = load<u32>(data.data(), offsetof(Header, hash));
  // A stored hash of 0 means there is nothing to compare. Otherwise the hash covers the bytes
  // after the header, not the header itself.
  if (hash != 0 && snapshot_hash(data.subspan(header_size)) != hash) return Reader_Error::Hash_Corruption;
  const u32 version = load<u32>(data.data(), offsetof(Header, version));
  if (version != FORMAT_VERSION && version != FORMAT_VERSION_LEGACY) return Reader_Error::Old_Format;
  r->data = data;
  r->header = data.data();
  reader_reset_allowance(r);
  // A shorter header fills only the front of the copy, and the fields beyond it keep their initial
  // values. A longer one is cut to the size known here.
  std::memcpy(r->header_copy, data.data(), std::min<u32>(header_size, HEADER_SIZE));
  return Reader_Error::None;
}

// Needs only the magic and the version field, so it also answers for versions that
// reader_init_from_bytes refuses, and says nothing about whether the rest is intact.
std::optional<u32> stored_format_version(std::span<const u8> bytes) {
  if (bytes.size() < offsetof(Header, version) + sizeof(u32)) return std::nullopt;
  if (std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) return std::nullopt;
  return load<u32>(bytes.data(), offsetof(Header, version));
}

// Read from the copy, because the header in the file may be shorter than Header.
Header reader_header(const Reader* r) { return load<Header>(r->header_copy, 0); }

std::string_view reader_string(const Reader* r, String s) {
  if (!span_fits(s.offset, s.length, 1, r->data.size())) return {};
  return {reinterpret_cast<const char*>(r->data.data()) + s.offset, s.length};
}

std::span<const u8> reader_bytes(const Reader* r, Array a) {
  if (!span_fits(a.offset, a.length, 1, r->data.size())) return {};
  return r->data.subspan(a.offset, a.length);
}

namespace {

// The records of a section or array, empty when they do not fit the file.
template <typename T>
struct Records {
  const u8* base = nullptr;
  u32 offset = 0;
  u32 count = 0;

  // The index is not checked here. Callers loop up to count, which records() sets to 0 when the
  // range does not fit the file.
  T operator[](u32 i) const { return load<T>(base, u64(offset) + u64(i) * sizeof(T)); }
};

template <typename T>
Records<T> records(const Reader* r, u32 offset, u32 count) {
  if (!span_fits(offset, count, sizeof(T), r->data.size())) return {r->data.data(), 0, 0};
  return {r->data.data(), offset, count};
}
template <typename T>
Records<T> records(const Reader* r, Section s) {
  return records<T>(r, s.offset, s.count);
}
template <typename T>
Records<T> records(const Reader* r, Array a) {
  return records<T>(r, a.offset, a.length);
}

}  // namespace

// A refusal is final: with 100 bytes left, a request for 120 fails, and a later one for 10 fails
// too, without a second log line. Comparing before subtracting keeps the unsigned counter from
// wrapping.
bool take_bytes(const Reader* r, u64 count) {
  if (r->over_budget) return false;
  if (count > r->bytes_left) {
    r->over_budget = true;
    qlog::error("serialization: file refused: reading its {} bytes would build more than {} bytes ({} per byte of "
                "the file, plus {} bytes), and {} bytes more of texts that several records share; each node counts "
                "what making it builds with its undo step's and save's records, each copy of a text {} times (the "
                "graph's and the undo step's), and each expression's program once",
                r->data.size(), build_allowance(r->data.size()), BUILD_BYTES_PER_FILE_BYTE, BUILD_BYTES_FIXED,
                TEXT_REPEAT_BYTES, TEXT_COPIES_BUILT);
    return false;
  }
  r->bytes_left -= count;
  return true;
}

bool take_text(const Reader* r, std::string_view text) {
  const u64 built = u64(text.size()) * TEXT_COPIES_BUILT;
  const u8* begin = r->data.data();
  const auto* at = reinterpret_cast<const u8*>(text.data());
  // Empty text, or text that does not lie in the file's bytes, has no place to mark and is charged
  // in full each time.
  if (text.empty() || at < begin || at >= begin + r->data.size()) return take_bytes(r, built);
  const u64 offset = u64(at - begin);
  // The mark belongs to the text's first byte: offset 21 is bit 5 of byte 2.
  u8& counted = r->texts_counted[offset / 8];
  const u8 bit = u8(1u << (offset % 8));
  if (!(counted & bit)) {
    counted |= bit;
    return take_bytes(r, built);
  }
  // The repeat bytes are spent without going through take_bytes, so an earlier refusal has to be
  // tested here as well.
  if (r->over_budget) return false;
  if (built <= r->repeat_bytes_left) {
    r->repeat_bytes_left -= built;
    return true;
  }
  return take_bytes(r, built);
}

bool take_program(const Reader* r, graph::Node* node, int64_t parameter) {
  if (r->over_budget) return false;
  const graph::Held_Program held = graph::hold_parsed_text(node, parameter);
  // insert reports false for a program already counted, so parameters that share one are charged
  // only for the first.
  if (!held.program || !r->programs_counted.insert(held.program).second) return true;
  return take_bytes(r, held.bytes);
}

namespace {

u64 snapshot_bytes(const graph::Registry* registry, std::span<graph::Node* const> nodes, Snapshot_Use use) {
  const std::optional<std::span<u8>> bytes = write_graph_snapshot(registry, {nodes, {}, {}}, use);
  if (!bytes) return 0;
  const u64 n = bytes->size();
  free_snapshot(*bytes, heap_allocator());
  return n;
}

}  // namespace

// Measures the cost on a real node of the type: what it holds and caches, plus what it adds to an
// undo and a project snapshot. The result is kept per type, so the node is built only on the first
// request.
u64 node_read_bytes(graph::Registry* registry, graph::Type_Id type) {
  if (auto known = registry->node_read_bytes.find(type); known != registry->node_read_bytes.end()) return known->second;
  graph::Node* node = graph::new_node(registry, type);
  // A modulator prepares what it keeps on its first evaluation.
  if (node->vtable->modulator_output) node->vtable->modulator_output(node, 0);
  u64 bytes = graph::node_held_bytes(node) + graph::node_cache_bytes(node);
  for (Snapshot_Use use : {Snapshot_Use::Undo, Snapshot_Use::Project}) {
    const u64 with = snapshot_bytes(registry, std::span<graph::Node* const>(&node, 1), use);
    const u64 without = snapshot_bytes(registry, {}, use);
    // Subtracting the empty snapshot removes the fixed part: 900 bytes with the node and 400
    // without adds 500. The comparison matters because a failed write counts as 0, and the
    // unsigned difference would wrap.
    bytes += with > without ? with - without : 0;
  }
  graph::delete_node(node);
  registry->node_read_bytes.emplace(type, bytes);
  return bytes;
}

std::vector<graph::Metadata_Entry> convert_entries(const Reader* r, Array stored) {
  Records<Metadata_Entry> list = records<Metadata_Entry>(r, stored);
  std::vector<graph::Metadata_Entry> out;
  // The whole list is charged before anything is reserved, so a huge count is refused before it
  // costs memory.
  if (!take_bytes(r, u64(list.count) * sizeof(graph::Metadata_Entry))) return out;
  out.reserve(list.count);
  for (u32 i = 0; i < list.count; ++i) {
    const u64 at = u64(list.offset) + u64(i) * sizeof(Metadata_Entry);
    if (at / 8 < r->converted_entries.size()) {
      u8& seen = r->converted_entries[at / 8];
      const u8 bit = u8(1u << (at % 8));
      // Several lists may name the same stored record. The first conversion only marks the
      // record's offset; each further one costs extra, because a small file could otherwise be
      // expanded many times over.
      if (seen & bit) {
        if (!take_bytes(r, ENTRY_REUSE_BYTES)) return {};
      } else {
        seen |= bit;
      }
    }
    graph::Metadata_Entry e = read_parameter_value(r, list[i]);
    bool taken = true;
    if (const auto* text = std::get_if<std::string_view>(&e.value)) taken = take_text(r, *text);
    else if (const auto* bytes = std::get_if<std::span<const u8>>(&e.value)) taken = take_bytes(r, bytes->size());
    // The entries converted so far are dropped as well, so a caller gets the full list or an empty
    // one.
    if (!taken) return {};
    out.push_back(e);
  }
  return out;
}

namespace {

curve::Key* convert_key(const Key& k, Allocator allocator) {
  curve::Key tmp;
  for (int i = 0; i < 2; ++i) {
    tmp.tangents[i].mode = curve::Tangent_Mode(k.tangents[i].mode);
    tmp.tangents[i].delta_time = k.tangents[i].delta_time;
    tmp.tangents[i].delta_value = k.tangents[i].delta_value;
  }
  tmp.handle_type = curve::Tangent_Handle_Type(k.handle_type);
  tmp.value = k.value;
  tmp.position = k.time;
  // The modes come straight from the file as numbers. They are checked on a local key, so a
  // rejected one allocates nothing.
  if (!graph::key_enums_valid(tmp)) {
    qlog::error("serialization: key with tangent mode {} {} or handle type {} skipped", k.tangents[0].mode,
                k.tangents[1].mode, k.handle_type);
    return nullptr;
  }
  curve::Key* out = curve::new_key(allocator);
  if (!out) return nullptr;
  out->tangents[0] = tmp.tangents[0];
  out->tangents[1] = tmp.tangents[1];
  out->handle_type = tmp.handle_type;
  out->value = tmp.value;
  out->position = tmp.position;
  return out;
}

}  // namespace

bool take_keys(const Reader* r, u64 count) {
  // Unlike take_bytes, this does not mark the reader as refused: with 100 keys left, a list of 120
  // is skipped, but a later list of 80 is still read.
  if (count > r->keys_left) {
    qlog::error("serialization: {} keys skipped: the file holds no more key records than it has given", count);
    return false;
  }
  r->keys_left -= count;
  return true;
}

std::vector<curve::Key*> read_keys(const Reader* r, Array a, Allocator allocator) {
  std::vector<curve::Key*> out;
  Records<Key> list = records<Key>(r, a);
  // Charged by stored records, so keys that are then left out for invalid modes count too.
  if (!take_keys(r, list.count)) return out;
  for (u32 i = 0; i < list.count; ++i)
    if (curve::Key* k = convert_key(list[i], allocator)) out.push_back(k);
  return out;
}

bool takes_override(graph::Node* node, int64_t i) {
  const graph::Parameter_Info* p = graph::get_parameter_info(node->info, i);
  return !p->no_overrides && graph::has_normalized_view(p->type()) &&
         graph::get_parameter_override(node, i) == graph::Parameter_Override::None;
}

// ---------------------------------------------------------------- metadata entries

graph::Metadata_Entry read_parameter_value(const Reader* r, const Metadata_Entry& stored) {
  graph::Metadata_Entry e;
  e.key = reader_string(r, stored.key);
  const u8* p = stored.value.payload;
  // Each bool is one payload byte, and any nonzero byte is true. Copying the bytes straight into
  // bools would be undefined for values other than 0 and 1.
  auto bools = [p]<size_t N>(std::integral_constant<size_t, N>) {
    std::array<bool, N> a;
    for (size_t i = 0; i < N; ++i) a[i] = p[i] != 0;
    return a;
  };
  auto words = [p]<typename T, size_t N>(std::type_identity<T>, std::integral_constant<size_t, N>) {
    std::array<T, N> a;
    std::memcpy(a.data(), p, sizeof a);
    return a;
  };
  using std::integral_constant;
  using std::type_identity;
  // Tags 1 to 4 are that many bools, 5 to 8 one to four integers, 9 to 12 one to four reals, then
  // text and bytes. Tag 7 thus reads three integers from 24 payload bytes. An unknown tag keeps
  // the key and leaves the value as constructed.
  switch (stored.value.tag) {
    case 1: e.value = p[0] != 0; break;
    case 2: e.value = bools(integral_constant<size_t, 2>{}); break;
    case 3: e.value = bools(integral_constant<size_t, 3>{}); break;
    case 4: e.value = bools(integral_constant<size_t, 4>{}); break;
    case 5: e.value = load<graph::i64>(p, 0); break;
    case 6: e.value = words(type_identity<graph::i64>{}, integral_constant<size_t, 2>{}); break;
    case 7: e.value = words(type_identity<graph::i64>{}, integral_constant<size_t, 3>{}); break;
    case 8: e.value = words(type_identity<graph::i64>{}, integral_constant<size_t, 4>{}); break;
    case 9: e.value = load<f64>(p, 0); break;
    case 10: e.value = words(type_identity<f64>{}, integral_constant<size_t, 2>{}); break;
    case 11: e.value = words(type_identity<f64>{}, integral_constant<size_t, 3>{}); break;
    case 12: e.value = words(type_identity<f64>{}, integral_constant<size_t, 4>{}); break;
    case 13: e.value = reader_string(r, load<String>(p, 0)); break;
    case 14: e.value = reader_bytes(r, load<Array>(p, 0)); break;
    default: break;
  }
  return e;
}

// ---------------------------------------------------------------- metadata procedure table

std::vector<curve::Key*> metadata_read_keys(graph::Metadata_Handler* handler, const graph::Metadata_Entry_Value& value,
                                            Allocator allocator) {
  const auto* packed = std::get_if<graph::i64>(&value);
  if (!packed) return {};
  // The entry packs an array reference into one integer, with the offset in the low half and the
  // key count in the high half: 0x0000000300000040 is 3 keys at offset 64.
  const u64 v = u64(*packed);
  return read_keys(static_cast<const Reader*>(handler->user_data), Array{u32(v), u32(v >> 32)}, allocator);
}

// One table serves both directions, and user_data tells them apart only by use:
// write_node_metadata puts a Writer there, read_node_metadata a Reader. metadata_read_keys casts
// it to a Reader, so it must not be called on a handler made for writing.
const graph::Metadata_Vtable METADATA_VTABLE = {"serialize", metadata_read_keys, metadata_write_keys};

// ---------------------------------------------------------------- node metadata

void read_curvedata_metadata(graph::Node* node, graph::Metadata_Handler* handler) {
  // The entry's presence picks the layout; its number is not compared. In this layout a curve
  // without a byte entry keeps the keys it has.
  if (const graph::Metadata_Entry* version = graph::find_metadata_entry(handler, "curvedata_keys_version")) {
    if (!std::holds_alternative<graph::i64>(version->value)) {
      qlog::error("serialization: curvedata_keys_version is not an integer; curve keys left as they are");
      return;
    }
    for (size_t k = 0; k < node->curve_datas.size(); ++k) {
      const auto* bytes = entry_value<std::span<const u8>>(handler, temp_format("curvedata_keys_ver_{}", k));
      if (!bytes) continue;
      if (handler->user_data && !take_keys(static_cast<const Reader*>(handler->user_data), bytes->size() / sizeof(curve::Key)))
        continue;
      std::vector<curve::Key*> keys = graph::serialize_slice_to_keys(*bytes);
      if (keys.size() != bytes->size() / sizeof(curve::Key))
        qlog::error("serialization: {} keys of curve {} skipped", bytes->size() / sizeof(curve::Key) - keys.size(), k);
      curve::Key_Array& target = node->curve_datas[k].keys;
      // This needs the old pointers, so it has to run before clear() drops them.
      curve::clear_keys_array(target);
      target.clear();
      target.insert(target.end(), keys.begin(), keys.end());
    }
    return;
  }
  // The older layout: positions, values and an interpolation per curve. The
  // keys are made one by one as `add_key_to_array` makes them, then put in
  // position order and given their automatic handles once: inserting each
  // into the sorted curve costs time in the square of the keys.
  const auto* reader = static_cast<const Reader*>(handler->user_data);
  for (size_t k = 0; k < node->curve_datas.size(); ++k) {
    const auto* positions = entry_value<std::span<const u8>>(handler, temp_format("curvedata_key_positions_{}", k));
    const auto* values = entry_value<std::span<const u8>>(handler, temp_format("curvedata_key_values_{}", k));
    graph::i64 interpolation = 0;  // Constant
    if (const graph::Metadata_Entry* e = graph::find_metadata_entry(handler, temp_format("curve_data_interpolation_{}", k))) {
      if (const auto* i = std::get_if<graph::i64>(&e->value)) interpolation = *i;
      else qlog::error("serialization: curve_data_interpolation_{} is not an integer", k);
    }
    // Stays empty for an unknown interpolation number, and the keys then keep the modes
    // add_key_to_array gave them.
    std::optional<curve::Tangent_Mode> mode;
    switch (interpolation) {
      case 0: mode = curve::Tangent_Mode::Constant; break;
      case 1: mode = curve::Tangent_Mode::Linear; break;
      case 2: mode = curve::Tangent_Mode::Smooth; break;
      default: break;
    }
    curve::Key_Array& target = node->curve_datas[k].keys;
    // In this layout the curve is emptied before its data is looked at, so missing entries or a
    // refused allowance leave it without keys.
    curve::clear_keys_array(target);
    target.clear();
    // Only complete pairs count: 40 bytes of positions and 32 of values give 4 keys.
    const size_t n = std::min(positions ? positions->size() / 8 : 0, values ? values->size() / 8 : 0);
    if (reader && !take_bytes(reader, u64(n) * (sizeof(curve::Key) + sizeof(curve::Key*)))) continue;
    target.reserve(n);
    size_t unplaced = 0;
    for (size_t j = 0; j < n; ++j) {
      const f64 x = load<f64>(positions->data(), j * 8);
      const f64 y = load<f64>(values->data(), j * 8);
      // NaN has no place in an ordering, and the sort below needs a consistent one.
      if (std::isnan(x)) {
        ++unplaced;
        continue;
      }
      curve::Key_Array one;
      curve::Key* key = curve::add_key_to_array(one, false, x, y);
      if (mode) key->tangents[0].mode = key->tangents[1].mode = *mode;
      target.push_back(key);
    }
    if (unplaced) qlog::error("serialization: {} curve keys without a position skipped", unplaced);
    // A stable sort keeps keys at equal positions in file order. It has to come before the
    // automatic handles, which are worked out from the finished sequence.
    std::stable_sort(target.begin(), target.end(), [](const curve::Key* a, const curve::Key* b) {
      return a->position < b->position;
    });
    curve::calculate_auto_tangents(target);
  }
}

namespace {

void read_randomization(const Reader* r, graph::Node* node, std::span<const u8> bytes) {
  qse::Reader s = qse::make_reader(bytes);
  const qse::Value top = qse::read_value(s);
  const auto* list = std::get_if<qse::Array>(&top);
  if (!list) {
    qlog::error("serialization: parameter_randomization is not an array");
    return;
  }
  for (;;) {
    if (r->over_budget) return;
    qse::Read_Result element = qse::next_element(s, list->level);
    if (!element.ok) break;
    const auto* object = std::get_if<qse::Object>(&element.value);
    if (!object) {
      qlog::error("serialization: parameter_randomization element is not an object");
      // An unknown tag: the stream has lost its shape, and what follows is
      // not read either (each further byte would be another element).
      if (std::holds_alternative<std::monostate>(element.value) || qse::is_error(element.value)) return;
      continue;
    }
    // Name and ranges may come in either order: both are gathered and applied only at the end of
    // the object. Pairs missing from the file stay 0, 0.
    std::optional<int64_t> index;
    std::array<std::array<f64, 2>, 4> ranges{};
    for (;;) {
      qse::Read_Result key = qse::skip_to_end(s, object->level);
      if (!key.ok) break;
      const auto* name = std::get_if<std::string_view>(&key.value);
      if (!name) continue;
      if (*name == "name") {
        qse::Value v = qse::read_value(s);
        if (const auto* text = std::get_if<std::string_view>(&v)) {
          // Every element may name one long text by reference: each copy counts.
          if (!take_text(r, *text)) return;
          auto it = node->info->parameter_name_map.find(std::string(*text));
          if (it != node->info->parameter_name_map.end()) index = it->second;
        } else {
          qlog::error("serialization: randomisation name is not a text");
        }
      } else if (*name == "ranges") {
        qse::Value v = qse::read_value(s);
        const auto* pairs = std::get_if<qse::Array>(&v);
        if (!pairs) {
          qlog::error("serialization: randomisation ranges are not an array");
          continue;
        }
        size_t n = 0;
        for (;;) {
          qse::Read_Result pair = qse::next_element(s, pairs->level);
          if (!pair.ok) break;
          const auto* mm = std::get_if<std::array<double, 2>>(&pair.value);
          if (!mm) {
            qlog::error("serialization: randomisation range is not a pair of reals");
            continue;
          }
          // Further pairs are still read to reach the end of the array, but only the fifth is
          // logged.
          if (n < ranges.size()) ranges[n] = *mm;
          else if (n == ranges.size()) qlog::error("serialization: randomisation ranges beyond four ignored");
          ++n;
        }
      }
    }
    // An element with no name, or a name this node type does not have, is dropped without a log
    // line.
    if (!index) continue;
    if (!takes_override(node, *index)) {
      qlog::error("serialization: randomisation of parameter {} skipped: it takes no override", *index);
      continue;
    }
    node->parameter_randomization[*index] = ranges;
  }
}

// The stored third "pos" component as a z order: truncated toward zero,
// NaN as 0, saturated to 32 bits.
graph::i32 z_order(f64 z) {
  // NaN is tested first because both comparisons would be false for it, and the limits come before
  // the cast because converting an out-of-range real is undefined. 2.9 gives 2 and -2.9 gives -2.
  if (std::isnan(z)) return 0;
  if (z >= f64(graph::Z_INDEX_LIMIT)) return graph::Z_INDEX_LIMIT;
  if (z <= f64(-graph::Z_INDEX_LIMIT)) return -graph::Z_INDEX_LIMIT;
  return graph::i32(z);
}

}  // namespace

void read_node_metadata(Reader* r, graph::Node* node, Array entries) {
  graph::Metadata_Handler handler{&METADATA_VTABLE, convert_entries(r, entries), r};
  read_curvedata_metadata(node, &handler);
  if (node->info->vtable.read_metadata) node->info->vtable.read_metadata(node, &handler);
  // Entries are applied in stored order, so the last of several with one key wins. For label,
  // position and the two flags, a value of the wrong kind resets the field rather than keeping the
  // old one.
  for (const graph::Metadata_Entry& e : handler.entries) {
    const std::string_view key = e.key;
    if (key == "label") {
      const auto* s = std::get_if<std::string_view>(&e.value);
      node->label = s ? std::string(*s) : std::string();
    } else if (key == "pos") {
      if (const auto* p = std::get_if<std::array<f64, 3>>(&e.value)) {
        node->pos = {(*p)[0], (*p)[1]};
        node->z_index = z_order((*p)[2]);
      } else {
        node->pos = {0, 0};
        node->z_index = 0;
      }
    } else if (key == "disabled") {
      const auto* b = std::get_if<bool>(&e.value);
      node->disabled = b && *b;
    } else if (key == "on" || key == "visible") {
      const auto* b = std::get_if<bool>(&e.value);
      node->on = b && *b;
    } else if (key == "parameter_randomization") {
      if (const auto* bytes = std::get_if<std::span<const u8>>(&e.value)) read_randomization(r, node, *bytes);
      else qlog::error("serialization: parameter_randomization is not a byte array");
    } else if (key.starts_with("plo.")) {
      const std::string_view digits = key.substr(4);
      int64_t n = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      // The whole rest of the key has to be a non-negative number: "plo.3" names parameter 3,
      // while "plo.", "plo.3x" and "plo.-1" are skipped.
      if (ec != std::errc() || end != digits.data() + digits.size() || n < 0) continue;
      const auto* s = std::get_if<std::string_view>(&e.value);
      node->parameter_label_overrides[n] = s ? std::string(*s) : std::string();
    }
  }
}

}  // namespace serialize
