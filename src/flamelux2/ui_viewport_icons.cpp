// The clickable icons of lights, cameras, emitters, colliders and forces over
// the viewport image, with markers for a light's target and the planes of a
// two-dimensional vector-grid view.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "flamelux2/config.h"
#include "flamelux2/nodes/node_camera.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/overlay/manip_walk.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_camera.h"
#include "flamelux2/ui_nodes.h"
#include "flamelux2/ui_viewport.h"
#include "graph/node.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/renderer/draw_list.h"
#include "qui/widgets.h"

namespace flamelux2 {

namespace {

using V3 = std::array<double, 3>;
using flamelux_simulator::Vector_Grid_Vis_Mode;

template <typename T>
T* as(graph::Node* node) {
  // The match is on the exact type, so a node passes for at most one record kind and the order of
  // the branches in `fill_icons` does not decide the result. A null node or one without `info`
  // gives null.
  return node != nullptr && node->info != nullptr && node->info->type == graph::type_of<T>() ? static_cast<T*>(node)
                                                                                              : nullptr;
}

// One node's icons: a position (when present) and an icon name per entry.
// The names are literals or `cached_small_icon_name`'s: nothing is
// allocated per frame once every kind has been seen.
struct Node_Icons {
  // `positions` and `names` run in parallel. Entry 0 starts as the node's own icon, and an entry
  // lacking either a position or a name is not drawn.
  std::vector<std::optional<V3>> positions;
  std::vector<std::string_view> names;
  // Index of the entry treated as selected while the node is active and has several entries.
  int64_t active_part = 0;
  bool parts_shown = false;  // the markers past entry 0 are not clickable

