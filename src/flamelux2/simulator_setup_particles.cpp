/*
 * Moves shape particles on the CPU, asks the GPU where they touch colliders, and translates
 * particle emitter nodes into the data block the simulation uses. Each step, do_update_particles
 * spawns, moves and removes particles node by node, then runs one collision pass over all of them.
 * That pass packs the particles into one shared list, dispatches a compute program and copies its
 * answers into the feedback fields of each uploaded particle. The motion code reads those fields
 * on the next step, so collider contact and advection lag by one step. Feedback is matched to
 * particles by index alone, so nothing may spawn, remove or reorder particles between packing and
 * read-back. The emitter setup is separate from all this and only copies, scales and combines node
 * settings.
 */
#include "flamelux2/simulator_setup_particles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "flamelux2/nodes/node_particles_emitter.h"
#include "flamelux2/nodes/node_simulation.h"
#include "flamelux2/simulator/quaternion.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulator_run.h"
#include "flamelux2/simulator/simulator_run_parts.h"
#include "flamelux2/simulator/storage.h"
#include "flamelux2/simulator/types_enums.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/simulator_shapes.h"
#include "gl/gl.h"
#include "qts/runtime.h"
#include "qui/qprofiler/profiler.h"

namespace flamelux2 {

using namespace flamelux_simulator;
using namespace nodes;
using graph::Node;
using graph::node_if;
using graph::type_of;

namespace {

using V3 = std::array<float, 3>;

V3 f32x3(const std::array<double, 3>& v) { return {float(v[0]), float(v[1]), float(v[2])}; }
V3 operator+(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 operator-(V3 a, V3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 operator*(V3 a, float k) { return {a[0] * k, a[1] * k, a[2] * k}; }
float dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float length(V3 a) { return std::sqrt(dot(a, a)); }
V3 cross(V3 a, V3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
// A zero vector normalises to zero.
V3 normalise(V3 a) {
  // The test below is also false for a NaN length, so a vector with NaN in it comes out as zero as
  // well.
  const float l = length(a);
  return l > 0 ? a * (1.0f / l) : V3{};
}

// Both ends are narrowed to float before mixing, and t is not clamped. For example, lerp(2, 6,
// 0.25) gives 3.
float lerp(double min, double max, float t) { return float(min) + (float(max) - float(min)) * t; }
float lerp(const graph::Min_Max_Float& r, float t) { return lerp(r.min, r.max, t); }

// Rounds toward zero, so 2.9 gives 2 and -2.9 gives -2. Casting a double outside the int64 range
// is undefined, hence the clamp just inside it. NaN would pass through the clamp unchanged, so it
// is turned into 0 first.
int64_t trunc_i64(double v) {
  if (std::isnan(v)) return 0;
  return int64_t(std::clamp(std::trunc(v), -9.2e18, 9.2e18));
}

// A sampled curve at index i when its switch is on, else 1.
float curve_or_one(bool on, const std::array<float, 256>& values, size_t i) { return on ? values[i] : 1.0f; }

// ---------------------------------------------------------------- spawning

// How many particles the node emits this step; keeps the emission state.
int64_t spawn_count(Node_Shape_Particles& n, float dt) {
  // Nothing is counted while emission is off; the timers and the accumulator are reset by
  // step_node, not here.
  if (!n.emission) return 0;
  int64_t count = 0;
  switch (n.spawn_type) {
    case Particles_Spawn_Type::Continuous:
      // The fraction left over is carried to the next step, so low rates still emit. With a rate
      // of 96 and a dt of 1/64, a step adds 1.5: the first emits 1 and keeps 0.5, the second
      // reaches 2.0 and emits 2. The accumulator gives up the whole count even when the cap at the
      // end reduces it, so particles refused there are not made up later.
      n.particles_emission_accumulation += float(n.spawn_rate) * dt;
      count = int64_t(std::floor(n.particles_emission_accumulation));
      n.particles_emission_accumulation -= float(count);
      break;
    case Particles_Spawn_Type::Multi_Burst:
      // step_node has already taken dt off the timer, so a timer reset to 0 is due at once. With
      // 0.1 between bursts and a dt of 0.04 the timer runs 0.06, 0.02, -0.02, and the burst comes
      // on the third step.
      if (n.time_before_next_burst <= 0) {
        count = trunc_i64(n.burst_size.value);
        n.time_before_next_burst = float(n.time_between_bursts);  // reset, whatever the overshoot
      }
      break;
    case Particles_Spawn_Type::Single_Burst:
      // The flag stays set until step_node clears it, which happens when emission is off or on
      // simulation step 1. Turning emission off for a step and on again therefore arms another
      // burst.
      count = n.has_bursted ? 0 : trunc_i64(n.burst_size.value);
      n.has_bursted = true;
      break;
  }
  // The cap is per node, so several nodes together can still exceed the GPU list; the collision
  // pass deals with that. The result may be zero or negative, for instance from a negative burst
  // size, and the caller must spawn only for positive counts.
  return std::min<int64_t>(count, int64_t(SHAPE_PARTICLES_GPU_LIMIT) - int64_t(n.simulation_particles.size()));
}

// Range spawning on the surface: one coordinate snaps to a face.
void snap_to_face(std::array<float, 3>& r) {
  // True when coordinate k is strictly above or strictly below both others. The first such k wins,
  // so only one coordinate is snapped.
  const auto strict_extreme = [&](size_t k) {
    const float a = r[(k + 1) % 3], b = r[(k + 2) % 3];
    return (r[k] > a && r[k] > b) || (r[k] < a && r[k] < b);
  };
  for (size_t k = 0; k < 3; ++k)
    if (strict_extreme(k)) {
      // The snapped coordinate goes to the nearer end of 0..1. For example, (0.2, 0.7, 0.4)
      // becomes (0, 0.7, 0.4), since 0.2 is the smallest of the three. If all three are equal, no
      // coordinate qualifies and the point stays where it is.
      r[k] = r[k] < 0.5f ? 0.0f : 1.0f;
      return;
    }
}

// Returns an offset in the node's own frame; spawn rotates and translates it afterwards. It reads
// only r[0] to r[3], leaving the other draws for the remaining properties.
V3 spawn_position(const Node_Shape_Particles& n, const std::array<float, 15>& r) {
  switch (n.initial_pos_type) {
    case Particles_Initial_Position_Type::Sphere: {
      // The three draws are moved from 0..1 to -1..1 to give a direction, and r[3] then picks the
      // fraction of the radius unless the surface is asked for. If all three draws are exactly
      // 0.5, the direction is zero and the particle starts at the centre.
      const V3 d = normalise({2 * r[0] - 1, 2 * r[1] - 1, 2 * r[2] - 1});
      return d * (float(n.pos_radius) * (n.pos_surface ? 1.0f : r[3]));
    }
    case Particles_Initial_Position_Type::Range: {
      std::array<float, 3> t = {r[0], r[1], r[2]};
      if (n.pos_surface) snap_to_face(t);
      // pos_range is a half extent: a range of 3 with a draw of 0.25 gives 3 * (0.5 - 1) = -1.5,
      // and the draws together span -3 to 3.
      return {float(n.pos_range[0]) * (2 * t[0] - 1), float(n.pos_range[1]) * (2 * t[1] - 1),
              float(n.pos_range[2]) * (2 * t[2] - 1)};
    }
    default:
      // With any other type the particles start at the node's own position.
      return {};
  }
}

// Returns a velocity in the node's own frame, before spawn rotates it and applies speed_scale. p
// is the local spawn offset, not the world position, so directions taken from it point away from
// the node's origin.
V3 spawn_velocity(const Node_Shape_Particles& n, const std::array<float, 15>& r, V3 p) {
  switch (n.initial_speed_type) {
    case Particles_Initial_Speed_Type::Velocity_Range: {
      V3 t = {r[7], r[8], r[9]};
      // Puts the velocity on the ellipsoid that fits inside the min..max box instead of anywhere
      // within the box. A unit direction is moved from -1..1 to 0..1 and then used as the mixing
      // factor. With -4 and 4 on each axis this works out as 4 times the direction, so the speed
      // is 4 for any nonzero direction.
      if (n.extreme_speed) t = (normalise({r[7] - 0.5f, r[8] - 0.5f, r[9] - 0.5f}) + V3{1, 1, 1}) * 0.5f;
      V3 v;
      for (size_t a = 0; a < 3; ++a) v[a] = lerp(n.min_speed[a], n.max_speed[a], t[a]);
      return v;
    }
    case Particles_Initial_Speed_Type::Velocity_Cone: {
      const float c = float(std::cos(n.cone_spread * 3.14159265358979323846 / 180.0));
      // The cosine of the angle runs evenly from the cone's rim (r[7] = 0) to its axis (r[7] = 1).
      // With a spread of 60 degrees c is 0.5, and a draw of 0.5 gives a cosine of 0.75.
      const float cos_t = c + (1 - c) * r[7];
      // Rounding can push cos_t slightly above 1; the max keeps the square root from getting a
      // negative number and returning NaN.
      const float sin_t = std::sqrt(std::max(0.0f, 1 - cos_t * cos_t));
      const float phi = r[8] * 2 * 3.1415927f;
      // The same draw sets both angle and speed: a particle on the axis gets emit_max and one on
      // the rim gets emit_min.
      const float speed = lerp(n.emit_min, n.emit_max, r[7]);
      const V3 a = f32x3(n.cone_direction);
      // Shuffling the components gives a helper vector that is normally not parallel to the axis,
      // so the cross product yields a perpendicular u. The axis itself is not normalised here, so
      // the final speed matches the chosen one only for a cone_direction of unit length.
      V3 u = cross(a, {-a[2], a[0], a[1]});
      // Directions (t, -t, t) make the helper axis parallel to the cone's;
      // another helper keeps their spread.
      if (!(length(u) > 0)) u = cross(a, {0, 0, 1});
      u = normalise(u);
      const V3 w = cross(a, u);
      return (w * (std::cos(phi) * sin_t) + u * (std::sin(phi) * sin_t) + a * cos_t) * speed;
    }
    case Particles_Initial_Speed_Type::Velocity_From_Position:
      // A particle at the node's origin has no outward direction and starts at rest.
      if (p == V3{}) return {};
      return normalise(p) * lerp(n.emit_min, n.emit_max, r[7]);
  }
  return {};
}

// Appends count particles to the node. step_node calls this before its update loop, so new
// particles are already moved and aged in the step that creates them.
void spawn(Node_Shape_Particles& n, const Simulation_Context& sim, int64_t count, float dt) {
  // Seed and time fix the random sequence, so a replay with the same settings spawns the same
  // particles. The sum is done unsigned because signed overflow would be undefined, while unsigned
  // arithmetic wraps.
  int64_t s = int64_t(uint64_t(trunc_i64(n.seed.value)) * 91273u + uint64_t(trunc_i64(sim.simulation_time * 60)));
  const Quat q = quat_from_euler_degrees(n.transform.rotation);
  const V3 origin = f32x3(n.transform.position);
  for (int64_t k = 0; k < count; ++k) {
    // Each draw has a fixed slot: 0 to 3 position, 4 lifetime, 5 size, 7 to 9 velocity, 10 drag
    // and 12 to 14 spin. All fifteen are drawn for each particle whatever the modes are, so
    // switching one mode does not shift the values the other properties get.
    std::array<float, 15> r{};
    for (float& v : r) v = lcg_next(s);
    Particle_CPU p;
    p.init_lifetime = lerp(n.life_range, r[4]);
    p.init_size = p.size = lerp(n.size_range, r[5]);
    p.dragging = lerp(n.dragging_pc_range, r[10]);
    // Converts degrees per second to radians per step: 90 degrees per second at a dt of 1/60 is
    // stored as about 0.026. The dt is built into the stored value, so it must not be applied
    // again later.
    for (size_t a = 0; a < 3; ++a)
      p.rotational_speed[a] =
          lerp(n.min_init_rotation_speed[a], n.max_init_rotation_speed[a], r[12 + a]) * dt * 3.1415927f / 180.0f;
    const V3 local = spawn_position(n, r);
    // Rotate first, then translate; the other order would swing the node's position around the
    // world origin. The velocity is a direction, so it is rotated but not translated.
    p.position = quat_rotate(q, local) + origin;
    p.velocity = quat_rotate(q, spawn_velocity(n, r, local)) * float(n.speed_scale);
    n.simulation_particles.push_back(p);
  }
}

// ---------------------------------------------------------------- motion

using Collision = Particles_Collision_Type;

// A collision type answers two separate questions: what happens to the particle, and whether an
// impact is recorded. A value that matches none of these helpers leaves the particle alone at
// walls.
bool collides(Collision c) { return c == Collision::Collide || c == Collision::Collide_and_Generate_Impacts; }
bool kills(Collision c) { return c == Collision::Kill || c == Collision::Kill_and_Generate_Impacts; }
bool impacts(Collision c) {
  return c == Collision::Collide_and_Generate_Impacts || c == Collision::Kill_and_Generate_Impacts;
}

// The simulation box in world units, the same units as the particle positions.
struct Domain {
  V3 lower, upper;
};

// The box starts at minus the zero position and spans the voxel grid. With 100 voxels of 0.1 and a
// zero position of 2, the extent is 10, the centre is 3 and the bounds are -2 and 8.
Domain domain_of(const Simulation_Context& sim) {
  Domain d;
  for (size_t a = 0; a < 3; ++a) {
    const float extent = float(sim.num_voxels[a]) * sim.voxel_size;
    const float centre = extent / 2 - sim.zero_position_in_units[a];
    d.lower[a] = centre - extent / 2;
    d.upper[a] = centre + extent / 2;
  }
  return d;
}

// Advances one particle by dt. The order matters: old impact fades, collider contact is answered,
// flow and gravity act, then age, chaos, drag and movement, and the walls come last so that they
// correct the final position.
void update_particle(Node_Shape_Particles& n, Particle_CPU& p, size_t index, const Simulation_Context& sim,
                     const Domain& box, float dt) {
  // Fades linearly, taking about impact_decay seconds from 1 to 0. The small addend avoids
  // dividing by zero, so a decay of 0 clears the impact within a step at ordinary step lengths.
  // Fading comes before the collision code so that a new impact starts at its full value.
  p.impact_intensity = std::max(0.0f, p.impact_intensity - dt / float(n.impact_decay + 0.0001));
  // Speed at the start of the step. Impact size and life loss use it even for wall hits, where the
  // velocity has already been changed by everything in between.
  const float k0 = length(p.velocity);
  // Faster hits leave larger marks: with a scale of 50, a speed of 4 and a size of 0.1 the radius
  // is (0.5 * 4 + 1) * 0.1 = 0.3.
  const float impact_radius = (float(n.impact_velocity_scale_size * 0.01) * k0 + 1) * p.size;
  // The share of the velocity along the surface that survives a hit: a friction of 20 keeps 0.8.
  // The next value is the share of the speed into the surface that is returned.
  const float ff = float(1 - n.collisions_friction * 0.01);
  const float kb = float(n.collisions_bounce * 0.01);
  float chaos = float(n.chaos_range.max) * dt;
  const auto alive = [&] { return p.init_lifetime > p.current_life; };
  // Ages the particle by a percentage of its remaining life. With no velocity scaling, a reduction
  // of 50 and 4 seconds left adds 2 seconds. The max stops a hit from making the particle younger.
  const auto reduce_life = [&] {
    p.current_life += std::max(
        0.0f, float(n.impact_life_reduction) *
                  (p.init_lifetime - p.current_life - float(n.impact_velocity_scale_life_reduction * 0.01) * k0) *
                  0.01f);
  };
  // Stores where and how large the mark is, because the particle itself moves on while the mark
  // fades.
  const auto impact = [&](V3 at) {
    p.impact_intensity = 1;
    p.impact_stored_size = impact_radius;
    p.impact_position = at;
  };
  // An age equal to the lifetime would no longer count as alive but would not be removed by
  // step_node either, which tests for strictly greater. Hence the small extra.
  const auto kill = [&] { p.current_life = p.init_lifetime + 0.0001f; };

  // Colliders, as the last GPU pass reported them.
  const bool touched = p.feedback_collision && alive();
  // The contact flag was fixed before any kill below, so a particle killed here still counts as
  // touched and skips gravity and advection further down.
  if (touched) {
    const Collision c = n.collisions_shapes;
    if (collides(c)) {
      // Gravity joins the trial velocity before the direction test, so a particle at rest on a
      // floor still counts as pressing into it. It has to be added here because the later gravity
      // step is skipped for touched particles.
      V3 g = p.velocity;
      g[2] += float(n.gravity) * dt;
      const V3 normal = p.feedback_normal;
      const float d = dot(g, normal);
      // Only motion into the surface is answered; a particle already leaving keeps its velocity
      // and position.
      if (d < 0) {
        // Splits the velocity into parts along and into the surface. With g = (3, 0, -4), a normal
        // of (0, 0, 1), 0.8 kept and a bounce of 0.5, d is -4 and the result is (2.4, 0, 2).
        p.velocity = (g - normal * d) * ff + normal * (-d * kb);
        p.position = p.feedback_position;
        reduce_life();
        if (impacts(c)) impact(p.feedback_position);
        // Dividing by dt treats the feedback velocity as a distance per step, so a transfer of 100
        // adds the speed that covers this distance in one step. It is added after the bounce so
        // that friction does not reduce it.
        p.velocity = p.velocity + p.feedback_velocity * (float(n.collisions_transfer * 0.01) / dt);
      }
      // No random push in a step with collider contact.
      chaos = 0;
    } else if (kills(c)) {
      kill();
      if (impacts(c)) impact(p.feedback_position);
    }
  }
  // Share of life used up, taken before this step's ageing; the small addend keeps a zero lifetime
  // from dividing by zero. An age of 1 out of 4 gives 0.25, hence curve index 63. All curves in
  // this function use this one index.
  const float f = std::clamp(p.current_life / (p.init_lifetime + 0.0001f), 0.0f, 1.0f);
  const auto i = size_t(std::clamp(int32_t(f * 255.0f), 0, 255));
  if (!touched) {
    p.velocity[2] += float(n.gravity) * dt;
    const float ka = curve_or_one(n.advection_scale_by_life, n.advection_scale_life_values, i);
    const float kt = curve_or_one(n.tightness_scale_by_life, n.tightness_scale_life_values, i);
    // Two separate ways to follow the flow: advection adds a share of the feedback velocity, while
    // tightness blends toward it. At full tightness e is 1, the particle's own velocity drops out,
    // and it moves by the feedback velocity in each step.
    const V3 va = p.velocity + p.feedback_velocity * (float(n.advection * 0.01) * ka);
    const float e = float(n.tightness * 0.01) * kt;
    p.velocity = va * (1 - e) + p.feedback_velocity * (e / dt);
  }
  p.current_life += dt;
  p.size = p.init_size * curve_or_one(n.size_scale_by_life, n.size_scale_life_values, i);

  // The index gives each particle of a node its own draws. It is a place in the vector, not an
  // identity, so a particle moved by the removal loop continues with the draws of its new place.
  int64_t s = int64_t(uint64_t(trunc_i64(n.seed.value)) * 91273u + uint64_t(index) * 10u +
                      uint64_t(trunc_i64(sim.simulation_time * 60)));
  V3 c;
  // Moves a 0..1 draw to -1..1. The chaos factor already contains dt, so the push added below is
  // not multiplied by it again.
  for (float& v : c) v = (lcg_next(s) - 0.5f) * 2;
  p.velocity = p.velocity + c * (chaos * curve_or_one(n.chaos_scale_by_life, n.chaos_scale_life_values, i));
  p.velocity =
      p.velocity * (1 + p.dragging * -0.6f * dt * curve_or_one(n.drag_scale_by_life, n.drag_scale_life_values, i));
  // Uses the velocity just updated, so this step's forces already show in this step's movement.
  p.position = p.position + p.velocity * dt;

  // Walls: z lower, z upper, y lower, y upper, x lower, x upper.
  const Collision walls[6] = {n.collisions_z_minus, n.collisions_z_plus,  n.collisions_y_minus,
                              n.collisions_y_plus,  n.collisions_x_minus, n.collisions_x_plus};
  for (size_t w = 0; w < 6; ++w) {
    // A particle killed by one wall must not bounce off or mark the next one.
    if (!alive()) break;
    // Pairs of walls share an axis, counting down: w of 0 and 1 give z, 2 and 3 give y, 4 and 5
    // give x. The list above must keep this order.
    const size_t axis = 2 - w / 2;
    const bool lower = w % 2 == 0;
    // The wall is moved inward by the particle's size so that its edge, not its centre, stops
    // there. With a lower bound of -2 and a size of 0.1 the limit is -1.9.
    const float wall = lower ? box.lower[axis] + p.size : box.upper[axis] - p.size;
    if (!(lower ? wall >= p.position[axis] : p.position[axis] >= wall)) continue;
    const Collision c = walls[w];
    if (collides(c)) {
      // A particle in a corner can hit several walls in one step and then pays life and friction
      // for each of them.
      reduce_life();
      // Taking the absolute value and then a sign sends the particle inward whichever way it was
      // moving, so one already heading back is not turned outward again.
      p.velocity[axis] = std::abs(p.velocity[axis]) * kb * (lower ? 1.0f : -1.0f);
      p.position[axis] = wall;
      for (size_t o = 0; o < 3; ++o)
        if (o != axis) p.velocity[o] *= ff;
      if (impacts(c)) impact(p.position);
    } else if (kills(c)) {
      kill();
      if (impacts(c)) impact(p.position);
    }
  }
}

void step_node(Node_Shape_Particles& n, const Simulation_Context& sim, float dt) {
  // Clears the emission state while emission is off and on the first simulation step, so a
  // restarted run begins like the first one.
  if (!n.emission || sim.steps == 1) {
    n.has_bursted = false;
    n.particles_emission_accumulation = 0;
    n.time_before_next_burst = 0;
  }
  // The countdown runs even for an inactive shape and for other spawn types. It must come before
  // spawn_count, which tests the timer against zero.
  n.time_before_next_burst -= dt;
  if (!n.shape_active) return;  // frozen as it is
  const int64_t count = spawn_count(n, dt);
  // Spawning precedes the update loop, and push_back may move the vector's storage, so no
  // reference to a particle may be held across this call.
  if (count > 0) spawn(n, sim, count, dt);
  if (!n.simulation_particles.empty()) {
    const Domain box = domain_of(sim);
    for (size_t i = 0; i < n.simulation_particles.size(); ++i)
      update_particle(n, n.simulation_particles[i], i, sim, box, dt);
  }
  // Dead particles go once their impact has faded; the last takes their place.
  auto& ps = n.simulation_particles;
  // The index does not advance after a removal, because the particle moved into place i has not
  // been tested yet. Removal changes the order, which is harmless at this point: feedback is
  // stored inside each particle and travels with it, and the collision pass packs its list
  // afterwards.
  for (size_t i = 0; i < ps.size();) {
    if (ps[i].current_life > ps[i].init_lifetime && ps[i].impact_intensity <= 0) {
      ps[i] = ps.back();
      ps.pop_back();
    } else {
      ++i;
    }
  }
}

// ---------------------------------------------------------------- GPU stage

struct Particle_Feedback {
  // Each float fills the fourth place of a 16-byte row, since GLSL storage blocks align a vec3 to
  // 16 bytes. The three rows make the 48 bytes asserted below; changing a field here means
  // changing the shader's block too.
  V3 position;
  float collision;
  V3 normal_at_collision;
  float dummy1;
  V3 local_velocity;
  float dummy2;
};
static_assert(sizeof(Particle_Feedback) == 48);

constexpr size_t FEEDBACK_BYTES = size_t(SHAPE_PARTICLES_GPU_LIMIT) * sizeof(Particle_Feedback);

// Converts one particle from world units to the voxel grid. Position and impact use the same
// mapping, and the read-back undoes it for the contact position.
Particle_GPU to_gpu(const Particle_CPU& p, const Node_Shape_Particles& n, const Simulation_Context& sim) {
  const float vs = sim.voxel_size;
  const V3 zero = sim.zero_position_in_units;
  Particle_GPU g;
  // Shifts the origin to the grid's corner, then divides by the voxel size: x = 3 with a zero
  // position of 2 and voxels of 0.1 becomes 50.
  g.position = (p.position + zero) * (1.0f / vs);
  // A dead particle whose mark is still fading keeps its slot so that indices stay aligned, and is
  // marked by a size of -10000.
  g.size = p.init_lifetime > p.current_life ? p.size / vs : -10000.0f;
  g.velocity = p.velocity * vs;
  g.current_life = p.current_life;
  // These angles are already radians per step, so the quaternion is the rotation for a single
  // step.
  g.rotational_speed = quat_from_euler_radians(
      {double(p.rotational_speed[0]), double(p.rotational_speed[1]), double(p.rotational_speed[2])});
  g.impact_position = (p.impact_position + zero) * (1.0f / vs);
  // Shrinks with the fading intensity and reaches 0 when the mark is gone; the stored radius is
  // the one from the moment of the hit.
  g.impact_size = std::max(0.0f, float(n.impact_scale * 0.01) * p.impact_intensity * p.impact_stored_size) / vs;
  return g;
}

// Set while more particles exist than the GPU list holds, so the warning is
// given once per overflow rather than every step.
bool overflow_reported = false;

}  // namespace

// Packs, dispatches and reads back in one call. It must run after all nodes have been stepped,
// since it relies on the particle order they leave behind.
void shape_particles_collision_pass(Context& ctx, Project& project, const Node_Simulation& simulation) {
  Simulation_Context& sim = ctx.sim_ctx;
  sim.uniforms_particles.clear();
  int32_t k = 0;
  size_t left_out = 0;
  for (Node* node : project.graph->nodes) {
    auto* n = node_if<Node_Shape_Particles>(node);
    if (n == nullptr) continue;
    // Index of the node's first particle in the shared list. It is set for skipped nodes as well,
    // so none keeps an offset from an earlier step.
    n->particle_offset = k;
    if (!n->shape_active || n->simulation_particles.empty()) continue;
    // Given the slots already used, this says how many of the node's particles are uploaded. The
    // read-back loop must call it with the same arguments, or the two walks drift apart.
    const int32_t count = shape_particles_uploaded_count(k, n->simulation_particles.size());
    left_out += n->simulation_particles.size() - size_t(count);
    for (int32_t j = 0; j < count; ++j)
      sim.uniforms_particles.push_back(to_gpu(n->simulation_particles[size_t(j)], *n, sim));
    k += count;
  }
  if (left_out > 0 && !overflow_reported)
    qlog::warn("Shape: Particles: {} particles beyond the first {} get no collisions", left_out,
               SHAPE_PARTICLES_GPU_LIMIT);
  // Cleared as soon as everything fits again, so a later overflow gives a new warning.
  overflow_reported = left_out > 0;

  const std::optional<Program_Type> program = program_for_stack_depth(Program_Type::Shapes_Particles_Collisions_2,
                                                                      sim.uniforms_distance_ops_colliders_max_depth, 1);
  if (!program) return;  // deeper than any variant: the particles keep their feedback

  set_uniform_i32(ctx, *program, "particles_count", k);
  upload_collider_uniforms(ctx, *program, &sim.collision_uniforms);
  upload_storage(sim.ssbo_distance_fields_collider, BUFFER_BINDING_COLLIDER_DISTANCE_DATA,
                 sim.uniforms_distance_ops_colliders);
  upload_storage(sim.ssbo_particles, BUFFER_BINDING_PARTICLE_DATA, sim.uniforms_particles);
  if (sim.ssbo_particles_feedback == 0) {
    // Start-up makes it; a context without it gets one here.
    gl::api.CreateBuffers(1, &sim.ssbo_particles_feedback);
    gl::api.NamedBufferData(sim.ssbo_particles_feedback, GLsizeiptr(FEEDBACK_BYTES), nullptr, GL_DYNAMIC_COPY);
  }
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_PARTICLE_FEEDBACK_DATA, sim.ssbo_particles_feedback);
  using T = Texture_Name;
  const Texture_Binding samplers[] = {{T::Velocity},
                                      {T::Pressure},
                                      {T::Animation_SDF_Velocity0},
                                      {T::Animation_SDF_Velocity1},
                                      {T::Animation_SDF_Velocity2},
                                      {T::Animation_SDF_Velocity3},
                                      {T::Animation_Mask0},
                                      {T::Animation_Mask1},
                                      {T::Animation_Mask2},
                                      {T::Animation_Mask3}};
  // Kept as a function because the bindings are set once here and the same function is also handed
  // to the dispatch, which can then restore them.
  const auto bind_pass = [&] {
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_COLLIDER_DISTANCE_DATA,
                           sim.ssbo_distance_fields_collider);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_PARTICLE_DATA, sim.ssbo_particles);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_PARTICLE_FEEDBACK_DATA,
                           sim.ssbo_particles_feedback);
    bind_textures(ctx, samplers, {});
  };
  bind_pass();
  dispatch_shape_items(ctx, *program, 0, uint32_t(k), SHAPE_PASS_PARTICLE_COST,
                       particle_collider_operations(sim, Particle_Collider_Pass::Shape_Particles), bind_pass);
  gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
  // An unbuilt program ran nothing: there is nothing to read back.
  if (program_handle(ctx.programs[size_t(*program)]) == 0) return;

