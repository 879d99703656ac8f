// The content procedures that turn nodes, groups and notes into snapshot
// records, and the driver of both writer passes for the graph's users.
#include <algorithm>
#include <cmath>
#include <limits>

#include "curve/curve.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "graph/values.h"
#include "qse/qse.h"
#include "serialize/writer.h"

namespace serialize {

using graph::type_of;

// Exact types are matched first and the base type only afterwards, so an enum, string or bit set
// under a distinct name still gets a tag. None, for a null or unsupported type, is fatal once
// write_parameter meets it.
Value_Tag parameter_value_tag(graph::Type_Id t) {
  using graph::Integer;
  if (!t) return Value_Tag::None;
  if (t == type_of<bool>()) return Value_Tag::Bool;
  if (t == type_of<std::array<bool, 2>>()) return Value_Tag(2);
  if (t == type_of<std::array<bool, 3>>()) return Value_Tag(3);
  if (t == type_of<std::array<bool, 4>>()) return Value_Tag::Bool4;
  // Integers share the float tags. write_parameter copies these fields as raw 8-byte components,
  // so a type added to this group or the two below has to keep its leading components 8 bytes
  // wide.
  if (t == type_of<f64>() || t == type_of<Integer>()) return Value_Tag::Float;
  if (t == type_of<std::array<f64, 2>>() || t == type_of<std::array<Integer, 2>>() ||
      t == type_of<graph::Min_Max_Float>() || t == type_of<graph::Min_Max_Int>() ||
      t == type_of<graph::Image_Dimensions>())
    return Value_Tag::Float2;
  if (t == type_of<std::array<f64, 3>>() || t == type_of<std::array<Integer, 3>>() ||
      t == type_of<graph::Color_Rgb>() || t == type_of<graph::Color_Rgb_Gradient>())
    return Value_Tag::Float3;
  if (t == type_of<std::array<f64, 4>>() || t == type_of<std::array<Integer, 4>>() ||
      t == type_of<graph::Color_Rgba>() || t == type_of<graph::Color_Rgba_Gradient>())
    return Value_Tag::Float4;
  graph::Type_Id b = graph::base_type(t);
  switch (b->kind) {
    case graph::Type_Kind::ENUM:
    case graph::Type_Kind::STRING: return Value_Tag::String;
    case graph::Type_Kind::BIT_SET: return Value_Tag::Int;
    default: return Value_Tag::None;
  }
}

namespace {

// Randomisation ranges per component: the reals of the value, except for
// [4]Integer, which is randomised as one.
int range_count(graph::Type_Id t) {
  if (t == type_of<std::array<graph::Integer, 4>>()) return 1;
  switch (parameter_value_tag(t)) {
    case Value_Tag::Float2: return 2;
    case Value_Tag::Float3: return 3;
    case Value_Tag::Float4: return 4;
    default: return 1;
  }
}

// An entry holds only a span, while the vector that curve keys are serialised into dies at the end
// of each loop step. The copy keeps the bytes readable until the entries are written.
std::span<const u8> temp_bytes(std::span<const u8> bytes) {
  if (bytes.empty()) return {};
  u8* p = static_cast<u8*>(temp_alloc(bytes.size(), 8));
  std::memcpy(p, bytes.data(), bytes.size());
  return {p, bytes.size()};
}

// A finished stream in temporary memory; a failed stream abandons the snapshot.
std::span<const u8> finish_stream(Writer* w, qse::Writer& s, bool ok) {
  if (!ok || s.failed) {
    writer_fail(w);
    return {};
  }
  return qse::writer_bytes(s);
}

// Builds an array of objects, each with a "name" and its "ranges". The parameter is stored by
// name, which the reader looks up in the node type's name map, so the stored data does not depend
// on the parameter's index.
std::span<const u8> randomization_stream(Writer* w, graph::Node* node, int64_t count) {
  qse::Writer s = qse::make_writer(context().temp_allocator());
  bool ok = qse::write_array_begin(s);
  for (const auto& [k, ranges] : node->parameter_randomization) {
    // The index must be checked before the info lookup; one outside the node's parameters is
    // dropped from the stream.
    if (k < 0 || k >= count) continue;
    const graph::Parameter_Info* p = graph::get_parameter_info(node->info, k);
    ok = ok && qse::write_object_begin(s) && qse::write_tag_and_string(s, "name") &&
         qse::write_tag_and_string(s, p->name) && qse::write_tag_and_string(s, "ranges") &&
         qse::write_array_begin(s);
    // One pair is written per randomised component: three for a Float3 parameter, one for a string
    // or a bool.
    for (int c = 0; c < range_count(p->type()); ++c)
      ok = ok && qse::write_value(s, std::array<double, 2>{ranges[size_t(c)][0], ranges[size_t(c)][1]});
    ok = ok && qse::write_end(s) && qse::write_end(s);
  }
  ok = ok && qse::write_end(s);
  return finish_stream(w, s, ok);
}

void write_node_metadata(Writer* w, graph::Node* node, Origin origin, std::vector<graph::Metadata_Entry>* out) {
  graph::Metadata_Handler handler{&METADATA_VTABLE, {}, w};
  auto& e = handler.entries;
  // The presence of this entry makes read_curvedata_metadata take the packed key layout. Without
  // it the reader would look for separate position and value entries, find none and leave the
  // curves empty.
  e.push_back({"curvedata_keys_version", graph::i64(1)});
  for (size_t n = 0; n < node->curve_datas.size(); ++n) {
    std::vector<unsigned char> bytes = curve::serialize_keys_to_slice(node->curve_datas[n].keys);
    e.push_back({temp_format("curvedata_keys_ver_{}", n), temp_bytes(bytes)});
  }
  if (node->info->vtable.write_metadata) node->info->vtable.write_metadata(node, &handler);
  e.push_back({"label", std::string_view(node->label)});
  e.push_back({"comment", std::string_view()});
  // Positions are stored relative to the origin: with an origin x of 300, a node at 340 is stored
  // at 40. The reader takes the third component as the z order.
  e.push_back({"pos", std::array<f64, 3>{node->pos[0] - origin[0], node->pos[1] - origin[1], 0}});
  e.push_back({"disabled", node->disabled});
  e.push_back({"on", node->on});
  for (const auto& [k, label] : node->parameter_label_overrides)
    e.push_back({temp_format("plo.{}", k), std::string_view(label)});
  if (!node->parameter_randomization.empty())
    e.push_back({"parameter_randomization", randomization_stream(w, node, node->info->parameter_count)});
  *out = std::move(e);
}

// Writes the automation record of parameter k and answers the value at
// time 0. The field's bytes are restored exactly afterwards, so that writing
// never changes the node (a normalised round trip would not be exact).
Parameter_Value write_automated_parameter(Writer* w, graph::Node* node, int64_t k) {
  const graph::Automation& a = node->parameter_automation.at(k);
  const graph::Metadata_Entry meta[] = {
      {"disabled", a.disabled},
      {"visible_lanes", std::array<bool, 4>{a.lanes[0].visible, a.lanes[1].visible, a.lanes[2].visible,
                                            a.lanes[3].visible}},
      {"lane_loop_modes", std::array<graph::i64, 4>{graph::i64(a.lanes[0].loop_mode), graph::i64(a.lanes[1].loop_mode),
                                                    graph::i64(a.lanes[2].loop_mode), graph::i64(a.lanes[3].loop_mode)}},
  };
  // The automation record goes out before its parameter's record. The current length of the
  // parameter section is therefore the index that parameter will get, because write_node appends
  // the record right after this call returns.
  Automation r{};
  r.version = 1;
  r.metadata = write_metadata_entries(w, meta);
  for (size_t i = 0; i < 4; ++i) r.lanes[i] = write_keys(w, a.lanes[i].keys);
  r.parameter = u32(w->parameters.len);
  next_automation_record(w, r);

  graph::Type_Id type = graph::get_parameter_type(node, k);
  void* field = graph::get_parameter_ptr(node, k);
  std::array<u8, 64> saved;
  // Evaluation overwrites the field for a moment, so it is done only where the type has a
  // normalised view and the whole field fits the 64-byte buffer. Otherwise the field's present
  // value is what gets stored.
  const bool evaluate = graph::has_normalized_view(type) && type->size <= saved.size();
  if (evaluate) {
    std::memcpy(saved.data(), field, type->size);
    const int64_t comps = std::min<int64_t>(graph::get_parameter_component_count(node, k), 4);
    for (int64_t i = 0; i < comps; ++i) {
      const graph::Lane& lane = a.lanes[size_t(i)];
      // A component whose lane has no keys keeps the value the field holds now.
      if (lane.keys.empty()) continue;
      const f64 v = curve::evaluate_keys_array(lane.keys, lane.loop_mode, 0, 0);
      // NaN is replaced before clamping because std::clamp would let it through. A curve value of
      // 1.3 is stored as the normalised 1.
      graph::set_component_from_normalized_f64(node, k, i, std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0));
    }
  }
  Parameter_Value value = write_parameter(w, node, k);
  if (evaluate) std::memcpy(field, saved.data(), type->size);
  return value;
}

// The node record names its parameter records before they exist. That holds because the last loop
// appends exactly one record per parameter in index order: with 10 records already present and n =
// 3, they get 10, 11 and 12. Skipping a parameter there, or appending another record in between,
// would shift these references.
void write_node(Writer* w, const graph::Registry* registry, graph::Node* node, Origin origin) {
  const int64_t n = node->info->parameter_count;
  const u32 base = u32(w->parameters.len);
  std::vector<u32> indices(static_cast<size_t>(n));
  for (int64_t k = 0; k < n; ++k) indices[size_t(k)] = base + u32(k);
  std::vector<u32> favorites;
  for (const auto& [k, flag] : node->parameter_favorites)
    if (k >= 0 && k < n) favorites.push_back(base + u32(k));

  Array bounds{0, 0};
  std::vector<Bounds_Override> overrides;
  for (const auto& [k, range] : node->bounds_overrides)
    if (k >= 0 && k < n) overrides.push_back({base + u32(k), 0, {range[0], range[1]}});
  if (!overrides.empty()) {
    Array a = write_blob(w, {reinterpret_cast<const u8*>(overrides.data()), overrides.size() * sizeof(Bounds_Override)}, 8);
    // The stored length counts overrides, not bytes. Outside the writing pass bounds stays 0, 0.
    if (w->state == Writer_State::Writing) bounds = {a.offset, u32(overrides.size())};
  }

  const graph::Node_Traits* traits = graph::registry_find(registry, node->info->type);
  Node r{};
  r.version = 1;
  r.id = node->id;
  r.type = write_string(w, traits ? std::string_view(traits->name) : std::string_view());
  r.parameters = write_i32_array_aligned(w, indices);
  r.favorites = write_i32_array_aligned(w, favorites);
  r.bounds_overrides = bounds;
  std::vector<graph::Metadata_Entry> meta;
  write_node_metadata(w, node, origin, &meta);
  r.metadata = write_metadata_entries(w, meta);
  const Node_Index self = next_node_record(w, r);
  // write_nodes looks up both ends of each link in this map, so it has to be filled for the whole
  // set of nodes before the first link is written.
  w->node_indices[node] = self;

  for (int64_t k = 0; k < n; ++k) {
    const graph::Parameter_Override ov = graph::get_parameter_override(node, k);
    Parameter p{};
    switch (ov) {
      case graph::Parameter_Override::Automation: p.value = write_automated_parameter(w, node, k); break;
      case graph::Parameter_Override::Pin: {
        graph::Input_Pin* pin = node->parameter_pins.at(k);
        // A pin that is fed by a link stores no value, and p.value stays zeroed. An unconnected
        // pin stores the parameter's own value.
        if (!pin || pin->inputs.empty()) p.value = write_parameter(w, node, k);
        break;
      }
      default: p.value = write_parameter(w, node, k); break;
    }
    p.version = 1;
    p.node = self;
    p.name = write_string(w, graph::get_parameter_info(node->info, k)->name);
    p.override_ = u32(ov);
    next_parameter_record(w, p);
  }
}

}  // namespace

