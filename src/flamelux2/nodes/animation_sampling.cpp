/*
 * Turns a time in seconds into two neighbouring frames of an imported take and a blend weight, and
 * uses them to pose the mesh or bone that a linked pin stands for. Control enters at the pin: its
 * first link leads to the Import node, the node to its asset and uploaded model, and the node's
 * playback settings with the asset's timeline time give the sample. A mesh then blends two track
 * transforms, a bone two baked matrices. No state is kept between calls, but the asset and model
 * must not change while a call reads them.
 */
#include "flamelux2/nodes/animation_sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "flamelux2/nodes/node_records.h"
#include "graph/node.h"

namespace nodes {

Frame_Sample get_animation_frame_at_time(bool loop, bool override_fps, const qam::FBX_Animation* animation, double time,
                                         float fps, float frame_offset, float duration_offset) {
  if (animation == nullptr) return {};
  const float rate = animation->frame_rate;
  // fps counts only under override_fps, so a non-finite fps is ignored while the override is off.
  const float play = override_fps ? fps : rate;
  // Non-finite reals would reach integer conversions below.
  float p = narrow_to_f32(time);
  if (!std::isfinite(rate) || !std::isfinite(play) || !std::isfinite(animation->duration) || !std::isfinite(p) ||
      !std::isfinite(frame_offset) || !std::isfinite(duration_offset))
    return {};

  float duration = std::max(animation->duration, 0.0f);
  if (rate > 0) duration = duration + duration_offset / rate;  // the offset counts frames of the source rate
  const float abs_play = std::fabs(play);
  // At a playback rate of 0 both divisions are skipped; p then becomes 0 and n 1, which is frame
  // 0.
  if (abs_play > 0) {
    p = p - frame_offset / abs_play;            // the delay counts frames of the playback rate
    duration = duration * std::fabs(rate / play);  // playing at another rate stretches the take in time
  }
  // A 2 s take of 30 frames per second played at 60 lasts 1 s, so n is 61 at either rate; the 1
  // counts the frame that closes the last interval.
  const float n = std::fabs(duration * play) + 1;  // frames of the take
  p = p * play;
  // Finite inputs can still overflow in the products above, and fmod of an infinity is NaN.
  if (!std::isfinite(p) || !std::isfinite(n)) return {};

  // With n = 31 and play = 30, 1.5 s gives p = 45 and wraps to 14; with play = -30 it gives -45,
  // then -14, then 17.
  if (loop) {
    p = std::fmod(p, n);  // keeps the sign of p
    if (p < 0) p += n;
  } else if (play >= 0) {
    p = std::min(std::max(p, 0.0f), n);
  } else {
    // With n = 31, p = 0 becomes 31, -15 becomes 16, and -31 or less becomes 0.
    p = std::min(std::max(p, -n), 0.0f) + n;  // from the end back to the start, then the first frame holds
  }
  const float f = std::floor(p);
  Frame_Sample s;
  s.t = p - f;

  // Frame numbers beyond any take's frame count are all alike: limit them
  // before converting.
  constexpr float LIMIT = 1099511627776.0f;  // 2^40
  // Rounded up because a fractional duration_offset can leave part of a frame: n = 31.5 counts as
  // 32.
  const int64_t count = std::max<int64_t>(int64_t(std::min(std::ceil(n), LIMIT)), 1);
  const int64_t whole = int64_t(std::min(std::max(f, 0.0f), LIMIT));
  if (loop) {
    // Adding n to a tiny negative p can round to n itself; the remainder brings that back to frame
    // 0.
    s.frame0 = whole % count;
    s.frame1 = (s.frame0 + 1) % count;  // the last frame blends into frame 0
  } else {
    s.frame0 = std::min(std::max<int64_t>(whole, 0), count - 1);
    s.frame1 = std::min(std::max<int64_t>(s.frame0 + 1, 0), count - 1);  // the last frame holds
  }
  // A positive duration_offset can make count larger than the stored frames, and the excess holds
  // the last one. The upper limit is applied second so that a frame_count of 0 yields -1;
  // std::clamp does not allow a lower bound above the upper one.
  const int64_t last = int64_t(animation->frame_count) - 1;
  s.frame0 = std::min(std::max<int64_t>(s.frame0, 0), last);
  s.frame1 = std::min(std::max<int64_t>(s.frame1, 0), last);
  return s;
}

qam::FBX_Transform interpolate_transform(const qam::FBX_Transform& a, const qam::FBX_Transform& b, float t) {
  qam::FBX_Transform r;
  for (size_t i = 0; i < 4; ++i) {
    r.translation.v[i] = a.translation.v[i] * (1 - t) + b.translation.v[i] * t;
    r.scale.v[i] = a.scale.v[i] * (1 - t) + b.scale.v[i] * t;
  }
  const std::array<float, 4>& qa = a.rotation.v;
  std::array<float, 4> qb = b.rotation.v;
  float d = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
  // q and -q are the same rotation, so a negative dot product is cured by negating one side.
  if (d < 0) {  // the shorter arc
    for (float& c : qb) c = -c;
    d = -d;
  }
  std::array<float, 4> q{};
  // For nearly equal rotations sin(theta) is close to 0 and cannot be divided by, so they blend
  // linearly. This branch also takes a d rounded above 1, for which acos is NaN.
  if (d > 0.99999988f) {
    for (size_t i = 0; i < 4; ++i) q[i] = qa[i] + (qb[i] - qa[i]) * t;
  } else {
    const float theta = float(std::acos(double(d)));
    const float s = std::sin(theta);
    const float wa = std::sin((1 - t) * theta) / s, wb = std::sin(t * theta) / s;
    for (size_t i = 0; i < 4; ++i) q[i] = qa[i] * wa + qb[i] * wb;
  }
  // The linear branch leaves the quaternion slightly short of unit length.
  const Quatf n = normalize_quaternion(Quatf{q[0], q[1], q[2], q[3]});
  r.rotation.v = {n.x, n.y, n.z, n.w};
  return r;
}

namespace {

// The place found serves as the index into the node's parallel list of mesh or bone indices; no
// value means that the pin is not in this list.
template <typename T>
std::optional<size_t> place_in(const std::vector<T*>& list, const T* item) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == item) return i;
  return std::nullopt;
}

