/*
 * Turns hand-made records into snapshot bytes by calling the writer's primitives directly. build
 * hands content to write_with, which runs it twice on one Writer: once before writer_start_writing
 * and once after it. Because of this, content makes its calls from the same constant records in
 * the same order each time, and uses an array's offset only in the writing pass. The result is a
 * copy, so the writer's own buffer is freed before returning.
 */
#include "serialize/snapshot_builder.h"

#include "qse/qse.h"

namespace snap {

using namespace serialize;

Entry text_entry(std::string key, std::string text) {
  // The empty view only marks the entry as a text. A view of the string made here could dangle
  // once the Entry is moved or copied, so entries_of makes it at writing time.
  Entry e{std::move(key), std::string_view(), std::move(text), {}};
  return e;
}
Entry bytes_entry(std::string key, std::vector<uint8_t> bytes) {
  Entry e{std::move(key), {}, {}, std::move(bytes)};
  e.value = std::span<const u8>();  // replaced by the kept bytes when written
  return e;
}

curve::Key key(double position, double value) {
  curve::Key k;
  k.tangents[0].mode = k.tangents[1].mode = curve::Tangent_Mode::Linear;
  k.handle_type = curve::Tangent_Handle_Type::Free;
  k.position = position;
  k.value = value;
  return k;
}

namespace {

// The results may point into list, so they are good only while it lives. Values that are neither
// text nor bytes pass through as they are.
std::vector<graph::Metadata_Entry> entries_of(const std::vector<Entry>& list) {
  std::vector<graph::Metadata_Entry> out;
  for (const Entry& e : list) {
    graph::Metadata_Entry m{e.key, e.value};
    if (std::holds_alternative<std::string_view>(e.value)) m.value = std::string_view(e.text);
    if (std::holds_alternative<std::span<const u8>>(e.value)) m.value = std::span<const u8>(e.bytes);
    out.push_back(m);
  }
  return out;
}

void content(Writer* w, const Snapshot_Records& records) {
  for (const Node_Rec& n : records.nodes) {
    Node r{};
    r.version = 1;
    r.id = n.id;
    r.type = write_string(w, n.type);
    r.parameters = write_i32_array_aligned(w, n.parameters);
    r.favorites = write_i32_array_aligned(w, n.favorites);
    if (!n.bounds.empty()) {
      Array a = write_blob(w, {reinterpret_cast<const u8*>(n.bounds.data()), n.bounds.size() * sizeof(Bounds_Override)}, 8);
      // The blob is measured in bytes but the record counts overrides: two of them at 24 bytes
      // each make a 48-byte blob and a length of 2.
      r.bounds_overrides = w->state == Writer_State::Writing ? Array{a.offset, u32(n.bounds.size())} : Array{0, 0};
    }
    r.metadata = write_metadata_entries(w, entries_of(n.metadata));
    next_node_record(w, r);
  }
  for (const Auto_Rec& a : records.automations) {
    Automation r{};
    r.version = 1;
    r.parameter = a.parameter;
    r.metadata = write_metadata_entries(w, entries_of(a.metadata));
    for (size_t l = 0; l < 4; ++l) {
      // The records are const and write_keys is given pointers to mutable keys, so the lane is
      // copied first. The copy is complete before any address is taken.
      std::vector<curve::Key> keys = a.lanes[l];
      std::vector<curve::Key*> ptrs;
      for (curve::Key& k : keys) ptrs.push_back(&k);
      r.lanes[l] = write_keys(w, ptrs);
    }
    next_automation_record(w, r);
  }
  for (const Param_Rec& p : records.parameters) {
    Parameter r{};
    r.version = 1;
    r.node = p.node;
    r.value.tag = p.tag;
    if (p.text) store(r.value.payload, 0, write_string(w, *p.text));
    // Text, reals and raw bytes all start at payload byte 0, so a later one overwrites an earlier
    // one. At most 32 bytes fit: of five reals, the first four are kept. Nothing here checks them
    // against the tag.
    if (!p.reals.empty()) std::memcpy(r.value.payload, p.reals.data(), std::min<size_t>(32, p.reals.size() * 8));
    if (!p.raw.empty()) std::memcpy(r.value.payload, p.raw.data(), std::min<size_t>(32, p.raw.size()));
    r.name = write_string(w, p.name);
    r.override_ = p.override_;
    next_parameter_record(w, r);
  }
  for (const Link_Rec& l : records.links) {
    Link r{};
    r.from_node = l.from;
    r.from_name = write_string(w, l.from_name);
    r.to_node = l.to;
    r.to_name = write_string(w, l.to_name);
    next_link_record(w, r);
  }
  for (const Group_Rec& g : records.groups) {
    Group r{};
    r.version = 1;
    r.comment = write_string(w, g.comment);
    r.color_idx = g.color_idx;
    r.pos[0] = g.pos[0];
    r.pos[1] = g.pos[1];
    r.size[0] = g.size[0];
    r.size[1] = g.size[1];
    next_group_record(w, r);
  }
  if (records.notes) {
    Array a = write_blob(w, *records.notes, 1);
    if (w->state == Writer_State::Writing) writer_set_header_notes(w, a);
  } else {
    write_notes(w, {}, {0, 0});
  }
}

}  // namespace

std::vector<uint8_t> write_with(const std::function<void(Writer*)>& fn, bool skip_string_cache, Allocator allocator) {
  Writer w;
  writer_prepare(&w, allocator);
  w.skip_string_cache = skip_string_cache;
  fn(&w);
  // When the writer can't start writing, the second pass is skipped, but the cache is still
  // destroyed below.
  if (writer_start_writing(&w)) fn(&w);
  std::vector<u8> out;
  if (writer_finish(&w)) {
    out.assign(w.data.begin(), w.data.end());
    free_snapshot(w.data, allocator);
  }
  writer_destroy_cache(&w);
  return out;
}

std::vector<uint8_t> build(const Snapshot_Records& records) {
  // Hand-made files share every text, however long, as a file may.
  return write_with([&records](Writer* w) {
    w->shared_text_max = SIZE_MAX;
    content(w, records);
  });
}

}  // namespace snap