  // Sized for the full limit because the whole buffer is read, however few particles were sent.
  // Entries from k onward are not results of this pass, and the loop below does not reach them.
  std::vector<Particle_Feedback> feedback(SHAPE_PARTICLES_GPU_LIMIT);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_PARTICLE_FEEDBACK_DATA, sim.ssbo_particles_feedback);
  // The pass wrote through shader storage; make that visible to the read.
  gl::api.MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  // This read makes the CPU wait until the GPU has finished the pass, which is what allows the
  // results to be used straight away.
  gl::api.GetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(FEEDBACK_BYTES), feedback.data());

  const auto vs = float(simulation.voxel_size);
  // Repeats the first walk with the same node order, skips and counts. If two nodes hold 3 and 2
  // particles, the second starts at 3 and its particle 1 reads feedback[4].
  k = 0;
  for (Node* node : project.graph->nodes) {
    auto* n = node_if<Node_Shape_Particles>(node);
    if (n == nullptr) continue;
    n->particle_offset = k;
    if (!n->shape_active || n->simulation_particles.empty()) continue;
    const int32_t count = shape_particles_uploaded_count(k, n->simulation_particles.size());
    for (int32_t j = 0; j < count; ++j) {
      const Particle_Feedback& f = feedback[size_t(k + j)];
      Particle_CPU& p = n->simulation_particles[size_t(j)];
      p.feedback_collision = f.collision > 0;
      // Lengths come back in voxels and are scaled to world units; the normal is a direction and
      // is copied as it is.
      p.feedback_velocity = f.local_velocity * vs;
      p.feedback_normal = f.normal_at_collision;
      // The inverse of the mapping in to_gpu: scale first, then remove the zero position.
      p.feedback_position = f.position * vs - sim.zero_position_in_units;
    }
    k += count;
  }
}