bool is_import(const graph::Node* node) {
  return node != nullptr && node->info != nullptr && node->info->type == graph::type_of<Node_Import>();
}

}  // namespace

Pin_Transform get_pin_animation_transform(const graph::Input_Pin* control_pin) {
  using flamelux_simulator::Model;
  if (control_pin == nullptr || control_pin->inputs.empty()) return {};
  const graph::Output_Pin* linked = control_pin->inputs[0];
  if (!is_import(linked->parent)) return {};
  auto* node = graph::node_as<Node_Import>(linked->parent);
  const flamelux_simulator::Asset* asset = node->asset;
  const Model* model = flamelux_simulator::asset_model(asset);
  // asset_model answers nullptr for a null asset too, so past this test asset can be dereferenced.
  if (model == nullptr || !model->uploaded) return {};

  // A null take is allowed here: the sample is then frame 0 with t = 0.
  const qam::FBX_Animation* animation = flamelux_simulator::asset_animation(*asset, asset->curr_anim_index);
  const Frame_Sample s = get_animation_frame_at_time(
      node->loop_animation, node->override_fps, animation, asset->timeline_time, narrow_to_f32(node->fps),
      narrow_to_f32(node->frame_offset), narrow_to_f32(node->duration_offset));

  if (std::optional<size_t> j = place_in(node->mesh_pins, linked)) {
    const int64_t i = *j < node->mesh_indices.size() ? node->mesh_indices[*j] : -1;
    if (i < 0 || size_t(i) >= model->meshes.size()) return {};
    const flamelux_simulator::Mesh& mesh = model->meshes[size_t(i)];
    // Without a track for the chosen take the mesh stands at its static transform, which still
    // counts as ok.
    const int64_t k = mesh.keyframe_anim_index;
    if (k < 0 || size_t(k) >= mesh.keyframe_animations.size() || mesh.keyframe_animations[size_t(k)].xforms.empty())
      return {mesh.global_transform, true};
    const std::vector<qam::FBX_Transform>& track = mesh.keyframe_animations[size_t(k)].xforms;
    // The sample was limited by the take, not by this track, which may be shorter. The clamp also
    // lifts a frame of -1 to 0.
    const int64_t last = int64_t(track.size()) - 1;
    const qam::FBX_Transform& a = track[size_t(std::clamp<int64_t>(s.frame0, 0, last))];
    const qam::FBX_Transform& b = track[size_t(std::clamp<int64_t>(s.frame1, 0, last))];
    return {transform_matrix(interpolate_transform(a, b, s.t)), true};
  }

  if (std::optional<size_t> j = place_in(node->bone_pins, linked)) {
    const int64_t i = *j < node->bone_indices.size() ? node->bone_indices[*j] : -1;
    const size_t bones = model->bones.size();
    // Passing this test also proves that bones is not 0, which the division below needs.
    if (i < 0 || size_t(i) >= bones) return {};
    if (model->skeleton_frames <= 0) return {model->bones[size_t(i)].global_transform, true};
    const int64_t last = model->skeleton_frames - 1;
    const uint64_t f0 = uint64_t(std::clamp<int64_t>(s.frame0, 0, last));
    const uint64_t f1 = uint64_t(std::clamp<int64_t>(s.frame1, 0, last));
    // Poses baked for fewer frames than the model claims: no transform.
    const uint64_t baked = model->bone_xforms.size() / bones;
    if (f0 >= baked || f1 >= baked) return {};
    // With 50 bones, bone 3 at frame 2 is entry 103. As f0 and f1 are below baked, both entries
    // lie inside the list.
    const uint64_t p0 = f0 * bones + uint64_t(i), p1 = f1 * bones + uint64_t(i);
    const Mat4& m0 = model->bone_xforms[p0];
    const Mat4& m1 = model->bone_xforms[p1];
    Pin_Transform r{{}, true};
    // Unlike a mesh track, the matrices are blended element by element, without separating
    // rotation from scale; t = 0 gives m0.
    for (size_t e = 0; e < 16; ++e) r.matrix.m[e] = m0.m[e] * (1 - s.t) + m1.m[e] * s.t;
    return r;
  }
  return {};  // a camera pin or a static pin
}

}  // namespace nodes
