// "Color: Gradient": a colour gradient read by whatever it is linked to.
#include "graph/modulator_nodes.h"

#include <algorithm>

#include "qse/qse.h"

namespace graph {

using namespace modulator_detail;

// The gradient sits inside the node and is handed over here when the node is deleted. The node
// registers no update hook: readers follow a link to the node and use the gradient directly. It is
// stored in two ways, as a whole object through write_data and read_data, and as bare key
// positions and colours through the metadata pair.
void node_color_gradient_delete(Node* node) {
  color_gradient::delete_color_gradient(node_as<Node_Color_Gradient>(node)->color_gradient);
}

void node_color_gradient_get_parameters(Node*, std::string_view, std::vector<std::string>* result) {
  result->insert(result->end(), {"color_gradient.color_space", "#color_gradient"});
}

void node_color_gradient_write_data(Node* node, qse::Writer* writer) {
  const Node_Color_Gradient* n = node_as<Node_Color_Gradient>(node);
  // The gradient follows only when the tag call reports success, so a value is not written without
  // its key.
  if (qse::write_tag_and_string(*writer, "color_gradient"))
    color_gradient::write_color_gradient(*writer, n->color_gradient);
}

// The node's data object holds the gradient's Object under "color_gradient".
void node_color_gradient_read_data(Node* node, qse::Reader* reader, const qse::Object* object) {
  Node_Color_Gradient* n = node_as<Node_Color_Gradient>(node);
  // Passes over keys it does not know and keeps going after a match, until the object's level has
  // no more entries.
  for (qse::Read_Result k = qse::skip_to_end(*reader, object->level); k.ok;
       k = qse::skip_to_end(*reader, object->level)) {
    const auto* key = std::get_if<std::string_view>(&k.value);
    if (!key || *key != "color_gradient") continue;
    qse::Value v = qse::read_value(*reader);
    // A value of another kind is ignored and leaves the node's gradient as it was.
    if (const auto* gradient = std::get_if<qse::Object>(&v))
      color_gradient::load_color_gradient(*reader, n->color_gradient, *gradient);
  }
}

void node_color_gradient_write_metadata(Node* node, Metadata_Handler* handler) {
  const Node_Color_Gradient* n = node_as<Node_Color_Gradient>(node);
  const auto& colors = n->color_gradient.key_colors;
  handler->entries.push_back({"key_positions", reals_to_temp_bytes(n->color_gradient.key_positions)});
  // Colours are flattened to four reals each, so 2 keys give 8 reals. The empty case is split off
  // because `colors[0]` must not be touched when there are no keys.
  handler->entries.push_back({"key_colors", reals_to_temp_bytes(std::span<const f64>(
                                                colors.empty() ? nullptr : colors[0].data(), colors.size() * 4))});
}

void node_color_gradient_read_metadata(Node* node, Metadata_Handler* handler) {
  color_gradient::Color_Gradient& g = node_as<Node_Color_Gradient>(node)->color_gradient;
  for (const Metadata_Entry& e : handler->entries) {
    const auto* bytes = std::get_if<std::span<const u8>>(&e.value);
    // Entries that do not hold bytes are skipped whatever their key.
    if (!bytes) continue;
    // Without such an entry the node keeps its present positions, which the trimming at the end
    // still matches to the colours.
    if (e.key == "key_positions") g.key_positions = bytes_to_reals(*bytes);
    if (e.key == "key_colors") {
      std::vector<f64> reals = bytes_to_reals(*bytes);
      // The division drops an incomplete last colour: 10 reals make 2 colours and the remaining 2
      // are ignored, which also keeps the copy below within `reals`.
      g.key_colors.assign(reals.size() / 4, {});
      for (size_t i = 0; i < g.key_colors.size(); ++i)
        std::copy_n(reals.begin() + ptrdiff_t(4 * i), 4, g.key_colors[i].begin());
    }
  }
  // Keys are pairs: entries of different counts keep only the complete ones.
  const size_t keys = std::min(g.key_positions.size(), g.key_colors.size());
  // Trims from the back: 3 positions with 2 colours lose the third position.
  g.key_positions.resize(keys);
  g.key_colors.resize(keys);
}

Node_Info* node_color_gradient_info() {
  static Node_Info* info = [] {
    auto* i = new Node_Info();
    i->label = "Color: Gradient";
    i->description =
        "Represents a color gradient. This gradient can be used to color fire, smoke, particles and more. Often "
        "mapped to temperature, density, or lifetime.";
    i->vtable.delete_ = node_color_gradient_delete;
    i->vtable.get_parameters = node_color_gradient_get_parameters;
    i->vtable.read_data = node_color_gradient_read_data;
    i->vtable.write_data = node_color_gradient_write_data;
    i->vtable.read_metadata = node_color_gradient_read_metadata;
    i->vtable.write_metadata = node_color_gradient_write_metadata;
    i->parameters = {make_parameter_info(
        "color_gradient.color_space", "Interpolation color space", "", 0, 0, 0, 1, color_gradient::Color_Space::RGB,
        "Selects the color space to be used for interpolation of each step in the color gradient.")};
    Pin_Info_Base out;
    out.label = "Color";
    i->outputs = {out};
    return i;
  }();
  return info;
}

}  // namespace graph
