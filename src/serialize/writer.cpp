/*
 * Builds a snapshot in two passes over the same content. The preparing pass only counts records
 * and blob bytes; `writer_start_writing` turns the counts into section offsets and allocates one
 * buffer; the writing pass then places the items. Both passes must make the same calls in the same
 * order, because blob padding and text sharing depend on it, and `writer_finish` treats a count
 * that differs as fatal. After a failure the calls may go on but place nothing, and
 * `writer_finish` releases the buffer.
 */
#include "serialize/writer.h"

#include <fmt/format.h>

#include "curve/curve.h"
#include "qts/hash.h"

namespace serialize {

u32 snapshot_hash(std::span<const u8> bytes) { return qts::fnv32a(bytes.data(), bytes.size()); }

namespace {

template <typename T>
constexpr std::string_view record_name() {
  if constexpr (std::is_same_v<T, Node>) return "Node";
  else if constexpr (std::is_same_v<T, Automation>) return "Automation";
  else if constexpr (std::is_same_v<T, Key>) return "Key";
  else if constexpr (std::is_same_v<T, Parameter>) return "Parameter";
  else if constexpr (std::is_same_v<T, Link>) return "Link";
  else if constexpr (std::is_same_v<T, Group>) return "Group";
  else if constexpr (std::is_same_v<T, Node_Index>) return "Node_Index";
  else if constexpr (std::is_same_v<T, Asset>) return "Asset";
  else if constexpr (std::is_same_v<T, Extension>) return "Extension";
  else return "u8";
}

bool writing(const Writer* w) { return w->state == Writer_State::Writing && !w->failed; }

// For values from 0 up: 13 aligned to 8 is 20 / 8 * 8 = 16, and 16 stays 16.
int64_t align_up(int64_t v, int64_t a) { return (v + a - 1) / a * a; }

// The next record of a section: counted when preparing, placed when writing.
// A record beyond the counted ones is not written; `writer_finish` reports it.
template <typename T>
u32 next_record(Writer* w, Writer_Item_Tracker<T>& t, const T& record) {
  if (w->state == Writer_State::Preparing) {
    ++t.cap;
    return 0;
  }
  // `len` advances even when the record is dropped; that is what makes the surplus visible as
  // `len` above `cap`.
  const int64_t index = t.len++;
  if (!w->failed && index < t.cap) store(w->data.data(), u64(t.offset + index * int64_t(sizeof(T))), record);
  return u32(index);
}

template <typename T>
void check_tracker(const Writer_Item_Tracker<T>& t) {
  if (t.len != t.cap) qts::fatal(fmt::format("{} != {} Writer_Item_Tracker({})", t.len, t.cap, record_name<T>()));
}

template <typename T>
Section finish_section(const Writer_Item_Tracker<T>& t) {
  check_tracker(t);
  // The length includes the initial slot 0: three nodes give a section length of 4.
  return {u32(t.offset), u32(t.len)};
}

// Lays a section out after the cursor.
template <typename T>
void lay_out(Writer_Item_Tracker<T>& t, int64_t& cursor, int64_t align) {
  t.offset = align_up(cursor, align);
  cursor = t.offset + t.cap * int64_t(sizeof(T));
}

// Does nothing while there is no buffer, so the header setters may be called in both passes and
// take effect in the writing one.
void set_header(Writer* w, size_t field_offset, const void* value, size_t size) {
  if (w->header && field_offset + size <= w->data.size()) std::memcpy(w->header + field_offset, value, size);
}

}  // namespace

void writer_prepare(Writer* w, Allocator allocator) {
  *w = Writer{};
  w->allocator = allocator;
  w->string_cache.reserve(4096);
  w->node_indices.reserve(1024);
  w->state = Writer_State::Preparing;
  // Counting starts at one, so real records get indices from 1 and slot 0 stays zeroed. The 0
  // returned while preparing is therefore never the index of a placed record.
  auto init = [](auto& t) { t.len = t.cap = 1; };
  init(w->nodes);
  init(w->automations);
  init(w->keys);
  init(w->parameters);
  init(w->links);
  init(w->groups);
  init(w->reserved_records);
  init(w->assets);
  init(w->extension);
  w->blob.len = w->blob.cap = BLOB_RESERVED;
}

bool writer_start_writing(Writer* w) {
  w->state = Writer_State::Writing;
  // The cached references are the zero placeholders of the preparing pass. If they stayed, each
  // shared text would be found at once, its bytes never placed and a zero reference written.
  w->string_cache.clear();
  w->node_indices.clear();
  int64_t c = HEADER_SIZE;
  w->nodes.offset = c;
  c += w->nodes.cap * int64_t(sizeof(Node));
  lay_out(w->automations, c, 4);
  lay_out(w->keys, c, 8);
  lay_out(w->parameters, c, 8);
  lay_out(w->links, c, 4);
  lay_out(w->groups, c, 8);
  lay_out(w->reserved_records, c, 4);
  lay_out(w->assets, c, 4);
  w->blob.offset = c;
  c += w->blob.cap;
  lay_out(w->extension, c, 4);
  // Offsets are u32 in the file: a larger snapshot cannot be expressed.
  if (w->failed || c > int64_t(UINT32_MAX)) {
    w->failed = true;
    return false;
  }
  u8* p = static_cast<u8*>(w->allocator.alloc(size_t(c), 8));
  if (!p) {
    w->failed = true;
    return false;
  }
  // Padding and the unused first slots are never written later, yet the hash covers them; zeroing
  // makes equal content give equal bytes.
  std::memset(p, 0, size_t(c));
  w->data = {p, size_t(c)};
  w->header = p;
  const u32 total = u32(c);
  set_header(w, offsetof(Header, total_length), &total, 4);
  return true;
}

bool writer_finish(Writer* w) {
  // Also reached when no buffer was ever allocated; `free_snapshot` ignores empty data.
  if (w->failed) {
    free_snapshot(w->data, w->allocator);
    w->data = {};
    w->header = nullptr;
    return false;
  }
  // Loaded back instead of built anew, because the header setters have already stored notes,
  // metadata, thumbnails and tags in it.
  Header h = load<Header>(w->data.data(), 0);
  h.nodes = finish_section(w->nodes);
  h.automations = finish_section(w->automations);
  h.keys = finish_section(w->keys);
  h.parameters = finish_section(w->parameters);
  h.links = finish_section(w->links);
  h.groups = finish_section(w->groups);
  h.reserved_records = finish_section(w->reserved_records);
  h.assets = finish_section(w->assets);
  check_tracker(w->extension);
  if (w->extension.len != 1)
    qts::fatal(fmt::format("{} != {} Writer_Item_Tracker({})", w->extension.len, 1, record_name<Extension>()));
  check_tracker(w->blob);
  h.extension = u32(w->extension.offset);
  if (u64(w->extension.offset) + 4 <= w->data.size()) store(w->data.data(), u64(w->extension.offset), Extension{4});
  std::memcpy(h.magic, MAGIC, 8);
  h.version = FORMAT_VERSION;
  h.total_length = u32(w->data.size());
  h.header_size = HEADER_SIZE;
  h.hash = 0;
  store(w->data.data(), 0, h);
  // The hash covers what follows the header, so it must come after all content is placed; storing
  // the header again does not change it.
  h.hash = snapshot_hash(w->data.subspan(HEADER_SIZE));
  store(w->data.data(), 0, h);
  return true;
}

void writer_destroy_cache(Writer* w) {
  w->string_cache = {};
  w->node_indices = {};
}

void writer_fail(Writer* w) { w->failed = true; }

void free_snapshot(std::span<u8> data, Allocator allocator) {
  if (!data.empty()) allocator.free(data.data(), data.size());
}

void writer_set_header_notes(Writer* w, Array notes) { set_header(w, offsetof(Header, notes), &notes, sizeof notes); }
void writer_set_header_metadata(Writer* w, Array metadata) {
  set_header(w, offsetof(Header, metadata), &metadata, sizeof metadata);
}
void writer_set_header_thumbnails(Writer* w, Array thumbnails) {
  set_header(w, offsetof(Header, thumbnails), &thumbnails, sizeof thumbnails);
}
void writer_set_header_tags(Writer* w, String tags) { set_header(w, offsetof(Header, tags), &tags, sizeof tags); }

// ---------------------------------------------------------------- content operations

Array write_blob(Writer* w, std::span<const u8> bytes, u32 align) {
  const int64_t n = int64_t(bytes.size());
  if (w->state == Writer_State::Preparing) {
    // The same padding rule as in the writing branch below: 5 bytes at alignment 8 after 13
    // counted bytes give 16 + 5 = 21. Alignment is relative to the start of the blob.
    w->blob.cap = align_up(w->blob.cap, align) + n;
    return {0, 0};
  }
  w->blob.len = align_up(w->blob.len, align);
  const int64_t at = w->blob.offset + w->blob.len;
  if (!w->failed && w->blob.len + n <= w->blob.cap && n > 0) std::memcpy(w->data.data() + at, bytes.data(), bytes.size());
  w->blob.len += n;
  return {u32(at), u32(n)};
}

String write_string(Writer* w, std::string_view text) {
  // A hit adds no bytes, so both passes must hit for the same texts: `skip_string_cache` and
  // `shared_text_max` need the same values at the same calls in each.
  const bool shared = !w->skip_string_cache && text.size() <= w->shared_text_max;
  if (shared) {
    auto it = w->string_cache.find(text);
    if (it != w->string_cache.end()) return it->second;
  }
  // One byte more for the terminating zero, which the reference leaves out: "abc" takes 4 bytes
  // and is stored with length 3.
  const int64_t need = int64_t(text.size()) + 1;
  String ref{0, 0};
  if (w->state == Writer_State::Writing) {
    if (w->blob.len + need > w->blob.cap)
      qts::fatal(fmt::format("w.blob.len={} len(str)+1={} w.blob.cap={} {}", w->blob.len, need, w->blob.cap,
                             w->state == Writer_State::Writing ? "Writing" : "Preparing"));
    const int64_t at = w->blob.offset + w->blob.len;
    if (!w->failed) {
      if (!text.empty()) std::memcpy(w->data.data() + at, text.data(), text.size());
      w->data[size_t(at) + text.size()] = 0;
    }
    ref = {u32(at), u32(text.size())};
    w->blob.len += need;
  } else {
    w->blob.cap += need;
  }
  if (shared) w->string_cache.emplace(std::string(text), ref);
  return ref;
}

Array write_i32_array_aligned(Writer* w, std::span<const u32> values) {
  if (values.empty()) return {0, 0};
  Array a = write_blob(w, {reinterpret_cast<const u8*>(values.data()), values.size_bytes()}, 4);
  // `write_blob` returns a length in bytes, the file wants elements: three values occupy 12 bytes
  // and get length 3.
  return w->state == Writer_State::Preparing ? Array{0, 0} : Array{a.offset, u32(values.size())};
}

namespace {

Parameter_Value to_stored_value(Writer* w, const graph::Metadata_Entry_Value& v) {
  Parameter_Value out{};
  // The tag is the position of the alternative in the variant, so reordering the alternatives
  // would change the meaning of files already written.
  out.tag = u64(v.index());
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          store(out.payload, 0, write_string(w, x));
        } else if constexpr (std::is_same_v<T, std::span<const u8>>) {
          Array a = x.empty() ? Array{0, 0} : write_blob(w, x, 1);
          store(out.payload, 0, a);
        } else if constexpr (std::is_same_v<T, bool>) {
          out.payload[0] = x ? 1 : 0;
        } else if constexpr (std::is_same_v<T, std::array<bool, 2>> || std::is_same_v<T, std::array<bool, 3>> ||
                             std::is_same_v<T, std::array<bool, 4>>) {
          for (size_t i = 0; i < x.size(); ++i) out.payload[i] = x[i] ? 1 : 0;
        } else {
          // Everything else is copied as raw bytes, so a new alternative that holds a view or
          // pointer needs its own branch above.
          static_assert(sizeof(T) <= sizeof(out.payload));
          std::memcpy(out.payload, &x, sizeof(T));
        }
      },
      v);
  return out;
}

}  // namespace