// Packs one value into a tag and a fixed payload. Payload bytes the value does not use stay zero.
// Text is written elsewhere, with only its reference kept in the payload.
Parameter_Value write_parameter(Writer* w, graph::Node* node, int64_t index) {
  const graph::Parameter_Info* info = graph::get_parameter_info(node->info, index);
  graph::Type_Id t = info->type();
  const Value_Tag tag = parameter_value_tag(t);
  if (tag == Value_Tag::None) qts::fatal(fmt::format("Unhandled data type for writer: {}", graph::type_to_string(t)));
  const u8* field = static_cast<const u8*>(graph::get_parameter_ptr(node, index));
  graph::Type_Id b = graph::base_type(t);
  Parameter_Value v{};
  v.tag = u64(tag);
  // The bool tags equal their number of bools, so tag 3 fills payload bytes 0 to 2, each with 0 or
  // 1.
  if (tag <= Value_Tag::Bool4) {
    for (u64 i = 0; i < v.tag; ++i) v.payload[i] = field[i] != 0;
  } else if (tag == Value_Tag::Int) {
    store(v.payload, 0, graph::read_integer(b->key, field));
  } else if (tag == Value_Tag::String) {
    // An enum is stored by member name, so the stored value does not depend on the member's
    // number.
    std::string_view text = b->kind == graph::Type_Kind::ENUM ? graph::enum_member_name(b, graph::read_integer(b, field))
                                                              : b->string_ops->get(field);
    store(v.payload, 0, write_string(w, text));
  } else {
    // The float tags start at 9, so tag - 8 is the number of components: Float3 is 11 and copies
    // 24 bytes.
    std::memcpy(v.payload, field, 8 * (v.tag - 8));
  }
  return v;
}

