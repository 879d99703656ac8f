#version 440 core
// The vector-grid display: the field of the active node (simulation
// velocity, vorticles, or one force) evaluated at every grid point, one
// entry per invocation. Points are in arrow spacings; the field is sampled
// in voxel units.
// The force shapes' distance stack: the deepest one the solver builds.
#define COOL_COMPILE_TIME_CONSTANT0 21
#define FORCES_VECTOR_FIELD_UNIT 0
#include "shaders/Common/simulation.glinc"
// The force shapes' distances come on their own binding here: binding 0
// holds the grid.
#undef BUFFER_BINDING_EMITTER_DISTANCE_DATA
#define BUFFER_BINDING_EMITTER_DISTANCE_DATA 2
#include "shaders/Common/forces.glinc"
#include "shaders/Common/vorticles.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#define VECTOR_GRID_VECTOR_FIELD 0
#define VECTOR_GRID_NOISE 1
#define VECTOR_GRID_SIMULATION 2
#define VECTOR_GRID_POINT 3
#define VECTOR_GRID_LINE 4
#define VECTOR_GRID_TOROIDAL 5
#define VECTOR_GRID_VORTICLES 6

layout(std430, binding = 0) buffer Vector_Grid { vec4 grid[]; };
layout(std430, binding = BUFFER_BINDING_VORTICLES) readonly buffer Vorticles_Data { Vorticle vorticles[]; };
layout(binding = 9) uniform sampler3D velocity_in;

uniform float density;
uniform float voxel_size;
uniform int mode;  // 0: 3D grid, 1: one plane
uniform float offset;
uniform int axis;
uniform int force_type;
uniform int node_id;  // the selected force node's id, its low 32 bits
uniform int vorticles_count;
uniform float vorticles_ramp;
uniform ivec3 volume_size;
uniform ivec3 grid_size;

int force_record_type(int grid_type) {
  switch (grid_type) {
    case VECTOR_GRID_VECTOR_FIELD: return FORCE_TYPE_VECTOR_FIELD;
    case VECTOR_GRID_NOISE: return FORCE_TYPE_NOISE;
    case VECTOR_GRID_POINT: return FORCE_TYPE_POINT;
    case VECTOR_GRID_LINE: return FORCE_TYPE_LINE;
    case VECTOR_GRID_TOROIDAL: return FORCE_TYPE_TOROIDAL;
  }
  return -1;
}

vec3 vorticles_at(vec3 x) {
  vec3 sum = vec3(0.0);
  int count = min(vorticles_count, vorticles.length());
  for (int i = 0; i < count; ++i) {
    Vorticle o = vorticles[i];
    vec3 d = x - o.position;
    float dist = length(d);
    if (dist >= o.size) continue;
    float weight = pow(1.0 - dist / (o.size + 0.001), vorticles_ramp);
    float life = clamp((0.5 - abs(o.current_lifetime - 0.5)) * 6.0, 0.0, 1.0);
    float intensity = min(1.0, length(o.rotation_axis)) * life;
    sum += o.rotation_axis * intensity * weight * o.push_velocity +
           normalize(cross(o.rotation_axis + 0.0001, d + 0.0001)) * intensity * weight * o.rotation_velocity;
  }
  return sum;
}

void main() {
  int index = int(gl_GlobalInvocationID.x);
  if (index >= grid.length()) return;
  ivec3 g = grid_size;
  ivec3 point;
  int points;
  if (mode == 0) {
    int slab = g.y * g.z;
    point = ivec3(index / max(slab, 1), (index % max(slab, 1)) / max(g.z, 1), (index % max(slab, 1)) % max(g.z, 1));
    points = g.x * slab;
  } else if (axis == 2) {
    point = ivec3(index / max(g.y, 1), index % max(g.y, 1), int(float(g.z) * offset));
    points = g.x * g.y;
  } else if (axis == 0) {
    point = ivec3(int(float(g.x) * offset), index / max(g.z, 1), index % max(g.z, 1));
    points = g.y * g.z;
  } else {
    point = ivec3(index / max(g.z, 1), int(float(g.y) * offset), index % max(g.z, 1));
    points = g.x * g.z;
  }
  // Entries past the grid hold nothing, so they never raise the maximum.
  if (index >= points) {
    grid[index] = vec4(0.0);
    return;
  }
  vec3 p = vec3(point) / density / voxel_size;
  if (force_type == VECTOR_GRID_SIMULATION) {
    grid[index] = vec4(texelFetch(velocity_in, ivec3(p), 0).xyz, 0.0);
    return;
  }
  if (force_type == VECTOR_GRID_VORTICLES) {
    grid[index] = vec4(vorticles_at(p), 0.0);
    return;
  }
  grid[index] = vec4(0.0);
  // The selected force's record: its kind, and but for the one vector field
  // its node's id (params[11], the low 32 bits).
  int wanted = force_record_type(force_type);
  for (int i = 0; i < forces.length(); ++i) {
    if (forces[i].type != wanted) continue;
    if (force_type != VECTOR_GRID_VECTOR_FIELD && floatBitsToInt(forces[i].params[11]) != node_id) continue;
    vec4 vel = texelFetch(velocity_in, clamp(ivec3(p), ivec3(0), max(volume_size - 1, ivec3(0))), 0);
    grid[index] = vec4(get_force(i, p, vel, vec4(0.0)).xyz, 0.0);
    return;
  }
}
