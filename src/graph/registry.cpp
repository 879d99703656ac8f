/*
 * Turns node descriptors into entries that can be looked up by type id or by name, and resolves
 * dotted parameter names to types and byte offsets inside the node record. registry_init has to
 * run first, because registration reads parameters and pins through the getters it installs.
 * registry_add_node then derives offsets, defaults and the name map, validates the result, and
 * only after that enters the type in the registry's containers. The registry holds plain pointers
 * to the descriptors, so they must stay alive until registry_fini has run. Broken rules are
 * reported through runtime_assertion, and the code after such a call relies on it not returning.
 */
#include "graph/registry.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "graph/fatal_error.h"
#include "graph/names.h"
#include "graph/node.h"
#include "graph/parameter.h"
#include "qts/runtime.h"

namespace graph {

// ---------------------------------------------------------------- defaults

void node_no_op(Node*) {}

namespace {
void no_op_time(Node*, f64) {}
void no_op_read(Node*, qse::Reader*, const qse::Object*) {}
void no_op_write(Node*, qse::Writer*) {}
}  // namespace

// The tab argument is ignored, so a type without its own procedure lists all its parameters under
// every tab. Names are appended; what result already holds stays.
void default_get_parameters(Node* node, std::string_view, std::vector<std::string>* result) {
  for (i64 i = 0; i < node->info->parameter_count; ++i) result->push_back(get_parameter_info(node->info, i)->name);
}

void default_get_tabs(Node* node, std::vector<std::string>* result) {
  for (const std::string& t : node->info->tabs) result->push_back(t);
}

// default_ is not filled here, so type() does not give the value's type until init_parameter_info
// has run.
Parameter_Info make_parameter_info(std::string_view name, std::string_view label, std::string_view unit, f64 min,
                                   f64 max, i64 bounds_mode, f64 exponent, Parameter_Variant value,
                                   std::string_view description) {
  Parameter_Info p;
  p.name = name;
  p.label = label;
  p.description = description;
  p.unit = unit;
  p.min = min;
  p.max = max;
  p.bounds_mode = bounds_mode;
  p.exponent = exponent;
  p.default_value = std::move(value);
  return p;
}

// ---------------------------------------------------------------- getters

void registry_init(Registry* registry, Pin_Compatibility_Checker checker) {
  registry->node_traits.clear();
  registry->node_string_type_map.clear();
  registry->registration_order.clear();
  registry->get_parameter_info = registry_get_parameter_info;
  registry->get_input_pin_info_bases = registry_get_input_pin_info_bases;
  registry->get_output_pin_info_bases = registry_get_output_pin_info_bases;
  registry->check_pin_compatibility = checker;
  registry->pin_info_type = type_of<Pin_Info_Base>();
}

// The cast holds only for descriptors that really are a Node_Info, and the index is not checked
// here; get_parameter_info is the checked way in. The pointer goes into the vector, so growing
// parameters invalidates it.
Parameter_Info* registry_get_parameter_info(Node_Info_Base* info, i64 index) {
  return &static_cast<Node_Info*>(info)->parameters[size_t(index)];
}

// The entries point at the descriptor's own pins, so writes through them change the descriptor.
// The pointer array itself is temporary: use the span at once and don't store it.
std::span<Pin_Info_Base*> get_pin_infos(std::span<Pin_Info_Base> pins) {
  if (pins.empty()) return {};
  auto** out = static_cast<Pin_Info_Base**>(temp_alloc(pins.size() * sizeof(Pin_Info_Base*), alignof(Pin_Info_Base*)));
  for (size_t i = 0; i < pins.size(); ++i) out[i] = &pins[i];
  return {out, pins.size()};
}

std::span<Pin_Info_Base*> registry_get_input_pin_info_bases(Node_Info_Base* info) {
  return get_pin_infos(static_cast<Node_Info*>(info)->inputs);
}

std::span<Pin_Info_Base*> registry_get_output_pin_info_bases(Node_Info_Base* info) {
  return get_pin_infos(static_cast<Node_Info*>(info)->outputs);
}

Parameter_Info* get_parameter_info(const Node_Info_Base* info, i64 index) {
  // Before registration parameter_count is 0, so every index fails here, ahead of the use of the
  // still null registry pointer.
  qts::ensure(index >= 0 && index < info->parameter_count, "parameter index out of range");
  return info->registry->get_parameter_info(const_cast<Node_Info_Base*>(info), index);
}

std::optional<i64> get_parameter_index(const Node_Info_Base* info, std::string_view name) {
  auto it = info->parameter_name_map.find(std::string(name));
  if (it == info->parameter_name_map.end()) return std::nullopt;
  return it->second;
}

// The pointer stays valid when later registrations rehash the map, but not after the registry is
// cleared.
const Node_Traits* registry_find(const Registry* registry, Type_Id type) {
  auto it = registry->node_traits.find(type);
  return it == registry->node_traits.end() ? nullptr : &it->second;
}

// Gives null for an unknown name. The name must be in its registered form, without a parenthesised
// part.
Type_Id registry_find_type(const Registry* registry, std::string_view name) {
  auto it = registry->node_string_type_map.find(std::string(name));
  return it == registry->node_string_type_map.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- fields

namespace {

bool parse_index(std::string_view s, i64* out) {
  // At most 18 digits are accepted, and 999999999999999999 still fits an i64, so the loop below
  // can't overflow. Signs and blanks are rejected, so a parsed index is never negative, and out is
  // untouched on failure.
  if (s.empty() || s.size() > 18) return false;
  i64 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

// An all-digit name selects an array element, any other name a record field. For an array of f64
// at base_offset 16, "2" gives 16 + 2 * 8 = 32. Errors name the type as passed in, not its base
// type.
Field_Location find_field(Type_Id type, std::string_view name, i64 base_offset) {
  Type_Id t = base_type(type);
  i64 n = 0;
  if (parse_index(name, &n)) {
    if (!t || t->kind != Type_Kind::ARRAY)
      runtime_assertion(fmt::format("Tried to access index {} of non-array '{}'", n, type_to_string(type)));
    if (n >= i64(t->count))
      runtime_assertion(
          fmt::format("Array index ({}) is greater than length ({}) on '{}'", n, t->count, type_to_string(type)));
    return {t->elem, base_offset + n * i64(t->elem->size)};
  }
  if (!t || t->kind != Type_Kind::RECORD)
    runtime_assertion(fmt::format("Tried to access field '{}' of non-record '{}'", name, type_to_string(type)));
  const Field_Info* f = find_record_field(t, name);
  if (!f) runtime_assertion(fmt::format("Couldn't find field '{}' on '{}'", name, type_to_string(type)));
  return {f->type, base_offset + i64(f->offset)};
}

Field_Location find_field_path(Type_Id type, std::string_view path, i64 base_offset) {
  // Iterative form of "first element, then the rest relative to it".
  for (;;) {
    size_t dot = path.find('.');
    if (dot == std::string_view::npos) return find_field(type, path, base_offset);
    // The head is resolved from 0 because its offset is added to base_offset below; passing
    // base_offset here would count it twice. With "a.b", a at 8 and b at 24 within it, base_offset
    // goes from 0 to 8 and the last step returns 32.
    Field_Location head = find_field(type, path.substr(0, dot), 0);
    type = head.type;
    base_offset += head.offset;
    path.remove_prefix(dot + 1);
  }
}

// ---------------------------------------------------------------- registration

void init_parameter_info(Type_Id type, Parameter_Info* p) {
  p->offset = find_field_path(type, p->name, 0).offset;
  // default_ refers to default_value's payload, so the two must change together. This has to
  // precede the colour test below, since type() reads default_.
  p->default_ = Any{p->default_value.data(), p->default_value.type};
  if (p->label.empty()) p->label = prettify_name(p->name);
  if (p->exponent == 0) p->exponent = 1;
  // Colour kinds get the range 0 to 1 whatever bounds the descriptor gave.
  if (is_color_kind(p->type())) {
    p->min = 0;
    p->max = 1;
  }
}

// Both bounds are inclusive: with [0, 1], 1 passes and 1.5 fails. A descriptor that leaves min and
// max at 0 accepts only 0.
void check(const Node_Info_Base* info, const Parameter_Info* p, const f64* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    f64 v = values[i];
    if (!(p->min <= v && v <= p->max))  // NaN fails both
      runtime_assertion(fmt::format("Value {} is outside of bounds [{}, {}] for parameter \"{}\" on node \"{}\"", v,
                                    p->min, p->max, p->name, info->label));
  }
}

namespace {

std::string place_package_name(Type_Id t) {
  if (!t) return " .";
  return fmt::format("{} {}.{}", t->place, t->package, t->name);
}

void fill_default_slots(Node_Vtable& v) {
  if (!v.init) v.init = node_no_op;
  if (!v.delete_) v.delete_ = node_no_op;
  if (!v.update) v.update = node_no_op;
  if (!v.update_from_time) v.update_from_time = no_op_time;
  if (!v.get_parameters) v.get_parameters = default_get_parameters;
  if (!v.get_tabs) v.get_tabs = default_get_tabs;
  if (!v.read_data) v.read_data = no_op_read;
  if (!v.write_data) v.write_data = no_op_write;
}

}  // namespace

// Needs type, registry, parameter_count and each parameter's default_ to be set already. It also
// modifies the descriptor, filling empty procedure slots and setting no_overrides.
void check_node_info(Node_Info_Base* info) {
  fill_default_slots(info->vtable);
  Registry* reg = info->registry;
  for (i64 i = 0; i < info->parameter_count; ++i) {
    Parameter_Info* p = reg->get_parameter_info(info, i);
    // Kinds without a normalised view (texts, [N]bool, [4]Integer) could not
    // follow a key, a modulator or a random draw.
    if (!has_normalized_view(p->type())) p->no_overrides = true;
  }
  for (i64 i = 0; i < info->parameter_count; ++i) {
    Parameter_Info* p = reg->get_parameter_info(info, i);
    Type_Id field = find_field_path(info->type, p->name, 0).type;
    Type_Id value = p->type();
    // A default without a type is let through; otherwise the ids must be identical, with no
    // reduction to base types.
    if (value && value != field)
      runtime_assertion(fmt::format("Type for field '{}' of '{}' is incorrect, got '{}', expected '{}'", p->name,
                                    type_to_string(info->type), place_package_name(value), place_package_name(field)));
  }
  // The position gives the component count: a three-component array matches at k = 2, so k + 1 = 3
  // values are checked. Defaults of other types are not range checked.
  static const Type_Id reals[] = {type_of<f64>(), type_of<std::array<f64, 2>>(), type_of<std::array<f64, 3>>(),
                                  type_of<std::array<f64, 4>>()};
  for (i64 i = 0; i < info->parameter_count; ++i) {
    Parameter_Info* p = reg->get_parameter_info(info, i);
    for (size_t k = 0; k < 4; ++k)
      if (p->type() == reals[k]) check(info, p, static_cast<const f64*>(p->default_.data), k + 1);
  }
  for (auto getter : {reg->get_input_pin_info_bases, reg->get_output_pin_info_bases}) {
    for (Pin_Info_Base* pin : getter(info))
      if (pin->unique)
        runtime_assertion(
            fmt::format("`unique` field set on pin info for {} node; use `singleton` instead", info->label));
  }
}

const Node_Traits& registry_add_node(Registry* registry, Type_Id type, Node_Info_Base* info) {
  auto found = registry->node_traits.find(type);
  // For a repeated type the info passed in is left untouched, with none of its registration fields
  // set.
  if (found != registry->node_traits.end()) return found->second;

  info->registry = registry;
  info->parameter_count = i64(static_cast<Node_Info*>(info)->parameters.size());
  for (i64 i = 0; i < info->parameter_count; ++i) {
    Parameter_Info* p = registry->get_parameter_info(info, i);
    init_parameter_info(type, p);
    // If a name occurs twice, the later index wins.
    info->parameter_name_map[p->name] = i;
  }

  // Cuts the name at the first parenthesis, so "Blur(3)" registers as "Blur". Types that differ
  // only in that part share one name, and the string map then finds the last one registered.
  std::string name = type_to_string(type);
  size_t paren = name.find('(');
  if (paren != std::string::npos) name.resize(paren);

  // The type must be set before the check, which resolves field paths against it. The maps are
  // filled only afterwards, so a rejected descriptor isn't entered.
  info->type = type;
  check_node_info(info);

  Node_Traits traits{info, name, pointer_type_of(type)};
  registry->node_string_type_map[name] = type;
  registry->registration_order.push_back(type);
  return registry->node_traits.emplace(type, std::move(traits)).first->second;
}

void check_registry_for_bad_parameter_names(Registry* registry, std::span<const Parameter_Name_Exception> whitelist) {
  for (Type_Id type : registry->registration_order) {
    Node_Info_Base* info = registry->node_traits.at(type).info;
    for (i64 i = 0; i < info->parameter_count; ++i) {
      const Parameter_Info* p = registry->get_parameter_info(info, i);
      // Matches "previous" anywhere in the dotted path. An exception must match both the node type
      // and the complete parameter name.
      if (p->name.find("previous") == std::string::npos) continue;
      bool allowed = false;
      for (const Parameter_Name_Exception& w : whitelist) allowed |= (w.type == type && w.name == p->name);
      if (!allowed)
        runtime_assertion(fmt::format("serializing parameter {} on node {} -- this has been a cause of bugs. If you "
                                      "actually want to do this, either rename the parameter or add it to the "
                                      "whitelist",
                                      p->name, info->label));
    }
  }
}

// Must run while the descriptors are still alive, because it clears their name maps. The
// descriptors themselves are not freed.
void registry_fini(Registry* registry) {
  for (auto& [type, traits] : registry->node_traits) {
    traits.info->parameter_name_map.clear();
    traits.name.clear();
  }
  registry->node_traits.clear();
  registry->node_string_type_map.clear();
  registry->registration_order.clear();
}

// ---------------------------------------------------------------- files and icons

Ext_Match match_import_file_ext(const Node_Info_Base* info, std::string_view path) {
  size_t dot = path.rfind('.');
  // Without a dot the index is 0, while an unlisted extension gives -1, so callers have to test
  // found rather than the index.
  if (dot == std::string_view::npos) return {0, false};
  std::string ext(path.substr(dot + 1));
  // Only ASCII letters are lowered, which suffices to match "photo.PNG" against a listed "png".
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (size_t i = 0; i < info->import_file_ext.size(); ++i)
    if (info->import_file_ext[i] == ext) return {i64(i), true};
  return {-1, false};
}

std::string format_node_icon_name(std::string_view base, bool large) {
  return fmt::format("{}_{}", base, large ? "large" : "small");
}

}  // namespace graph
