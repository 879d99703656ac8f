// Descriptions of the imported-scene records and the asset-to-model hook.
// A model's contents count in the simulator's input hash through what the
// Import node writes each frame (its placement, masks and playback), not
// through the uploaded lists.
#include "flamelux2/nodes/asset_records.h"

#include <algorithm>
#include <bit>
#include <source_location>

namespace {
// A record only pointed at from here (its owner is above this package or
// does not use the reflection): described without fields.
const graph::Type_Info* opaque_record(std::string_view name, std::string_view package) {
  // Fills in the kind, name, package and place and sets no fields, so whoever walks the
  // description finds a named record with nothing inside. Each call asks for a new Type_Info; no
  // earlier one is looked up here.
  graph::Type_Info* t = graph::detail::new_type_info();
  t->kind = graph::Type_Kind::RECORD;
  t->name = graph::detail::intern(name);
  t->package = graph::detail::intern(package);
  // current() is evaluated here, not at the caller, so the records described through this helper
  // share this one source place.
  t->place = graph::detail::place_of(std::source_location::current());
  return t;
}
}  // namespace

namespace qam {
// These descriptions stand in the records' own namespace, where the header declares their
// describe_type overloads and where argument-dependent lookup through Type_Tag finds them. A field
// added to one of these records stays unknown to the reflection until it is listed here.
GRAPH_DESCRIBE_RECORD(FBX_String, "qam", GRAPH_FIELD(data), GRAPH_FIELD(count))
GRAPH_DESCRIBE_RECORD(FBX_Vector, "qam", GRAPH_FIELD(v))
GRAPH_DESCRIBE_RECORD(FBX_Transform, "qam", GRAPH_FIELD(translation), GRAPH_FIELD(rotation), GRAPH_FIELD(scale))
GRAPH_DESCRIBE_RECORD(FBX_Range, "qam", GRAPH_FIELD(beg), GRAPH_FIELD(end))
GRAPH_DESCRIBE_RECORD(FBX_Animation, "qam", GRAPH_FIELD(name), GRAPH_FIELD(frame_rate), GRAPH_FIELD(frame_count),
                      GRAPH_FIELD(time_range), GRAPH_FIELD(duration), GRAPH_FIELD(padding))
using FBX_Transform_View = FBX_View<FBX_Transform>;
// The view is a template, so this one instance is described through an alias and under the bare
// name FBX_View. Another instance described the same way would carry the same name and be told
// apart only by its type.
GRAPH_DESCRIBE_RECORD_AS(FBX_Transform_View, "FBX_View", "qam", GRAPH_FIELD(data), GRAPH_FIELD(count))
GRAPH_DESCRIBE_RECORD(FBX_Keyframe_Animation, "qam", GRAPH_FIELD(frames), GRAPH_FIELD(id), GRAPH_FIELD(padding))
const graph::Type_Info* describe_type(graph::Type_Tag<Resource>) { return opaque_record("Resource", "qam"); }
}  // namespace qam