// Runs one particle step for the whole graph. It needs exactly one simulation node that is on and
// not disabled; with none or more than one, nothing moves.
void do_update_particles(Context& ctx, Project& project) {
  quorvane_profiler::Scoped_OpenGL_Block zone("Sim: Update Particles");
  Node_Simulation* simulation = nullptr;
  for (Node* node : project.graph->nodes) {
    if (node->disabled || !node->on) continue;
    if (auto* s = node_if<Node_Simulation>(node)) {
      if (simulation != nullptr) return;
      simulation = s;
    }
  }
  if (simulation == nullptr) return;
  // The step length comes from the simulation's step rate, not from elapsed time: a rate of 60
  // gives 1/60.
  const float dt = float(1.0 / nodes::simulation_step_rate(*simulation));
  bool any = false;
  for (Node* node : project.graph->nodes) {
    auto* n = node_if<Node_Shape_Particles>(node);
    if (n == nullptr) continue;
    any = true;
    step_node(*n, ctx.sim_ctx, dt);
  }
  // One pass serves all nodes together, after the last of them has been stepped. Without any such
  // node the GPU work is skipped.
  if (any) shape_particles_collision_pass(ctx, project, *simulation);
}

// ---------------------------------------------------------------- particle emitters

namespace {

// Finds a pin by its label and returns the first match, or null. Pins without info are passed
// over, and callers must handle null.
graph::Input_Pin* first_input(Node* node, std::string_view label) {
  for (graph::Input_Pin* in : node->inputs)
    if (in->info != nullptr && in->info->label == label) return in;
  return nullptr;
}

graph::Output_Pin* first_output(Node* node, std::string_view label) {
  for (graph::Output_Pin* out : node->outputs)
    if (out->info != nullptr && out->info->label == label) return out;
  return nullptr;
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The clamp keeps large values
// within the range the cast can represent.
int32_t round_i32(double v) { return int32_t(std::clamp(std::round(v), -2147483648.0, 2147483647.0)); }

// Writes only the fields its shape uses; the others keep whatever the data block held before.
void set_primitive_sizes(const Node_Shape_Primitive& s, Particles_Emitter_Data& d) {
  using P = Primitive_Emit_Type;
  auto f = [](double v) { return float(v); };
  d.part_emission_type = nodes::emission_of_primitive(s.type);
  switch (s.type) {
    case P::Sphere:
      d.part_emission_sphere_radius = f(s.sphere_radius);
      break;
    case P::Box:
      // Full edge lengths become half extents: a box of 4, 2, 2 is passed as 2, 1, 1.
      d.part_emission_box_size = f32x3(s.box_size) * 0.5f;
      break;
    case P::Rounded_Box:
      d.part_emission_box_size = f32x3(s.rounded_box_size) * 0.5f;
      d.part_emission_box_bevel = f(s.rounded_box_bevel * 0.5);
      break;
    case P::Capsule:
      // For shapes without fields of their own, the box size serves as three plain parameters
      // whose meaning depends on the emission type. The order here has to match what the reader of
      // that type expects.
      d.part_emission_box_size = {f(s.capsule_radius), f(s.capsule_length), 0};
      break;
    case P::Torus:
      d.part_emission_torus_minor_radius = f(s.torus_inner_radius);
      d.part_emission_torus_major_radius = f(s.torus_outer_radius);
      break;
    case P::Cylinder:
      // Cylinder and tube heights are passed doubled, while the rounded cylinder and the cones
      // pass theirs unscaled, so the scale has to be checked for each shape.
      d.part_emission_cylinder_height = f(s.cylinder_height * 2);
      d.part_emission_cylinder_radius = f(s.cylinder_radius);
      break;
    case P::Rounded_Cylinder:
      d.part_emission_box_size = {f(s.rounded_cylinder_radius), f(s.rounded_cylinder_height),
                                  f(s.rounded_cylinder_bevel)};
      break;
    case P::Tube:
      d.part_emission_cylinder_height = f(s.tube_height * 2);
      d.part_emission_cylinder_radius = f(s.tube_radius);
      d.part_emission_tube_thickness = f(s.tube_thickness);
      break;
    case P::Cone:
      d.part_emission_box_size = {f(s.cone_radius_one), f(s.cone_radius_two), f(s.cone_height)};
      break;
    case P::Rounded_Cone:
      d.part_emission_box_size = {f(s.rounded_cone_radius_one), f(s.rounded_cone_radius_two), f(s.rounded_cone_height)};
      break;
    case P::Ellipsoid:
      d.part_emission_ellipsoid_size = f32x3(s.ellipsoid_radius);
      break;
    case P::Hemisphere:
      d.part_emission_sphere_radius = f(s.hemisphere_radius);
      break;
    case P::Spiral:
      d.part_emission_spiral_radius = f(s.spiral_radius);
      d.part_emission_spiral_revolutions = f(s.spiral_revolutions);
      d.part_emission_spiral_height = f(s.spiral_height);
      d.part_emission_spiral_pinching = f(s.spiral_pinching * 0.01);
      break;
  }
}

std::array<float, 4> quat_array(const Quat& q) { return {q.x, q.y, q.z, q.w}; }

// Emitter pose combined with the shape's pose at one moment.
void combine_pose(const Node_Transform& emitter, const std::array<double, 3>& shape_position,
                  const std::array<double, 3>& shape_rotation, std::array<float, 3>& position,
                  std::array<float, 4>& rotation_q) {
  // The shape's pose is taken as lying in the emitter's frame: its position is rotated by the
  // emitter, then shifted. With the emitter at (1, 0, 0) and a quarter turn that carries x onto y,
  // a shape at (2, 0, 0) ends up at (1, 2, 0).
  const Quat qe = quat_from_euler_degrees(emitter.rotation);
  position = f32x3(emitter.position) + quat_rotate(qe, f32x3(shape_position));
  rotation_q = quat_array(quat_mul(qe, quat_from_euler_degrees(shape_rotation)));
}

// Returns 0 when the node has no curve at that place. Curves are known only by position, so
// reordering them on the node would assign them to the wrong settings.
int32_t curve_id(const Node& node, size_t i) {
  return i < node.curve_datas.size() ? int32_t(node.curve_datas[i].unique_id) : 0;
}

}  // namespace

// Fills one data block for one shape link. A negative or out-of-range shape_link means no shape,
// which leaves a point emitter. shape_link_count must be at least 1, because the rate is divided
// by it. Fields of cases not taken are not cleared.
void setup_particles_emitter_data(const Simulation_Context& sim, Node_Particles_Emitter& e, Particles_Emitter_Data& d,
                                  Node_Simulation& simulation, int32_t shape_link, int32_t shape_link_count) {
  // 1. Whether the particles are rendered and injected.
  bool render = false;
  // Rendering needs a scene node linked directly to the simulation's Particles output.
  if (graph::Output_Pin* particles = first_output(&simulation, "Particles"))
    for (const graph::Input_Pin* in : particles->outputs)
      if (in->parent != nullptr && in->parent->info != nullptr && in->parent->info->type == type_of<Node_Scene>())
        render = true;
  const bool injection = e.part_injection && nodes_linked_directly(&simulation, &e);

  // 2. The emitter's own poses.
  d.position = f32x3(e.transform.position);
  // These values stand for the emitter alone. A linked primitive later replaces the three
  // positions and adds quaternions, while these Euler angles remain the emitter's.
  d.rotation = f32x3(e.transform.rotation);
  d.previous_position = f32x3(e.previous_transform.position);
  d.previous_rotation = f32x3(e.previous_transform.rotation);
  d.penultimate_position = f32x3(e.penultimate_transform.position);
  d.penultimate_rotation = f32x3(e.penultimate_transform.rotation);

  // 3. The shape it emits from.
  bool shape_active = true;
  // The fallback, kept when there is no link, when the source node is off, or when an import has
  // no uploaded model.
  d.part_emission_type = Particle_Emission_Type::Point;
  graph::Input_Pin* shape_pin = first_input(&e, "Shape");
  if (shape_pin != nullptr && shape_link >= 0 && size_t(shape_link) < shape_pin->inputs.size()) {
    graph::Output_Pin* link = shape_pin->inputs[size_t(shape_link)];
    Node* source = link->parent;
    if (source != nullptr && source->on) {
      if (auto* s = node_if<Node_Shape_Primitive>(source)) {
        set_primitive_sizes(*s, d);
        // An inactive shape still gets its sizes and poses filled in; only the rate and burst drop
        // to zero further down.
        shape_active = s->shape_active;
        combine_pose(e.transform, s->position, s->rotation, d.position, d.rotation_q);
        // Each moment combines both poses of that same moment, so movement of the emitter and of
        // the shape both show in the difference.
        combine_pose(e.previous_transform, s->previous_transform.position, s->previous_transform.rotation,
                     d.previous_position, d.previous_rotation_q);
        combine_pose(e.penultimate_transform, s->penultimate_transform.position, s->penultimate_transform.rotation,
                     d.penultimate_position, d.penultimate_rotation_q);
      } else if (auto* import = node_if<Node_Import>(source)) {
        if (import->asset != nullptr) {
          const int32_t slot = import_node_uploaded_model_slot(sim, *import);
          d.part_polygons_model_index = slot;
          if (slot >= 0) {
            d.part_emission_type = Particle_Emission_Type::From_Polygons;
            // The mask number is the place of the linked pin among the import's outputs, so a link
            // from the second output gives 1. Reordering those outputs would change which mask is
            // used.
            const auto at = std::find(import->outputs.begin(), import->outputs.end(), link);
            d.part_polygons_emission_mask = int32_t(at - import->outputs.begin());
          }
        }
      }
    }
  }

  // 4. The rate is shared among the shape links.
  const bool emitting = shape_active && e.on;
  // With 3 links and a rate of 300, each link's data gets 100, so adding links does not raise the
  // total.
  const double share = 1.0 / double(shape_link_count);
  d.part_emission_rate = emitting ? float(e.part_emission_rate * share) : 0.0f;
  d.part_emission_burst_size = emitting ? float(e.part_emission_burst_size * share) : 0.0f;
  d.part_emitter_active = e.part_emitter_active;
  d.part_emitter_burst = e.part_emitter_burst;
  d.part_blend_type = e.part_blend_type;
  d.part_type = e.part_type;
  d.part_emission_style = e.part_emission_style;
  d.part_emission_cond = e.part_emission_cond;
  d.part_emission_density = float(e.part_emission_density);
  // 5.
  d.part_style_entangled_count = round_i32(e.part_style_entangled_count.value);
  d.part_style_clumped_count = round_i32(e.part_style_clumped_count.value);
  d.part_style_clumped_size = float(e.part_style_clumped_size);
  d.part_emission_cluster_size = float(e.part_emission_cluster_size);
  d.particles_min_size = float(e.particles_size_limits.min);
  d.particles_max_size = float(e.particles_size_limits.max);
  d.particles_min_mass = float(e.particles_mass_limits.min);
  d.particles_max_mass = float(e.particles_mass_limits.max);
  // The percentage is inverted, so the ends trade places to keep min below max: limits of 20 and
  // 70 become 0.3 and 0.8.
  d.particles_min_physics = float(1 - e.particles_physics_limits.max * 0.01);
  d.particles_max_physics = float(1 - e.particles_physics_limits.min * 0.01);
  d.particles_min_lifetime = float(e.particles_lifetime_limits.min);
  d.particles_max_lifetime = float(e.particles_lifetime_limits.max);
  d.particles_initial_color_type = e.particles_initial_color_type;
  d.particles_initial_temperature_type = e.particles_initial_temperature_type;
  d.particles_color_filter_type = e.particles_color_filter_type;
  d.part_emission_velocity_ref = e.part_emission_velocity_ref;
  d.part_emission_surface = e.part_emission_surface;
  d.part_emission_jitter = float(e.part_emission_jitter);
  d.part_initial_velocity_type = e.part_initial_velocity_type;
  d.part_cone_direction = f32x3(e.part_cone_direction);
  d.pos_force_offset = f32x3(e.pos_force_offset);
  d.part_min_speed = f32x3(e.part_min_speed);
  d.part_max_speed = f32x3(e.part_max_speed);
  d.part_extreme_speed = e.part_extreme_speed;
  d.part_cone_inherited = e.part_cone_inherited;
  // Degrees become radians here; the factors of 0.01 nearby turn percentages into fractions.
  d.part_cone_spread = float(e.part_cone_spread * 3.14159265358979323846 / 180.0);
  d.part_cone_filled = float(e.part_cone_filled * 0.01);
  d.part_cone_rounding = float(e.part_cone_rounding * 0.01);
  d.part_emit_min = float(e.part_emit_limits.min);
  d.part_emit_max = float(e.part_emit_limits.max);
  d.part_speed_scale = float(e.part_speed_scale);
  d.part_inject_smoke = float(e.part_inject_smoke * 0.01);
  d.part_inject_flames = float(e.part_inject_flames * 0.01);
  // 7.
  const bool uniform_temperature =
      e.particles_initial_temperature_type == Particle_Initial_Temperature_Type::Uniform_Temperature;
  // A uniform temperature is passed as a range whose two ends are equal.
  d.part_inject_temperature_min =
      float(uniform_temperature ? e.part_uniform_temperature : e.part_inject_temperature.min);
  d.part_inject_temperature_max =
      float(uniform_temperature ? e.part_uniform_temperature : e.part_inject_temperature.max);
  d.part_inject_fuel = float(e.part_inject_fuel * 0.01);
  d.part_inject_velocity = float(e.part_inject_velocity * 0.01);
  d.particles_velocity_transfer = float(e.particles_velocity_transfer * 0.01);
  d.part_colliders_repulsion_distance = float(e.part_colliders_repulsion_distance);
  d.part_colliders_repulsion_intensity = float(e.part_colliders_repulsion_intensity * 0.01);
  d.particles_force_rnd_coherent = float(e.particles_force_rnd_coherent * 0.01);
  d.particles_bounciness_min = float(e.particles_bounciness_limits.min * 0.01);
  d.particles_bounciness_max = float(e.particles_bounciness_limits.max * 0.01);
  d.particles_friction_min = float(e.particles_friction_limits.min * 0.01);
  d.particles_friction_max = float(e.particles_friction_limits.max * 0.01);
  d.particles_occlusion = float(e.particles_occlusion);
  // 6. The colour filter's range, reversed when flipped.
  d.particles_color_filter_flip = e.particles_color_filter_flip;
  // Stays null for filter types without a range, and the filter limits in the data block are then
  // left as they were.
  const graph::Min_Max_Float* filter = nullptr;
  switch (e.particles_color_filter_type) {
    case Particle_Color_Filter_Type::Modulation_Over_Life:
      filter = &e.particles_filter_life_limits;
      break;
    case Particle_Color_Filter_Type::Modulation_Over_Size:
      filter = &e.particles_filter_size_limits;
      break;
    case Particle_Color_Filter_Type::Modulation_Over_Speed:
      filter = &e.particles_filter_speed_limits;
      break;
    default:
      break;
  }
  if (filter != nullptr) {
    // Flipping a range of 0 to 5 gives a min of 5 and a max of 0, so whoever uses these fields
    // cannot assume that min is the smaller.
    d.particles_filter_min = float(e.particles_color_filter_flip ? filter->max : filter->min);
    d.particles_filter_max = float(e.particles_color_filter_flip ? filter->min : filter->max);
  }
  const graph::Color_Rgba_Gradient& ic = e.particles_initial_color;
  const graph::Color_Rgba_Gradient& mc = e.particles_modulation_color;
  d.particles_initial_color = {float(ic.r), float(ic.g), float(ic.b), float(ic.a)};
  d.particles_modulation_color = {float(mc.r), float(mc.g), float(mc.b), float(mc.a)};
  d.part_display_scale = float(e.part_display_scale * 0.01);
  d.particles_color_boost = float(e.particles_color_boost);
  d.particles_alpha = float(e.particles_alpha);
  d.particles_alpha_att = float(e.particles_alpha_att);
  d.particles_color_att = float(e.particles_color_att);
  // 8. Curves by their place on the node.
  d.particles_size_curve = curve_id(e, 0);
  d.part_inject_temperature_ramp = curve_id(e, 1);
  d.part_curve_fade = curve_id(e, 2);
  d.particles_time_rnd = float(e.particles_time_rnd);
  d.particles_cycle_duration = float(e.particles_cycle_duration);
  d.particles_max_speed = float(e.particles_max_speed);
  d.particles_noise_frequency = float(e.particles_noise_frequency);
  d.particles_noise_speed = float(e.particles_noise_speed);
  d.particles_fading_rate = float(e.particles_fading_rate);
  d.part_smoke_fading_rate = float(e.part_smoke_fading_rate);
  d.part_flames_fading_rate = float(e.part_flames_fading_rate);
  d.part_temperature_fading_rate = float(e.part_temperature_fading_rate);
  d.part_fuel_fading_rate = float(e.part_fuel_fading_rate);
  d.part_velocity_fading_rate = float(e.part_velocity_fading_rate);
  d.part_bounce_randomization = float(e.part_bounce_randomization);
  d.part_tightness = float(e.part_tightness);
  d.part_gravity_intensity = float(e.part_gravity_intensity);
  d.part_velocity_damping = float(e.part_velocity_damping);
  d.particles_fading_probability = float(e.particles_fading_probability);
  d.particles_velocity_scale = float(e.particles_velocity_scale);
  d.particles_render_type = e.particles_render_type;
  d.particles_blur_type = e.particles_blur_type;
  d.particles_velocity_limit = float(e.particles_velocity_limit);
  d.particles_sharpness = float(e.particles_sharpness);
  d.particles_roundness = float(e.particles_roundness);
  d.part_emission_frozen = e.part_emission_frozen;
  d.part_injection = injection;
  d.part_bound_type = e.part_bound_type;
  d.part_ground_type = e.part_ground_type;
  const bool lit = e.part_type == Particle_Type::Lit, emissive = e.part_type == Particle_Type::Emissive;
  // Rendering needs both the emitter's switch and the scene link found at the start. In the same
  // way, light is injected only by emissive particles and occlusion only by lit ones, whatever the
  // switches say.
  d.part_render = e.part_render && render;
  d.part_inject_light = e.part_inject_light && emissive;
  d.part_inject_occlusion = e.part_inject_occlusion && lit;
  d.part_unfreeze_min_simulation_force = float(e.part_unfreeze_min_simulation_force);
  d.part_unfreeze_min_particles_force = float(e.part_unfreeze_min_particles_force);
  d.part_unfreeze_with_collision = e.part_unfreeze_with_collision;
  d.part_unfreeze_with_mask = e.part_unfreeze_with_mask;
  // The seed is cut toward zero, unlike the style counts above, which are rounded: 2.7 gives 2
  // here but 3 there.
  d.seed = int32_t(std::clamp(std::trunc(e.seed.value), -2147483648.0, 2147483647.0));
  // 9. The flag word, last.
  int32_t flags = 0;
  // The first three flags read the combined values from the data block, not the raw switches, so
  // this has to follow the lines that set them.
  if (d.part_render) flags |= PARTICLES_EMITTER_FLAG_RENDER;
  if (d.part_inject_light) flags |= PARTICLES_EMITTER_FLAG_INJECT_LIGHT;
  if (d.part_inject_occlusion) flags |= PARTICLES_EMITTER_FLAG_INJECT_OCCLUSION;
  if (e.part_injection) flags |= PARTICLES_EMITTER_FLAG_INJECTION;
  if (lit) flags |= PARTICLES_EMITTER_FLAG_LIT;
  if (emissive) flags |= PARTICLES_EMITTER_FLAG_EMISSIVE;
  if (e.part_pause_until_unfreeze) flags |= PARTICLES_EMITTER_FLAG_PAUSE_UNTIL_UNFREEZE;
  if (e.part_unfreeze_with_collision) flags |= PARTICLES_EMITTER_FLAG_UNFREEZE_WITH_COLLISION;
  if (e.part_unfreeze_with_mask) flags |= PARTICLES_EMITTER_FLAG_UNFREEZE_WITH_MASK;
  d.flags = flags;
}

}  // namespace flamelux2
