// "Color Selector": the colour of a linked gradient at a chosen position,
// written into the linked colour parameters once per graph update.
#include "graph/modulator_nodes.h"

#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "graph/fatal_error.h"
#include "graph/update.h"

namespace graph {

using namespace modulator_detail;

namespace {

// Each gradient's keys in position order, sorted again only when its
// positions change: many selectors read one gradient of many keys every
// update. A gradient's entry is checked against its keys once per update (and
// at every call outside one); entries of gradients no longer read go.
struct Sorted_Keys {
  std::vector<f64> positions;  // as sorted
  size_t colors = 0;
  std::vector<uint32_t> order;
  u64 checked_in = 0;  // the update that last checked it
};

std::span<const uint32_t> sorted_keys(const Node_Color_Gradient* source) {
  thread_local std::unordered_map<const Node*, Sorted_Keys> cache;
  thread_local u64 swept_in = 0;
  const u64 pass = current_update_pass();
  if (pass != 0 && pass != swept_in) {
    // Entries not checked in the latest updates belong to gradients that are
    // gone or unread.
    swept_in = pass;
    if (cache.size() > 64) std::erase_if(cache, [pass](const auto& e) { return e.second.checked_in + 64 < pass; });
  }
  Sorted_Keys& k = cache[source];
  const color_gradient::Color_Gradient& g = source->color_gradient;
  if (pass == 0 || k.checked_in != pass) {
    const bool same = k.positions.size() == g.key_positions.size() && k.colors == g.key_colors.size() &&
                      (k.positions.empty() || std::memcmp(k.positions.data(), g.key_positions.data(),
                                                          k.positions.size() * sizeof(f64)) == 0);
    if (!same) {
      k.positions = g.key_positions;
      k.colors = g.key_colors.size();
      k.order.resize(std::min(g.key_positions.size(), g.key_colors.size()));
      color_gradient::sort_key_order(g, k.order.data());
    }
    k.checked_in = pass;
  }
  return k.order;
}

}  // namespace

void node_color_selector_update(Node* node) {
  const Node_Color_Selector* n = node_as<Node_Color_Selector>(node);
  color_gradient::Color c{0, 0, 0, 0};
  if (!n->inputs.empty() && !n->inputs[0]->inputs.empty()) {
    Node* source = n->inputs[0]->inputs.front()->parent;
    if (source && source->variant.id == pointer_type_of(type_of<Node_Color_Gradient>()))
    {
      const auto* gradient = static_cast<const Node_Color_Gradient*>(source);
      c = color_gradient::get_color_in_order(gradient->color_gradient, sorted_keys(gradient), n->position / 100);
    }
  }
  if (n->outputs.empty()) return;
  for (Input_Pin* target : n->outputs[0]->outputs) {
    Node* d = target->parent;
    i64 k = -1;
    for (const auto& [index, pin] : d->parameter_pins)
      if (pin == target) k = index;
    if (k < 0) continue;  // not a parameter's pin: nothing to write
    const Parameter_Info* p = get_parameter_info(d->info, k);
    const Type_Id t = p->type();
    size_t count = 0;
    if (t == type_of<Color_Rgba>() || t == type_of<Color_Rgba_Gradient>() || t == type_of<std::array<f64, 4>>())
      count = 4;
    else if (t == type_of<Color_Rgb>() || t == type_of<Color_Rgb_Gradient>() || t == type_of<std::array<f64, 3>>() ||
             t == type_of<std::array<Integer, 3>>())
      count = 3;
    else
      runtime_assertion(fmt::format("bad generic type for parameter {}:{}", d->info->label, k));
    f64* field = reinterpret_cast<f64*>(reinterpret_cast<char*>(d) + p->offset);
    for (size_t i = 0; i < count; ++i) field[i] = c[i];
  }
}

void node_color_selector_get_parameters(Node*, std::string_view, std::vector<std::string>* result) {
  result->insert(result->end(), {"#gradient_preview", "position", "#color_preview"});
}

Node_Info* node_color_selector_info() {
  static Node_Info* info = [] {
    auto* i = new Node_Info();
    i->label = "Color Selector";
    i->description =
        "Using a color gradient as input, outputs a constant color from the gradient at a specific position.";
    i->vtable.update = node_color_selector_update;
    i->vtable.get_parameters = node_color_selector_get_parameters;
    i->parameters = {make_parameter_info("position", "Position", "%", 0, 100, 0, 1, 0.0,
                                         "The position on the gradient of where to select the color from.")};
    Pin_Info_Base in;
    in.label = "Color gradient";
    in.description = "Input color gradient";
    in.singleton = true;
    in.compatible_types = {type_of<Node_Color_Gradient>()};
    Pin_Info_Base out;
    out.label = "Color";
    out.description = "Outputs a constant color from the input gradient at a specific position.";
    i->inputs = {in};
    i->outputs = {out};
    return i;
  }();
  return info;
}

}  // namespace graph