namespace flamelux_simulator {

// The header only forward-declares Context, so there are no members to list; the record can be
// named but not looked into.
const graph::Type_Info* describe_type(graph::Type_Tag<Context>) {
  return opaque_record("Context", "flamelux_simulator");
}
// In Model, uploaded data, buffer offsets and per-frame working state carry the tag no_hash, while
// the current matrix, masks, playback and shading settings do not, and neither does
// skeleton_frames. A new Model field needs the same choice: buffer bookkeeping left untagged would
// make the input hash depend on where a model was placed. Asset does not list its member `file`,
// so the reflection does not see it.
GRAPH_DESCRIBE_RECORD(AABB, "flamelux_simulator", GRAPH_FIELD(min_extent), GRAPH_FIELD(max_extent))
GRAPH_DESCRIBE_RECORD(Model_Vertex, "flamelux_simulator", GRAPH_FIELD(position), GRAPH_FIELD(normal), GRAPH_FIELD(color),
                      GRAPH_FIELD(bone_weights), GRAPH_FIELD(bone_indices))
GRAPH_DESCRIBE_RECORD(Model_Mask, "flamelux_simulator", GRAPH_FIELD(mode), GRAPH_FIELD(meshes), GRAPH_FIELD(bones),
                      GRAPH_FIELD(colors), GRAPH_FIELD(refs))
GRAPH_DESCRIBE_RECORD(Keyframe_Animation, "flamelux_simulator", GRAPH_FIELD(id), GRAPH_FIELD(xforms))
GRAPH_DESCRIBE_RECORD(Vertex_Animation, "flamelux_simulator", GRAPH_FIELD(id), GRAPH_FIELD(n_frames),
                      GRAPH_FIELD(vertices))
GRAPH_DESCRIBE_RECORD(Mesh, "flamelux_simulator", GRAPH_FIELD(id), GRAPH_FIELD(skinned), GRAPH_FIELD(vertex_anim),
                      GRAPH_FIELD(name), GRAPH_FIELD(curr_offset), GRAPH_FIELD(prev_offset), GRAPH_FIELD(temp_offset),
                      GRAPH_FIELD(length), GRAPH_FIELD(transformed_vertices_offset), GRAPH_FIELD(vertices_swapped),
                      GRAPH_FIELD(mats_swapped), GRAPH_FIELD(global_transform), GRAPH_FIELD(keyframe_animations),
                      GRAPH_FIELD(vertex_animations), GRAPH_FIELD(curr_mat), GRAPH_FIELD(prev_mat),
                      GRAPH_FIELD(keyframe_anim_index), GRAPH_FIELD(vertex_anim_index))
GRAPH_DESCRIBE_RECORD(Bone, "flamelux_simulator", GRAPH_FIELD(id), GRAPH_FIELD(name), GRAPH_FIELD(inv_bind_pose),
                      GRAPH_FIELD(global_transform))
GRAPH_DESCRIBE_RECORD(Model, "flamelux_simulator", GRAPH_FIELD_TAGGED(uploaded, "no_hash"),
                      GRAPH_FIELD_TAGGED(asset, "no_hash"), GRAPH_FIELD_TAGGED(shares_vertices, "no_hash"),
                      GRAPH_FIELD_TAGGED(bounds, "no_hash"),
                      GRAPH_FIELD_TAGGED(meshes, "no_hash"), GRAPH_FIELD_TAGGED(bones, "no_hash"),
                      GRAPH_FIELD_TAGGED(bone_tracks, "no_hash"), GRAPH_FIELD_TAGGED(bone_xforms, "no_hash"),
                      GRAPH_FIELD_TAGGED(bone_matrices, "no_hash"), GRAPH_FIELD_TAGGED(bone_masks, "no_hash"),
                      GRAPH_FIELD(skeleton_frames), GRAPH_FIELD_TAGGED(skeleton_animations, "no_hash"),
                      GRAPH_FIELD_TAGGED(vertices_offset, "no_hash"), GRAPH_FIELD_TAGGED(bones_curr_offset, "no_hash"),
                      GRAPH_FIELD_TAGGED(bones_prev_offset, "no_hash"), GRAPH_FIELD_TAGGED(bones_mask_offset, "no_hash"),
                      GRAPH_FIELD_TAGGED(bones_swapped, "no_hash"), GRAPH_FIELD_TAGGED(vertices, "no_hash"),
                      GRAPH_FIELD_TAGGED(vertices_transformed, "no_hash"),
                      GRAPH_FIELD_TAGGED(transformed_vertices_offset, "no_hash"), GRAPH_FIELD_TAGGED(prev_mat, "no_hash"),
                      GRAPH_FIELD(curr_mat), GRAPH_FIELD(masks), GRAPH_FIELD(default_rendered_mask),
                      GRAPH_FIELD(rendered_masks), GRAPH_FIELD(loop_animation), GRAPH_FIELD(override_fps),
                      GRAPH_FIELD(frame_rate), GRAPH_FIELD(frame_offset), GRAPH_FIELD(duration_offset),
                      GRAPH_FIELD(albedo), GRAPH_FIELD(volumetric_shading), GRAPH_FIELD(lighting_bias))
GRAPH_DESCRIBE_RECORD(Animated_Camera, "flamelux_simulator", GRAPH_FIELD(name), GRAPH_FIELD(film_dimensions),
                      GRAPH_FIELD(global_transform), GRAPH_FIELD(fov), GRAPH_FIELD(near_plane), GRAPH_FIELD(far_plane),
                      GRAPH_FIELD(global_transforms), GRAPH_FIELD(fovs), GRAPH_FIELD(animations))
GRAPH_DESCRIBE_RECORD(Asset, "flamelux_simulator", GRAPH_FIELD(ctx), GRAPH_FIELD(filename),
                      GRAPH_FIELD(read_format), GRAPH_FIELD(read_flags), GRAPH_FIELD(shares_read), GRAPH_FIELD(model_left_out),
                      GRAPH_FIELD(timeline_time),
                      GRAPH_FIELD(animations), GRAPH_FIELD(curr_anim_index), GRAPH_FIELD(prev_anim_index),
                      GRAPH_FIELD(model_index), GRAPH_FIELD(cameras), GRAPH_FIELD(uploaded), GRAPH_FIELD(resource))

AABB empty_aabb() {
  // The two bit patterns differ only in the sign bit, so the limits are exact negations of each
  // other.
  const float largest = std::bit_cast<float>(uint32_t(0x7f7fffff));
  const float lowest = std::bit_cast<float>(uint32_t(0xff7fffff));
  // The box is inside out on purpose: the first point added replaces both limits on each axis, so
  // adding (1, 2, 3) gives a minimum and a maximum of (1, 2, 3). A box that received no point
  // keeps its minimum above its maximum, so test for that before using its size.
  return {{largest, largest, largest}, {lowest, lowest, lowest}};
}

// Grows the box in place to take in the point. Start from empty_aabb(): a value-initialised AABB
// is all zeros and would keep the origin inside the bounds.
void aabb_add(AABB& box, float x, float y, float z) {
  const std::array<float, 3> p = {x, y, z};
  for (size_t i = 0; i < 3; ++i) {
    // Both limits are tested for every point, since the first one has to set both. The order of
    // the arguments matters: std::min and std::max return their first argument when a comparison
    // with NaN fails, so a NaN coordinate leaves the box unchanged on that axis.
    box.min_extent[i] = std::min(box.min_extent[i], p[i]);
    box.max_extent[i] = std::max(box.max_extent[i], p[i]);
  }
}

namespace {
Asset_Model_Hook g_asset_model = nullptr;  // main thread only
}

// Replaces the hook set before; passing nullptr removes it, and asset_model then answers nullptr
// for every asset. The pointer is a plain variable without a lock, so set it on the thread that
// reads it.
void set_asset_model_hook(Asset_Model_Hook hook) { g_asset_model = hook; }

Model* asset_model(const Asset* asset) {
  // The null test comes first because the next one reads the asset. The hook is therefore called
  // only with a real asset whose model_index is 0 or more.
  if (asset == nullptr || asset->model_index < 0 || g_asset_model == nullptr) return nullptr;
  // The hook's answer is passed on unchecked, so callers still test for nullptr.
  return g_asset_model(asset);
}

// With 3 takes, index 1 gives the second, index 7 the last and index -1 nullptr. The result points
// into asset.animations and is valid only until that list is changed or reallocated.
const qam::FBX_Animation* asset_animation(const Asset& asset, int64_t index) {
  // Both tests must precede the unsigned arithmetic: a negative index converted to size_t would be
  // huge and select the last take instead of none, and size() - 1 wraps round on an empty list.
  if (index < 0 || asset.animations.empty()) return nullptr;
  return &asset.animations[std::min(size_t(index), asset.animations.size() - 1)];
}

}  // namespace flamelux_simulator
