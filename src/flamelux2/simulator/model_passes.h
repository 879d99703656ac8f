#pragma once
// The imported models' part of a simulator frame, over the four model
// slots in order (a slot takes part while its model is uploaded): placing
// each model's animation at the project time, transforming every mesh's
// vertices into the transformed-vertex buffer, and splatting the triangles
// into the model's velocity and mask volumes, spread outwards by jump
// flooding. Main thread, GL context current.
#include <array>

#include "flamelux2/nodes/asset_records.h"

namespace flamelux_simulator {

struct Context;

// Mesh transforms, blended bone matrices (uploaded into the model's current
// bone block, the blocks exchanged each frame) and vertex-cache frames at
// `time` seconds. A first animated frame copies current into previous, so
// its velocity is zero.
void do_update_animations(Context& ctx, double time);

// Bone masks, then per mesh the transform program writing position,
// velocity, normal, mask and colour of each vertex.
void do_transform_models(Context& ctx);

// Clears each model's two volumes, splats its triangles and spreads the
// result (mask expansion, then jump flooding of velocity and density).
void do_voxelize_models(Context& ctx);

// The inverse transpose of a transform's linear part (its cofactor matrix
// over its determinant) in a 4 x 4 matrix with no translation; the identity
// for a singular matrix.
Mat4 normal_matrix_of(const Mat4& m);

}  // namespace flamelux_simulator
