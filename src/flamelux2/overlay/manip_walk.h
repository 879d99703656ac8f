#pragma once
// Where the selected node sits in the world and how a drag is written back.
//
// Shapes, forces and point-like lights have no world placement of their own:
// the emitter or collider that uses them places them, through any Shape:
// Transform nodes in between, and a shape used twice is placed twice. The
// consumer walk `recurse` yields one placement (an entry: world position and
// Euler angles in degrees) per consumer reached. The accessors read a node's
// position, rotation and size by kind; the two setters write a dragged
// position or rotation into the fields the user edits.
#include <optional>
#include <vector>

#include "flamelux2/overlay/manip_util.h"

namespace graph {
struct Node;
}

namespace overlay {

// A position and a rotation; the identity is the origin with (0, 0, 0, 1).
struct Placement {
  Vec3 position{};
  Quat rotation{0, 0, 0, 1};
};

// The entries of a walk: world positions and world rotations (Euler angles,
// degrees) at the same index. The walk only appends.
struct Walk_Entries {
  std::vector<Vec3> positions;
  std::vector<Vec3> rotations;
  void clear() {
    positions.clear();
    rotations.clear();
  }
  size_t size() const { return positions.size(); }
};

// The quaternion of Euler angles in degrees (Z * Y * X, X turned first).
Quat quat_of_degrees(const Vec3& degrees);
// Euler angles in degrees of a unit quaternion.
Vec3 degrees_of_quat(const Quat& q);
// The 4 x 4 column-major rotation matrix of a unit quaternion.
std::array<double, 16> rotation_matrix(const Quat& q);
// The conjugate: the inverse of a unit quaternion.
inline Quat conjugate(const Quat& q) { return {-q.x, -q.y, -q.z, q.w}; }

// The node's position as the viewport shows it; `second_point` names the
// target of a spot or directional light. None for kinds without a position.
std::optional<Vec3> get_node_manip_position(graph::Node* node, bool second_point);
// The node's rotation (Euler degrees); a camera gives (pitch, roll, yaw).
// None for kinds without one (point force, vorticles, lights).
std::optional<Vec3> get_node_manip_rotation(graph::Node* node);
// The node's size as the scale gizmo starts from; (1, 1, 1) for kinds
// without a size.
Vec3 get_node_manip_scale(graph::Node* node);

Placement get_node_local_transform(graph::Node* node);
// (p + a.rotation v, b.rotation * a.rotation) for a = (p, a.rotation) and
// b = (v, b.rotation).
Placement compose_transforms(const Placement& a, const Placement& b);

// Appends one entry per consumer reached downstream of `node` through first
// output pins. A switched-off node yields nothing; a node that is neither a
// shape-like pass-through nor a consumer (the Scene, the Simulation) stands
// for the world origin. `consumer` keeps only that consumer's entries;
// `emitters_only` follows, below the first level, only links into particle
// emitters.
void recurse(graph::Node* node, Walk_Entries& out, const graph::Node* consumer, bool emitters_only,
             const Placement& parent);
// The walk of every link of `node`'s first output pin, in link order, from
// the identity.
void walk_consumers(graph::Node* node, Walk_Entries& out, const graph::Node* consumer = nullptr,
                    bool emitters_only = false);

// Outline records (kind `Shape`) of a Shape: Primitive node in
// `specific_manips`, one per entry of its walk restricted to particle
// emitters below the first level. Without `consumer` the list takes the
// number of entries; with one, the caller has sized the list and records are
// written from `first_index` on (never past the list's end).
void setup_shape_manip(Manip_State& state, graph::Node* shape, const graph::Node* consumer, size_t first_index);

// Plain stores of a dragged world position or rotation (Euler degrees) into
// the fields the user edits; kinds without such fields are left unchanged.
void set_node_manip_position(graph::Node* node, bool second_point, const Vec3& position);
void set_node_manip_rotation(graph::Node* node, const Vec3& degrees);

}  // namespace overlay