// Nodes come first and links second, because a link may point to a node later in the list. Links
// are found from the outputs of the given nodes, so one that arrives from a node outside the list
// is not written.
void write_nodes(Writer* w, const graph::Registry* registry, std::span<graph::Node* const> nodes, Origin origin) {
  for (graph::Node* node : nodes) write_node(w, registry, node, origin);
  for (graph::Node* node : nodes) {
    const Node_Index from = w->node_indices[node];
    for (graph::Output_Pin* out : node->outputs) {
      for (graph::Input_Pin* in : out->outputs) {
        Link l{};
        l.from_node = from;
        l.from_name = write_string(w, out->info->label);
        auto it = w->node_indices.find(in->parent);
        // A link whose target is not among the written nodes is still recorded, with 0 as its
        // target index.
        l.to_node = it == w->node_indices.end() ? 0 : it->second;
        l.to_name = write_string(w, in->info->label);
        next_link_record(w, l);
      }
    }
  }
}

void write_groups(Writer* w, std::span<graph::Group* const> groups, Origin origin) {
  for (graph::Group* g : groups) {
    Group r{};
    r.version = 1;
    r.comment = write_string(w, g->comment);
    // Saturates instead of wrapping: a colour index of 3,000,000,000 is stored as 2,147,483,647.
    r.color_idx = i32(std::clamp<graph::i64>(g->color_idx, INT32_MIN, INT32_MAX));
    r.pos[0] = g->pos[0] - origin[0];
    r.pos[1] = g->pos[1] - origin[1];
    r.size[0] = g->size[0];
    r.size[1] = g->size[1];
    next_group_record(w, r);
  }
}

