#pragma once
// The one animation clock of imported data, the blend of two sampled
// transforms, and the transform of the bone or sub-mesh behind an Import
// node's pin linked to a "Control" input.
#include <cstdint>

#include "flamelux2/nodes/transform_maths.h"
#include "qam/fbx_records.h"

namespace graph {
struct Input_Pin;
}

namespace nodes {

// The pose lies between frames `frame0` and `frame1`, `t` of the way
// (0 <= t < 1). Frames are limited to the take's frames: a take without
// frames gives -1 for both, so callers check before indexing.
struct Frame_Sample {
  int64_t frame0 = 0;
  int64_t frame1 = 0;
  float t = 0;
};

// Maps `time` (seconds) to two neighbouring frames of `animation` under an
// Import node's playback settings: `loop`, `override_fps` with `fps` (frames
// per second, negative plays backwards), `frame_offset` (a delay in frames of
// the playback rate) and `duration_offset` (frames of the source rate added
// to the take). No animation, a rate of 0, or a non-finite input gives
// {0, 0, 0}.
Frame_Sample get_animation_frame_at_time(bool loop, bool override_fps, const qam::FBX_Animation* animation, double time,
                                         float fps, float frame_offset, float duration_offset);

// Translation and scale blended linearly, rotation along the shorter arc
// (normalised); t = 0 gives a, t = 1 gives b.
qam::FBX_Transform interpolate_transform(const qam::FBX_Transform& a, const qam::FBX_Transform& b, float t);

// The current transform, in the model's own space, of the bone or sub-mesh
// behind the Import node pin at the far end of the first link of
// `control_pin`. Not ok (and a zero matrix) when anything is missing: no
// pin or link, not an Import node, no asset or uploaded model, a stale index,
// a camera or static pin.
struct Pin_Transform {
  Mat4 matrix{};
  bool ok = false;
};
Pin_Transform get_pin_animation_transform(const graph::Input_Pin* control_pin);

}  // namespace nodes