Array write_metadata_entries(Writer* w, std::span<const graph::Metadata_Entry> entries) {
  if (entries.empty()) return {0, 0};
  const size_t bytes = entries.size() * sizeof(Metadata_Entry);
  Array records;
  if (w->state == Writer_State::Preparing) {
    w->blob.cap = align_up(w->blob.cap, 8) + int64_t(bytes);
    records = {0, 0};
  } else {
    w->blob.len = align_up(w->blob.len, 8);
    records = {u32(w->blob.offset + w->blob.len), u32(entries.size())};
    w->blob.len += int64_t(bytes);
  }
  // The records are filled after their keys and values are placed behind
  // them; a record array that would end past the buffer is not written.
  const bool fits = writing(w) && w->blob.len <= w->blob.cap;
  // Runs in both passes: while preparing, it counts the texts and byte arrays the entries refer
  // to.
  for (size_t i = 0; i < entries.size(); ++i) {
    Metadata_Entry e{};
    e.key = write_string(w, entries[i].key);
    e.value = to_stored_value(w, entries[i].value);
    if (fits) store(w->data.data(), u64(records.offset) + i * sizeof(Metadata_Entry), e);
  }
  return records;
}

Array write_keys(Writer* w, std::span<curve::Key* const> keys) {
  if (w->state == Writer_State::Preparing) {
    w->keys.cap += int64_t(keys.size());
    return {0, 0};
  }
  // Taken before the loop, while `len` still names the first free slot; the keys then follow one
  // another without gaps. The reference holds a file offset, not a record index.
  Array ref{u32(w->keys.offset + w->keys.len * int64_t(sizeof(Key))), u32(keys.size())};
  for (const curve::Key* k : keys) {
    Key r{};
    r.version = 1;
    r.handle_type = u32(k->handle_type);
    for (int i = 0; i < 2; ++i)
      r.tangents[i] = {u32(k->tangents[i].mode), 0, k->tangents[i].delta_time, k->tangents[i].delta_value};
    r.value = k->value;
    r.time = k->position;
    next_record(w, w->keys, r);
  }
  return ref;
}

Node_Index next_node_record(Writer* w, const Node& r) { return next_record(w, w->nodes, r); }
u32 next_automation_record(Writer* w, const Automation& r) { return next_record(w, w->automations, r); }
Parameter_Index next_parameter_record(Writer* w, const Parameter& r) { return next_record(w, w->parameters, r); }
u32 next_link_record(Writer* w, const Link& r) { return next_record(w, w->links, r); }
u32 next_group_record(Writer* w, const Group& r) { return next_record(w, w->groups, r); }

// ---------------------------------------------------------------- metadata procedure table

graph::Metadata_Entry_Value metadata_write_keys(graph::Metadata_Handler* handler, std::span<curve::Key* const> keys) {
  Writer* w = static_cast<Writer*>(handler->user_data);
  Array a = write_keys(w, keys);
  // Offset in the low 32 bits, key count in the high ones: offset 0x200 with 3 keys becomes
  // 0x300000200. While preparing the result is 0.
  return graph::i64(u64(a.offset) | (u64(a.length) << 32));
}

}  // namespace serialize