namespace {

// A note's text; a long one is written in full rather than as a reference to
// an earlier equal text (see SHARED_TEXT_MAX).
bool write_note_text(const Writer* w, qse::Writer& s, std::string_view text) {
  if (text.size() <= w->shared_text_max) return qse::write_tag_and_string(s, text);
  if (text.size() > 0xFFFFFFFFu) return false;
  const u32 n = u32(text.size());
  // The head is the string tag and the length in little-endian order, so 70,000 bytes (0x11170)
  // gives 70 11 01 00. A length beyond 32 bits returns false above, which fails the whole
  // snapshot.
  const u8 head[5] = {u8(qse::Value_Tag::String), u8(n), u8(n >> 8), u8(n >> 16), u8(n >> 24)};
  return qse::write_raw_bytes(s, head) &&
         qse::write_raw_bytes(s, {reinterpret_cast<const u8*>(text.data()), text.size()});
}

}  // namespace

// All notes go into one stream that the header points to, unlike groups, which get a record each.
// With no notes an empty array is still written.
void write_notes(Writer* w, std::span<graph::Note* const> notes, Origin origin) {
  qse::Writer s = qse::make_writer(context().temp_allocator());
  bool ok = qse::write_array_begin(s);
  for (const graph::Note* n : notes) {
    ok = ok && qse::write_object_begin(s) && qse::write_tag_and_string(s, "text") &&
         write_note_text(w, s, n->text) && qse::write_tag_and_string(s, "pos") &&
         qse::write_value(s, std::array<double, 2>{n->pos[0] - origin[0], n->pos[1] - origin[1]}) &&
         qse::write_tag_and_string(s, "size") && qse::write_value(s, std::array<double, 2>{n->size[0], n->size[1]}) &&
         qse::write_end(s);
  }
  ok = ok && qse::write_end(s);
  Array a = write_blob(w, finish_stream(w, s, ok), 1);
  if (w->state == Writer_State::Writing) writer_set_header_notes(w, a);
}

