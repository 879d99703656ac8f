// Rebuilding a node graph from an accepted snapshot: nodes, parameters,
// automation, links, groups and notes, in this order, each step relying on
// the tables of the earlier ones.
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <source_location>
#include <span>
#include <unordered_map>
#include <vector>

#include "curve/curve.h"
#include "graph/bounds.h"
#include "graph/modulator_nodes.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "graph/registry.h"
#include "qse/qse.h"
#include "qts/hash.h"
#include "serialize/read_helpers.h"
#include "serialize/reader.h"
#include "serialize/writer.h"

namespace serialize {

namespace {

template <typename T>
T record_at(const Reader* r, Section s, u32 i) {
  return load<T>(r->data.data(), u64(s.offset) + u64(i) * sizeof(T));
}

// A section whose records do not all fit the file reads as empty.
Section checked(const Reader* r, Section s, u64 size) {
  return span_fits(s.offset, s.count, size, r->data.size()) ? s : Section{0, 0};
}

// The u32 values of an index list (copied out: the list need not be
// aligned); empty when the copy passes the reader's allowance.
std::vector<u32> index_list(const Reader* r, Array a) {
  if (!span_fits(a.offset, a.length, 4, r->data.size())) return {};
  if (!take_bytes(r, u64(a.length) * 4)) return {};
  std::vector<u32> out(a.length);
  if (a.length) std::memcpy(out.data(), r->data.data() + a.offset, size_t(a.length) * 4);
  return out;
}

std::string_view translate_type_name(std::string_view name) {
  if (name == "Node_Combinator") return "Node_Combine";
  if (name == "Node_Particles_Manager") return "Node_Particle_Manager";
  return name;
}

// Parameter names of older releases, by node type.
std::string translate_parameter_name(std::string_view type, std::string_view name) {
  if (type == "Node_Camera") {
    for (std::string_view old : {"projection", "position", "orthographic_width", "field_of_view", "yaw", "pitch", "roll"})
      if (name == old) return fmt::format("exposed.{}", name);
  } else if (type == "Node_Color_Gradient") {
    if (name == "interpolation_color_space") return "color_gradient.color_space";
  } else if (type == "Node_Render") {
    if (name == "sizes.flipbook_row_col") return "sizes.flipbook_col_row";
  } else if (type == "Node_Oscillator") {
    if (name == "waveform1") return "waveforms.0";
    if (name == "waveform2") return "waveforms.1";
    if (name == "waveform3") return "waveforms.2";
  } else if (type == "Node_Volume") {
    constexpr std::string_view prefix = "modulation_";
    if (name.size() >= 13 && name.starts_with(prefix) && name.back() >= '0' && name.back() <= '9')
      return fmt::format("modulations.{}.{}", name.back() - '0', name.substr(prefix.size(), name.size() - prefix.size() - 2));
  }
  return std::string(name);
}

// Stores a stored value into the parameter's field when it is of the field's
// kind; another kind is logged and leaves the field as it was.
void store_parameter_value(graph::Node* node, int64_t i, const Reader* r, const Parameter& stored,
                           std::string_view name) {
  const u64 tag = stored.value.tag;
  if (tag == 0 || tag == u64(Value_Tag::Bytes)) return;
  graph::Type_Id t = graph::get_parameter_type(node, i);
  const u64 expected = u64(parameter_value_tag(t));
  if (tag != expected) {
    qlog::error("serialization: value of tag {} does not fit parameter {} ({})", tag, name, graph::type_to_string(t));
    return;
  }
  u8* field = static_cast<u8*>(graph::get_parameter_ptr(node, i));
  const u8* p = stored.value.payload;
  graph::Type_Id b = graph::base_type(t);
  if (tag <= u64(Value_Tag::Bool4)) {
    for (u64 k = 0; k < tag; ++k) field[k] = p[k] != 0;
  } else if (tag == u64(Value_Tag::Int)) {
    graph::write_integer(b->key, field, load<graph::i64>(p, 0));
  } else if (tag == u64(Value_Tag::String)) {
    const std::string_view text = reader_string(r, load<String>(p, 0));
    if (b->kind == graph::Type_Kind::ENUM) {
      for (const graph::Enum_Member& m : b->members) {
        if (m.name == text) {
          graph::set_parameter_integer(node, i, m.value);
          return;
        }
      }
      qlog::error("serialization: missing enum: {} {}", graph::type_to_string(t), text);
    } else {
      b->string_ops->set(field, text);
    }
  } else {
    std::memcpy(field, p, 8 * (tag - 8));
  }
}

// A file may name thousands of nodes by one long type text (a 64 KB file
// of 580 nodes sharing a 32 KB name would make 18 MB of message and log):
// the message and the log show a bounded part of each name and of the list.
constexpr size_t SHOWN_TYPE_NAME_BYTES = 64;
constexpr size_t SHOWN_UNKNOWN_TYPES = 16;

// The text's first `limit` bytes, "..." after them when it is longer.
std::string shown_text(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t cut = limit;
  while (cut > 0 && (u8(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 sequence
  return fmt::format("{}...", text.substr(0, cut));
}

std::string shown_type_name(std::string_view name) { return shown_text(name, SHOWN_TYPE_NAME_BYTES); }

// One line per node of an unknown type, the newest first, for the last
// SHOWN_UNKNOWN_TYPES of them; a last line counts the others.
std::string unknown_types_message(std::span<const std::string_view> names) {
  std::string message;
  const size_t shown = std::min(names.size(), SHOWN_UNKNOWN_TYPES);
  for (size_t i = 0; i < shown; ++i)
    message += fmt::format("Tried to load node of unknown type: {}\n", shown_type_name(names[names.size() - 1 - i]));
  if (names.size() > shown) message += fmt::format("Tried to load {} more nodes of unknown types\n", names.size() - shown);
  return message;
}

// The lines said while one file is read: each distinct line once, and a
// line said again is counted and said once more at the end with its count. A
// file can make the reader say a line for every byte of a stream or entry of
// a list that thousands of records share.
class Repeated_Lines {
 public:
  Repeated_Lines() : saved_(context().logger) {
    context().logger = Logger{forward, this, saved_.lowest_level, saved_.options};
  }
  Repeated_Lines(const Repeated_Lines&) = delete;
  Repeated_Lines& operator=(const Repeated_Lines&) = delete;
  ~Repeated_Lines() {
    context().logger = saved_;
    if (!saved_.procedure) return;
    size_t shown = 0;
    for (u64 key : repeated_) {
      const Seen& line = seen_.at(key);
      if (++shown > SHOWN_REPEATED_LINES) break;
      saved_.procedure(saved_.data, line.level, fmt::format("{} ({} more times)", line.head, line.count - 1),
                       saved_.options, line.location);
    }
    if (repeated_.size() > SHOWN_REPEATED_LINES)
      saved_.procedure(saved_.data, Log_Level::ERROR,
                       fmt::format("serialization: {} more lines were said more than once",
                                   repeated_.size() - SHOWN_REPEATED_LINES),
                       saved_.options, std::source_location::current());
  }

 private:
  static constexpr size_t SHOWN_REPEATED_LINES = 32;
  static constexpr size_t SHOWN_LINE_BYTES = 256;
  struct Seen {
    u64 count = 0;
    Log_Level level = Log_Level::DEBUG;
    std::source_location location;
    std::string head;  // the line's start, kept once it repeats
  };

  static void forward(void* data, Log_Level level, std::string_view text, Logger_Options options,
                      const std::source_location& location) {
    auto* self = static_cast<Repeated_Lines*>(data);
    const u64 key = qts::fnv64a(text.data(), text.size()) ^ u64(level);
    Seen& line = self->seen_[key];
    if (++line.count == 1) {
      if (self->saved_.admits(level)) self->saved_.procedure(self->saved_.data, level, text, options, location);
      return;
    }
    if (line.count == 2) {
      line.level = level;
      line.location = location;
      line.head = shown_text(text, SHOWN_LINE_BYTES);
      self->repeated_.push_back(key);
    }
  }

  Logger saved_;
  std::unordered_map<u64, Seen> seen_;
  std::vector<u64> repeated_;  // in the order they first repeated
};

struct Slot {
  u32 node = 0;     // the node record the parameter belongs to
  int64_t index = -1;  // the parameter of that node's type; -1: unresolved
};

// A parameter whose stored text the node parses into a program.
struct Parsed_Text {
  graph::Node* node = nullptr;
  int64_t index = -1;
};

// `parsed` receives, in file order, the parameters whose texts become
// programs: they are built once every record is read, so that their memory
// does not interleave with the graph's.
void read_parameters(Reader* r, const Header& h, std::span<graph::Node* const> table, std::vector<Slot>& slots,
                     std::vector<Parsed_Text>& parsed) {
  const Section nodes = checked(r, h.nodes, sizeof(Node));
  const Section params = checked(r, h.parameters, sizeof(Parameter));
  for (u32 k = 1; k < nodes.count && !r->over_budget; ++k) {
    graph::Node* node = table[k];
    if (!node) continue;
    const Node rec = record_at<Node>(r, nodes, k);
    const std::string_view type = translate_type_name(reader_string(r, rec.type));
    std::set<int64_t> resolved;
    for (u32 p : index_list(r, rec.parameters)) {
      if (p == 0 || p >= params.count) {
        qlog::error("serialization: parameter index {} outside the parameter section", p);
        continue;
      }
      const Parameter prec = record_at<Parameter>(r, params, p);
      const std::string_view stored_name = reader_string(r, prec.name);
      // A list may name one record many times, and records may share one
      // name and one text: each name and text is counted where it is used.
      const std::string_view text =
          prec.value.tag == u64(Value_Tag::String) ? reader_string(r, load<String>(prec.value.payload, 0)) : std::string_view();
      if (!take_text(r, stored_name) || !take_text(r, text)) break;
      if (prec.node != k) {
        qlog::error("serialization: unable to match parameter to node {}", stored_name);
        continue;
      }
      if (prec.override_ > u32(Parameter_Override::Randomization)) {
        qlog::error("serialization: parameter {} with override {} skipped", stored_name, prec.override_);
        continue;
      }
      const std::string name = translate_parameter_name(type, stored_name);
      auto it = node->info->parameter_name_map.find(name);
      if (it == node->info->parameter_name_map.end()) {
        qlog::error("serialization: unable to find parameter {}", name);
        continue;
      }
      const int64_t i = it->second;
      if (slots[p].index >= 0 || !resolved.insert(i).second) {
        qlog::error("serialization: parameter {} stored twice; the first is kept", name);
        continue;
      }
      slots[p] = {k, i};
      if (prec.override_ == u32(Parameter_Override::Pin)) {
        if (takes_override(node, i)) graph::add_parameter_pin(node, i);
        else qlog::error("serialization: pin of parameter {} skipped", name);
      }
      store_parameter_value(node, i, r, prec, name);
      if (graph::parameter_parses_text(node, i)) parsed.push_back({node, i});
    }
    auto own = [&](u32 p) -> int64_t {
      return p < params.count && slots[p].node == k ? slots[p].index : -1;
    };
    node->parameter_favorites.clear();
    for (u32 p : index_list(r, rec.favorites))
      if (int64_t i = own(p); i >= 0) node->parameter_favorites[i] = true;
    node->bounds_overrides.clear();
    if (span_fits(rec.bounds_overrides.offset, rec.bounds_overrides.length, sizeof(Bounds_Override), r->data.size()) &&
        take_bytes(r, u64(rec.bounds_overrides.length) * sizeof(Bounds_Override))) {
      for (u32 j = 0; j < rec.bounds_overrides.length; ++j) {
        const auto b = load<Bounds_Override>(r->data.data(), u64(rec.bounds_overrides.offset) + u64(j) * sizeof(Bounds_Override));
        const int64_t i = own(b.parameter);
        if (i < 0) continue;
        if (!std::isfinite(b.range[0]) || !std::isfinite(b.range[1])) {
          qlog::error("serialization: bounds of parameter {} are not finite", i);
          continue;
        }
        // Kept as stored, also past a bound the parameter's kind lets no
        // value pass: the keys and modulation amounts are normalised to
        // them, and mean what they did only under them. What they drive
        // stops at the fixed bound where it is written.
        node->bounds_overrides[i] = {b.range[0], b.range[1]};
      }
    }
  }
}

// Clamps every numeric value past a bound of its parameter that its kind
// lets no value pass (`bounds_mode` 1: neither, 2: the upper one, 3: the
// lower one), with a line naming node, parameter and value.
void clamp_to_kind_limits(graph::Node* node) {
  for (int64_t i = 0; i < node->info->parameter_count; ++i) {
    if (!graph::is_numeric_kind(graph::get_parameter_type(node, i))) continue;
    const graph::Parameter_Info* p = graph::get_parameter_info(node->info, i);
    if (!(p->min < p->max)) continue;
    const bool hard_lo = p->bounds_mode == 1 || p->bounds_mode == 3;
    const bool hard_hi = p->bounds_mode == 1 || p->bounds_mode == 2;
    if (!hard_lo && !hard_hi) continue;
    f64* values = static_cast<f64*>(graph::get_parameter_ptr(node, i));
    for (int64_t c = 0; c < graph::get_parameter_component_count(node, i); ++c) {
      f64& v = values[c];
      const f64 limit = hard_hi && v > p->max ? p->max : hard_lo && v < p->min ? p->min : v;
      if (limit == v || std::isnan(v)) continue;
      qlog::error("serialization: {} node {} parameter {}: value {} clamped to {}", node->info->label, node->id, p->name,
                  v, limit);
      v = limit;
    }
  }
}

// Says, once for each parameter whose stored bounds reach past a bound its
// kind lets no value pass, that what they drive stops there, and how many of
// its keys land on that bound.
void say_bounds_past_fixed_bounds(graph::Node* node) {
  for (const auto& [i, range] : node->bounds_overrides) {
    const std::array<f64, 2> limited = graph::limit_bounds_to_kind(node, i, range[0], range[1]);
    if (limited == range) continue;
    size_t keys = 0, past = 0;
    if (auto a = node->parameter_automation.find(i); a != node->parameter_automation.end()) {
      const f64 e = graph::get_parameter_exponent(node, i);
      for (const graph::Lane& lane : a->second.lanes)
        for (const curve::Key* k : lane.keys) {
          ++keys;
          const f64 v = graph::normalized_to_value(k->value, range[0], range[1], e);
          past += graph::clamp_to_fixed_bounds(node, i, v) != v;
        }
    }
    // Nothing is lost (the file's keys keep their meaning): a warning.
    qlog::warn(
        "serialization: {} node {} parameter {}: bounds [{}, {}] kept; the values they drive stop within "
        "[{}, {}] ({} of {} keys stop at a bound)",
        node->info->label, node->id, graph::get_parameter_info(node->info, i)->name, range[0], range[1], limited[0],
        limited[1], past, keys);
  }
}

void read_automation(Reader* r, const Header& h, std::span<graph::Node* const> table, const std::vector<Slot>& slots) {
  const Section autos = checked(r, h.automations, sizeof(Automation));
  const Section params = checked(r, h.parameters, sizeof(Parameter));
  for (u32 a = 1; a < autos.count && !r->over_budget; ++a) {
    const Automation rec = record_at<Automation>(r, autos, a);
    if (rec.parameter == 0 || rec.parameter >= params.count) {
      qlog::error("serialization: automation parameter index {} outside the parameter section", rec.parameter);
      continue;
    }
    const Parameter prec = record_at<Parameter>(r, params, rec.parameter);
    graph::Node* node = prec.node < table.size() ? table[prec.node] : nullptr;
    if (!node) {
      qlog::error("serialization: missing node");
      continue;
    }
    graph::Metadata_Handler meta{nullptr, convert_entries(r, rec.metadata), r};
    const auto* disabled = entry_value<bool>(&meta, "disabled");
    const auto* visible = entry_value<std::array<bool, 4>>(&meta, "visible_lanes");
    const auto* loops = entry_value<std::array<graph::i64, 4>>(&meta, "lane_loop_modes");
    graph::Automation automation;
    for (size_t l = 0; l < 4; ++l) {
      graph::Lane& lane = automation.lanes[l];
      lane.keys = read_keys(r, rec.lanes[l], heap_allocator());
      lane.visible = visible && (*visible)[l];
      const u8 mode = loops ? u8((*loops)[l]) : 0;
      if (mode <= u8(curve::Key_Loop_Mode::Ping_Pong)) {
        lane.loop_mode = curve::Key_Loop_Mode(mode);
      } else {
        qlog::error("serialization: loop mode {} read as None", mode);
        lane.loop_mode = curve::Key_Loop_Mode::None;
      }
    }
    automation.disabled = disabled && *disabled;
    const Slot& slot = slots[rec.parameter];
    const int64_t i = slot.node == prec.node ? slot.index : -1;
    if (i < 0) {
      graph::delete_automation(&automation);
      continue;
    }
    auto existing = node->parameter_automation.find(i);
    if (existing != node->parameter_automation.end()) {
      graph::delete_automation(&existing->second);
      existing->second = automation;
    } else if (takes_override(node, i)) {
      node->parameter_automation[i] = automation;
    } else {
      qlog::error("serialization: automation of parameter {} skipped: it takes no automation", i);
      graph::delete_automation(&automation);
    }
  }
}

void read_links(Reader* r, const Header& h, const graph::Registry* registry, std::span<graph::Node* const> table) {
  const Section links = checked(r, h.links, sizeof(Link));
  // Checked and made together, in the file's order: the cycle check of the
  // whole set costs its size, not its size times the graph's.
  std::vector<graph::Link_Request> requests;
  std::vector<std::pair<std::string_view, std::string_view>> names;
  for (u32 l = 1; l < links.count; ++l) {
    const Link rec = record_at<Link>(r, links, l);
    graph::Node* from = rec.from_node < table.size() ? table[rec.from_node] : nullptr;
    graph::Node* to = rec.to_node < table.size() ? table[rec.to_node] : nullptr;
    if (!from || !to) continue;
    const std::string_view from_name = reader_string(r, rec.from_name);
    const std::string_view to_name = reader_string(r, rec.to_name);
    graph::Output_Pin* out = nullptr;
    for (graph::Output_Pin* p : from->outputs)
      if (p->info->label == from_name) {
        out = p;
        break;
      }
    graph::Input_Pin* in = nullptr;
    for (graph::Input_Pin* p : to->inputs)
      if (p->info->label == to_name) {
        in = p;
        break;
      }
    if (!out || !in) continue;
    requests.push_back({out, in});
    names.emplace_back(from_name, to_name);
  }
  const std::vector<graph::Link_Check> checks = graph::link_pins_in_order(registry, requests, true);
  for (size_t k = 0; k < checks.size(); ++k)
    if (!checks[k].ok)
      qlog::error("serialization: link {} -> {} refused: {}", names[k].first, names[k].second, checks[k].reason);
}

void read_groups(Reader* r, const Header& h, graph::Graph_Context* ctx, std::array<f64, 2> offset) {
  const Section groups = checked(r, h.groups, sizeof(Group));
  for (u32 g = 1; g < groups.count; ++g) {
    const Group rec = record_at<Group>(r, groups, g);
    const std::string_view comment = reader_string(r, rec.comment);
    if (!take_text(r, comment)) return;
    graph::Group* group = graph::add_group_with_comment(ctx, std::string(comment));
    if (!group) continue;
    group->pos = {rec.pos[0] + offset[0], rec.pos[1] + offset[1]};
    group->size = {rec.size[0], rec.size[1]};
    group->color_idx = rec.color_idx;
  }
}

graph::Note* load_note(const Reader* r, qse::Reader& s, int level) {
  graph::Note* note = graph::new_note();
  note->size = {0, 0};
  for (;;) {
    qse::Read_Result key = qse::skip_to_end(s, level);
    if (!key.ok) break;
    const auto* name = std::get_if<std::string_view>(&key.value);
    if (!name) continue;
    if (*name == "text") {
      // Notes may name one long text by reference: each copy counts.
      const qse::Value v = qse::read_value(s);
      if (const auto* text = std::get_if<std::string_view>(&v)) {
        if (!take_text(r, *text)) break;
        note->text = std::string(*text);
      } else {
        qlog::error("serialization: note text is not a text");
      }
    } else if (*name == "pos" || *name == "size") {
      qse::Value v = qse::read_value(s);
      const auto* xy = std::get_if<std::array<double, 2>>(&v);
      if (!xy) {
        qlog::error("serialization: note {} is not two reals", *name);
        continue;
      }
      (*name == "pos" ? note->pos : note->size) = {(*xy)[0], (*xy)[1]};
    }
  }
  return note;
}

void load_notes(Reader* r, const Header& h, graph::Graph_Context* ctx, std::array<f64, 2> offset) {
  const std::span<const u8> bytes = reader_bytes(r, h.notes);
  if (bytes.empty()) return;
  qse::Reader s = qse::make_reader(bytes);
  const qse::Value top = qse::read_value(s);
  const auto* list = std::get_if<qse::Array>(&top);
  if (!list) {
    qlog::error("serialization: notes are not an array");
    return;
  }
  std::vector<graph::Note*> notes;
  for (;;) {
    if (!take_bytes(r, sizeof(graph::Note))) break;
    qse::Read_Result element = qse::next_element(s, list->level);
    if (!element.ok) break;
    const auto* object = std::get_if<qse::Object>(&element.value);
    if (!object) {
      qlog::error("serialization: note is not an object");
      continue;
    }
    notes.push_back(load_note(r, s, object->level));
  }
  for (graph::Note* n : notes) {
    n->pos = {n->pos[0] + offset[0], n->pos[1] + offset[1]};
    ctx->notes.push_back(n);
  }
}

}  // namespace

Graph_Result reader_to_graph_context(Reader* r, graph::Registry* registry, std::string* error_message,
                                     std::array<f64, 2> offset) {
  const Header h = reader_header(r);
  if (h.header_size == 0) return {nullptr, Reader_Error::Short_Read};
  reader_reset_allowance(r);  // each read of the file gets the whole allowance
  const Repeated_Lines repeated_lines;
  graph::Graph_Context* ctx = graph::new_context(registry, context().allocator);
  const Section nodes = checked(r, h.nodes, sizeof(Node));
  const Section params = checked(r, h.parameters, sizeof(Parameter));
  std::vector<graph::Node*> table(nodes.count, nullptr);
  std::vector<Slot> slots(params.count);
  std::vector<std::string_view> unknown_types;  // in file order
  std::unordered_map<graph::Type_Id, int64_t> instances;  // nodes made, by type
  std::unordered_map<graph::Type_Id, std::string> refusals;  // why a kind takes no more
  size_t longest_type_name = 0;
  for (const auto& [type_name, type] : registry->node_string_type_map)
    longest_type_name = std::max(longest_type_name, type_name.size());

  // Whatever was built before a refusal goes with the graph; the caller's
  // project stays as it was.
  auto refused = [&]() -> Graph_Result {
    graph::delete_context(ctx, true);
    if (error_message) error_message->clear();
    return {nullptr, Reader_Error::Over_Budget};
  };
  for (u32 k = 1; k < nodes.count && !r->over_budget; ++k) {
    const Node rec = record_at<Node>(r, nodes, k);
    const std::string_view stored = reader_string(r, rec.type);
    if (stored.empty()) {
      qlog::debug("Unknown_Type: Node Index {}", k);
      continue;
    }
    const std::string_view name = translate_type_name(stored);
    // Records may share one long name: one longer than every known type is
    // unknown without copying it for the look-up.
    auto it = name.size() <= longest_type_name ? registry->node_string_type_map.find(std::string(name))
                                               : registry->node_string_type_map.end();
    if (it == registry->node_string_type_map.end()) {
      qlog::debug("Unknown_Type: Node Index {} {}", k, shown_type_name(name));
      unknown_types.push_back(name);
      continue;
    }
    const graph::Type_Id type = it->second;
    // Every node record builds a whole node, however little of the file it
    // takes, and a kind allows only so many nodes: the enabled ones its
    // limit counts and some disabled surplus (a paste past the limit brings
    // its nodes in disabled, and a project saved then keeps them).
    const graph::Node_Traits* traits = graph::registry_find(registry, type);
    const int64_t limit = traits ? traits->info->max_instances : 0;
    if (limit > 0 && instances[type] >= limit + SURPLUS_INSTANCES_READ) {
      std::string& why = refusals[type];
      if (why.empty()) why = graph::check_node_max_instances(ctx, type).message;
      qlog::error("serialization: a node of type {} skipped: {}", name, why);
      continue;
    }
    // A record of a few bytes makes a whole node, which the first undo step
    // and a save write out again: it costs what a node of its kind holds,
    // taken before the node is made.
    const u64 node_bytes = node_read_bytes(registry, type);
    if (!take_bytes(r, node_bytes)) {
      qlog::error("serialization: node record {} refused: a node of kind {} makes the program hold {} bytes, past "
                  "what is left of the file's allowance of {} bytes",
                  k, traits ? traits->info->label : std::string(name), node_bytes, build_allowance(r->data.size()));
      break;
    }
    ++instances[type];
    graph::Node* node = graph::new_node(registry, type);
    graph::set_node_id(nullptr, node, rec.id);
    if (!graph::add_node_without_selecting(ctx, node)) {
      graph::delete_node(node);
      continue;
    }
    table[k] = node;
    read_node_metadata(r, node, rec.metadata);
    ctx->max_z_index = std::max(ctx->max_z_index, node->z_index);
    node->pos = {node->pos[0] + offset[0], node->pos[1] + offset[1]};
  }
  if (r->over_budget) return refused();
  std::vector<Parsed_Text> parsed;
  read_parameters(r, h, table, slots, parsed);
  read_automation(r, h, table, slots);
  if (r->over_budget) return refused();
  for (graph::Node* node : table)
    if (node) say_bounds_past_fixed_bounds(node);
  for (graph::Node* node : table)
    if (node && node->info->vtable.update) node->info->vtable.update(node);
  read_links(r, h, registry, table);
  read_groups(r, h, ctx, offset);
  load_notes(r, h, ctx, offset);
  // The programs of the texts, against the same allowance: one that passes
  // it refuses the read as it would have where the text was stored.
  for (const Parsed_Text& t : parsed)
    if (!take_program(r, t.node, t.index)) break;
  if (r->over_budget) return refused();
  // A stored value past a bound its kind lets no value pass is clamped to
  // it; past a bound values may pass, the bounds widen rather than lose the
  // value, as they do when the value is typed in.
  for (graph::Node* node : table) {
    if (!node) continue;
    clamp_to_kind_limits(node);
    graph::expand_parameter_bounds_to_values(node);
  }
  if (error_message) *error_message = unknown_types_message(unknown_types);
  return {ctx, Reader_Error::None};
}

void reader_append_nodes_to_graph_context(graph::Graph_Context* ctx, graph::Graph_Context* read) {
  if (read == nullptr || read == ctx) return;
  graph::append_nodes_from(ctx, read);
  ctx->groups.insert(ctx->groups.end(), read->groups.begin(), read->groups.end());
  ctx->notes.insert(ctx->notes.end(), read->notes.begin(), read->notes.end());
  ctx->max_z_index = std::max(ctx->max_z_index, read->max_z_index);
  read->groups.clear();
  read->notes.clear();
  graph::delete_context(read, false);
}

}  // namespace serialize
