#version 440 core
// One pass of the largest-vector search over the vector grid: each
// invocation takes two neighbouring entries of the read range (vector
// lengths on the first pass, the maxima already found afterwards) and
// writes the larger into all four components of its entry of the write
// range. With an odd count the first invocation also takes the last entry,
// so no value is left out.
#include "shaders/Common/enums.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) buffer Vector_Grid { vec4 grid[]; };

uniform int read_offset;
uniform int write_offset;
uniform int read_count;
uniform bool first;

float value_at(int k) {
  vec4 e = grid[k];
  return first ? length(e.xyz) : e.x;
}

void main() {
  int index = int(gl_GlobalInvocationID.x);
  int outputs = max(read_count / 2, 1);
  if (index >= outputs) return;
  float m = value_at(read_offset + 2 * index);
  if (2 * index + 1 < read_count) m = max(m, value_at(read_offset + 2 * index + 1));
  if (index == 0 && read_count > 1 && (read_count & 1) == 1) m = max(m, value_at(read_offset + read_count - 1));
  grid[write_offset + index] = vec4(m);
}
