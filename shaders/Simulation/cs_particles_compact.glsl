#version 440 core
// Lists the live trail groups of one compaction block. Each work group looks
// at 1024 consecutive groups, four consecutive ones per invocation; a
// work-group prefix sum of the invocations' live counts places every live
// leader once, and one atomic add per work group reserves its run of the
// list. The order of the runs follows the atomic adds.
#extension GL_ARB_shader_atomic_counter_ops : require
#include "shaders/Simulation/Includes/particles_scan.glinc"
#include "shaders/Common/enums.glinc"
#include "shaders/Common/gpu_particles.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_DATA) readonly buffer Particles { GPU_particle particles[]; };
layout(std430, binding = BUFFER_BINDING_PARTICLES_COMPACT_INDEX_DATA) writeonly buffer Live_List { uint live_list[]; };
layout(binding = 0, offset = 0) uniform atomic_uint live_groups;

uniform uint start;
uniform uint list_capacity;  // records in the block
uniform uint group_size;

shared uint live_flags[1024];
shared uint reserved_base;

void main() {
  uint l = gl_LocalInvocationIndex;
  uint first = gl_WorkGroupID.x * 1024u;
  uint g = max(group_size, 1u);
  // Neighbouring invocations read neighbouring leaders; the flags are stored
  // transposed so that each invocation then owns four consecutive groups.
  for (uint j = 0u; j < 4u; ++j) {
    uint e = l + 256u * j;
    uint k = first + e;
    bool live = k * g < list_capacity && particles[start + k * g].lifetime > 0.0;
    live_flags[(e & 3u) * 256u + (e >> 2u)] = live ? 1u : 0u;
  }
  barrier();
  uint bits = 0u;
  for (uint j = 0u; j < 4u; ++j) bits |= live_flags[j * 256u + l] << j;
  uint total;
  uint offset = scan_workgroup_exclusive(uint(bitCount(bits)), total);
  if (l == 0u) reserved_base = total > 0u ? atomicCounterAddARB(live_groups, total) : 0u;
  barrier();
  uint slot = reserved_base + offset;
  for (uint j = 0u; j < 4u; ++j) {
    if ((bits & (1u << j)) == 0u) continue;
    if (slot < list_capacity) live_list[slot] = start + (first + 4u * l + j) * g;
    ++slot;
  }
}