// The smallest x and y are taken separately, so items at (300, 50) and (100, 200) give (100, 50),
// where no item need stand. Empty content gives infinities, which is why the caller returns before
// asking for it.
Origin snapshot_origin(const Snapshot_Content& content) {
  constexpr f64 inf = std::numeric_limits<f64>::infinity();
  Origin o{inf, inf};
  auto take = [&o](const std::array<f64, 2>& p) {
    o[0] = std::min(o[0], p[0]);
    o[1] = std::min(o[1], p[1]);
  };
  for (const graph::Node* n : content.nodes) take(n->pos);
  for (const graph::Group* g : content.groups) take(g->pos);
  for (const graph::Note* n : content.notes) take(n->pos);
  return o;
}

// Returns nothing for an empty clipboard selection or a failed write, whereas undo and project
// snapshots are written even when empty. Only clipboard positions are shifted. On success the
// bytes come from the allocator, and the caller has to free them.
std::optional<std::span<u8>> write_graph_snapshot(const graph::Registry* registry, const Snapshot_Content& content,
                                                  Snapshot_Use use, Allocator allocator) {
  Origin origin{0, 0};
  if (use == Snapshot_Use::Clipboard) {
    if (content.nodes.empty() && content.groups.empty() && content.notes.empty()) return std::nullopt;
    origin = snapshot_origin(content);
  }
  Writer w;
  writer_prepare(&w, allocator);
  w.skip_string_cache = use == Snapshot_Use::Undo;
  // Both passes run this one lambda so that they make the same calls in the same order. Content
  // must not change between them, which is also why write_automated_parameter restores the field
  // it borrows.
  auto pass = [&] {
    write_nodes(&w, registry, content.nodes, origin);
    write_groups(&w, content.groups, origin);
    write_notes(&w, content.notes, origin);
  };
  pass();
  if (writer_start_writing(&w)) pass();
  // The writer is finished and its cache destroyed even when the second pass did not start.
  const bool ok = writer_finish(&w);
  writer_destroy_cache(&w);
  if (!ok) return std::nullopt;
  return w.data;
}

}  // namespace serialize
