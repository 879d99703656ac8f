#version 440 core
// Vertex-cache animation between two frames: each vertex of buffer 0 takes
// the position mix(its own, buffer 1's, subframe); other attributes stay.
#include "shaders/Common/model.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) buffer Frame_A { Model_Vertex frame_a[]; };
layout(std430, binding = 1) readonly buffer Frame_B { Model_Vertex frame_b[]; };
uniform uint n_verts;
uniform float subframe;

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= n_verts) return;
  frame_a[i].position.xyz = mix(frame_a[i].position.xyz, frame_b[i].position.xyz, subframe);
}