  // Entries already there survive growth, so a name put in slot 0 beforehand stays. New slots have
  // no position and an empty name, and stay invisible until filled.
  void resize(size_t n) {
    positions.resize(n);
    names.resize(n);
  }
};

std::string_view marker_name(bool active) {
  return active ? "light_dir_target_viewport_active" : "light_dir_target_viewport";
}

// A node's small icon: its variant's when it has one, else its type's. Kept
// for the life of the program (a few dozen names).
std::string_view cached_small_icon_name(graph::Node* node) {
  // The transparent comparator lets `find` take a `string_view` without building a string. Both
  // maps keep their elements in place when they grow, so views returned earlier remain valid as
  // long as nothing is erased.
  static std::map<std::string, std::string, std::less<>> by_variant;
  static std::unordered_map<graph::Type_Id, std::string> by_type;
  const std::string_view variant = ui_node_registry.get_variant_icon != nullptr
                                       ? ui_node_registry.get_variant_icon(&ui_node_registry, node)
                                       : std::string_view();
  if (!variant.empty()) {
    auto it = by_variant.find(variant);
    // A variant "abc" is stored as "abc_small"; formatting happens only the first time a variant
    // is seen.
    if (it == by_variant.end()) it = by_variant.emplace(std::string(variant), fmt::format("{}_small", variant)).first;
    return it->second;
  }
  auto it = by_type.find(node->info->type);
  if (it == by_type.end())
    it = by_type.emplace(node->info->type, qui::get_node_icon_name(ui_node_registry, node->info->type, false)).first;
  return it->second;
}

// The three planes of a two-dimensional grid view in a domain of `size`.
void grid_plane_markers(Node_Icons& icons, const V3& size, int64_t active_part) {
  // Slot 0 is left as the caller had it: a Simulation node has no position there and shows markers
  // only, while a noise force keeps its icon at the origin.
  icons.resize(4);
  // The domain is taken as centred on x and y and rising from z = 0. A size of {4, 2, 6} puts the
  // markers at {-2, 0, 3}, {0, -1, 3} and {0, 0, 6}.
  icons.positions[1] = V3{-size[0] / 2, 0, size[2] / 2};
  icons.positions[2] = V3{0, -size[1] / 2, size[2] / 2};
  icons.positions[3] = V3{0, 0, size[2]};
  for (int64_t k = 1; k < 4; ++k) icons.names[size_t(k)] = marker_name(active_part == k);
  icons.active_part = active_part;
  icons.parts_shown = true;
}

// Where the forces' users place them: one placement per path to a consumer.
// The entries are valid until the next call; their vectors keep their
// capacity from node to node and frame to frame.
const overlay::Walk_Entries& force_instances(graph::Node* node) {
  static overlay::Walk_Entries instances;
  instances.clear();
  overlay::walk_consumers(node, instances);
  return instances;
}

// Turns `local` by the rotation of instance `i`, then adds that instance's position; the other
// order would swing the instance's own offset around the origin. Unrotated, a local {1, 0, 0}
// under an instance at {5, 0, 0} lands at {6, 0, 0}. The quaternion is handed back when asked for.
V3 instance_position(const V3& local, const overlay::Walk_Entries& instances, size_t i,
                     overlay::Quat* rotation = nullptr) {
  const overlay::Quat q = overlay::quat_of_degrees(instances.rotations[i]);
  if (rotation != nullptr) *rotation = q;
  const V3 turned = nodes::quat_rotate(q, local);
  const V3& at = instances.positions[i];
  return {turned[0] + at[0], turned[1] + at[1], turned[2] + at[2]};
}

// Expects `icons` reset to one entry with the node's default icon name in `names[0]`. Branches
// that set only a position keep that name, and the lights replace it with their viewport icons.
void fill_icons(graph::Node* node, bool is_active, const V3& domain, Node_Icons& icons) {
  if (auto* n = as<nodes::Node_Collider>(node)) {
    icons.positions[0] = n->position;
  } else if (auto* n = as<nodes::Node_Emitter>(node)) {
    icons.positions[0] = n->position;
  } else if (auto* n = as<nodes::Node_Force_Vorticles>(node)) {
    icons.positions[0] = n->position;
  } else if (auto* n = as<nodes::Node_Camera>(node)) {
    // Runs before the position is read, so the icon uses what the update leaves in the node.
    nodes::node_camera_update(n);
    icons.positions[0] = n->position;
  } else if (auto* n = as<nodes::Node_Light_Point>(node)) {
    icons.positions[0] = n->light_position;
    icons.names[0] = is_active ? "light_point_viewport_active" : "light_point_viewport";
  } else if (auto* n = as<nodes::Node_Light_Ambient>(node)) {
    icons.positions[0] = n->ambient_position;
    icons.names[0] = is_active ? "light_ambient_viewport_active" : "light_ambient_viewport";
  } else if (auto* n = as<nodes::Node_Light_Spot>(node)) {
    icons.resize(2);
    icons.positions[0] = n->light_position;
    icons.names[0] = is_active && n->active_part == 0 ? "light_spot_viewport_active" : "light_spot_viewport";
    // The target gets a marker only while the light is active and aimed by positions; otherwise
    // slot 1 stays empty and is skipped.
    if (is_active && n->light_dir_definition == nodes::Spot_Light_Definition_Type::Positions) {
      icons.positions[1] = n->light_target_position;
      icons.names[1] = marker_name(n->active_part == 1);
      icons.active_part = n->active_part;
    }
  } else if (auto* n = as<nodes::Node_Light_Directional>(node)) {
    icons.resize(2);
    icons.positions[0] = n->light_source_position;
    icons.names[0] = is_active && n->active_part == 0 ? "light_dir_viewport_active" : "light_dir_viewport";
    if (is_active && n->light_dir_definition == nodes::Dir_Light_Definition_Type::Positions) {
      icons.positions[1] = n->light_target_position;
      icons.names[1] = marker_name(n->active_part == 1);
      icons.active_part = n->active_part;
    }
  } else if (auto* n = as<nodes::Node_Simulation>(node)) {
    // No icon of its own, only the markers of its grid view.
    if (is_active && n->visual_mode == Vector_Grid_Vis_Mode::_2D_Grid) grid_plane_markers(icons, domain, n->active_part);
  } else if (auto* n = as<nodes::Node_Force_Noise>(node)) {
    icons.positions[0] = V3{0, 0, 0};  // the noise fills the domain: its icon sits at the origin
    if (is_active && n->visual_mode == Vector_Grid_Vis_Mode::_2D_Grid) grid_plane_markers(icons, domain, n->active_part);
  } else if (as<nodes::Node_Force_Point>(node) != nullptr || as<nodes::Node_Force_Line>(node) != nullptr ||
             as<nodes::Node_Force_Toroidal>(node) != nullptr) {
    V3 local{};
    if (auto* p = as<nodes::Node_Force_Point>(node)) local = p->position;
    if (auto* l = as<nodes::Node_Force_Line>(node)) local = l->position;
    if (auto* t = as<nodes::Node_Force_Toroidal>(node)) local = t->position;
    const overlay::Walk_Entries& instances = force_instances(node);
    // Saved before the resize, because with no instances slot 0 disappears, and with several each
    // one needs the same name.
    const std::string_view icon = icons.names[0];
    // One icon per path to a consumer: three paths give three icons, and a force that reaches no
    // consumer gets none.
    icons.resize(instances.size());
    for (size_t i = 0; i < instances.size(); ++i) {
      icons.positions[i] = instance_position(local, instances, i);
      icons.names[i] = icon;
    }
  } else if (auto* n = as<nodes::Node_Force_Vector_Field>(node)) {
    const overlay::Walk_Entries& instances = force_instances(node);
    const std::string_view icon = icons.names[0];
    // Four slots per instance, the icon at 4 * i and its plane markers in the three after it. With
    // two instances the second has its icon in slot 4 and its markers in 5 to 7.
    icons.resize(4 * instances.size());
    const bool planes = is_active && n->visual_mode == Vector_Grid_Vis_Mode::_2D_Grid;
    const overlay::Quat own = overlay::quat_of_degrees(n->rotation);
    for (size_t i = 0; i < instances.size(); ++i) {
      overlay::Quat qi{};
      const V3 at = instance_position(n->position, instances, i, &qi);
      icons.positions[4 * i] = at;
      icons.names[4 * i] = icon;
      for (size_t k = 1; k < 4; ++k) icons.names[4 * i + k] = {};
      if (!planes) continue;
      const overlay::Quat q = nodes::quat_mul(own, qi);
      // Half the size along each of the field's own axes, measured from its centre and turned by
      // the field's and the instance's rotation together. A size of {4, 2, 6} gives {-2, 0, 0},
      // {0, -1, 0} and {0, 0, -3}.
      const V3 offsets[3] = {{-n->size[0] / 2, 0, 0}, {0, -n->size[1] / 2, 0}, {0, 0, -n->size[2] / 2}};
      for (size_t k = 1; k < 4; ++k) {
        const V3 d = nodes::quat_rotate(q, offsets[k - 1]);
        icons.positions[4 * i + k] = V3{at[0] + d[0], at[1] + d[1], at[2] + d[2]};
        icons.names[4 * i + k] = marker_name(n->active_part == int64_t(k));
      }
      // This turns off clicks for every entry past 0, later instances' icons included. The node is
      // already active whenever planes are shown.
      icons.parts_shown = true;
    }
    // The node's `active_part` numbers a plane, not a slot in this list, so it only picks the
    // marker names above and entry 0 counts as the selected one.
    icons.active_part = 0;
  } else {
    icons.names[0] = {};  // no icon for any other kind
  }
}

}  // namespace

void ui_viewport_primitive_icons(qui::Context* ctx, nodes::Node_Camera* camera, qui::Rect viewport) {
  Project* project = current_project;
  if (camera == nullptr || project == nullptr || project->graph == nullptr || !config::preferences.show_viewport_icons)
    return;
  // World size of the grid, voxel count times voxel size: 100 voxels of 0.1 make 10. Without a
  // simulator context it stays zero and the grid view's markers fall together at the origin.
  V3 domain{};
  if (simulator_context != nullptr) {
    const flamelux_simulator::Simulation_Context& s = simulator_context->sim_ctx;
    for (size_t i = 0; i < 3; ++i) domain[i] = double(s.num_voxels[i]) * double(s.voxel_size);
  }
  const nodes::Node_Simulation* simulation = enabled_simulation_node(project->graph);
  // The projection below needs this node. Leaving here, before the clip rectangle is pushed, keeps
  // push and pop paired.
  if (simulation == nullptr) return;
  graph::Graph_Context* graph = project->graph;
  qui_renderer::push_draw_clip_rect(&ctx->renderer, true, {float(viewport.x), float(viewport.y)},
                                    {float(viewport.w), float(viewport.h)});
  const int32_t side = ctx->style.size(qui::Size_Id::Height), half = side / 2;
  static Node_Icons icons;  // its vectors keep their capacity from frame to frame
  for (graph::Node* node : graph->nodes) {
    if (node == camera) continue;
    const bool is_active = node->id == graph->active_node_id;
    qui::push_id_value(ctx, qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(node))));
    // `assign` drops the previous node's entries but keeps the capacity; later resizes therefore
    // produce empty slots, not stale ones.
    icons.positions.assign(1, std::nullopt);
    icons.names.assign(1, {});
    icons.active_part = 0;
    icons.parts_shown = false;
    if (node->info != nullptr) {
      icons.names[0] = cached_small_icon_name(node);
      fill_icons(node, is_active, domain, icons);
    }
    const size_t count = icons.positions.size();
    for (size_t m = 0; m < count; ++m) {
      if (!icons.positions[m] || icons.names[m].empty()) continue;
      // Tested before projecting, since a perspective projection can also map a point behind the
      // eye to a place on the screen.
      if (is_behind_camera(camera, *icons.positions[m])) continue;
      const std::array<double, 2> s = project_to_viewport(simulation, camera, viewport, *icons.positions[m]);
      // Centres the square on the projected point: with a side of 24, a point at (100.7, 50.2)
      // gives a rectangle starting at (88, 38).
      qui::layout_queue_rect(ctx, {int32_t(s[0]) - half, int32_t(s[1]) - half, side, side});
      const bool selected = is_active && (count == 1 || int64_t(m) == icons.active_part);
      qui::Widget_Opts opts{qui::Widget_Opt::No_Frame, qui::Widget_Opt::Hand_Cursor};
      // A selected icon takes no clicks, its node being active already.
      if (selected || (m > 0 && icons.parts_shown)) opts.add(qui::Widget_Opt::No_Interact);
      if (qui::button(ctx, "##selector", {}, opts).has(qui::Widget_Result_Flag::Submit)) {
        graph->active_node_id = node->id;
        // Raises the clicked node above the others. With a maximum of 7, a node at 3 becomes 8 and
        // so does the maximum; a node already on top leaves the counter alone.
        if (node->z_index != graph->max_z_index) node->z_index = ++graph->max_z_index;
      }
      // Must directly follow the button, whose id and rectangle it takes from `last_id` and
      // `last_rect`.
      qui::draw_widget_icon(ctx, ctx->last_id, ctx->last_rect, icons.names[m], {});
    }
    qui::pop_id(ctx);
  }
  qui_renderer::pop_draw_clip_rect(&ctx->renderer);
}

}  // namespace flamelux2
