#version 440 core
// Counts the voxels of the four quantities (the four channels of unit 0)
// into 100 bins each. Every work group counts into shared memory first, so
// the global counters receive at most 400 atomic adds per group.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

uniform ivec3 size;
uniform vec4 bin_size;  // the bin width of each quantity
layout(binding = 0) uniform sampler3D volume;
layout(std430, binding = 0) buffer Counters { uint counters[400]; };

shared uint group_counts[400];

void main() {
  uint lane = gl_LocalInvocationIndex;
  if (lane < 400u) group_counts[lane] = 0u;
  barrier();
  ivec3 p = ivec3(gl_GlobalInvocationID);
  if (all(lessThan(p, size))) {
    vec4 value = texelFetch(volume, p, 0);
    for (int k = 0; k < 4; ++k) {
      // The bin is decided in float: NaN is not counted, +inf and everything
      // from bin 100 on lies past the bins, -inf and negatives go to bin 0,
      // so no index can leave the quantity's 100 counters.
      float bin = floor(value[k] / bin_size[k]);
      if (isnan(bin) || !(bin < 100.0)) continue;
      atomicAdd(group_counts[k * 100 + int(max(bin, 0.0))], 1u);
    }
  }
  barrier();
  if (lane < 400u && group_counts[lane] != 0u) atomicAdd(counters[lane], group_counts[lane]);
}
