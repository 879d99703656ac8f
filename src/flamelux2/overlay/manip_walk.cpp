/*
 * Follows links downstream from a node to find where its consumers place it, and reads and writes
 * the placement of single nodes. A walk starts at the nodes linked to the first output, collects
 * the transforms of pass-through nodes in `recurse`, and appends an entry at each consumer. The
 * starting node's own transform is not part of an entry; `setup_shape_manip` applies it
 * afterwards. For many kinds the getters read the evaluated `transform` while the setters store
 * into separate fields, so a stored value need not show up in the next read.
 */
#include "flamelux2/overlay/manip_walk.h"

#include <cmath>

#include "flamelux2/nodes/node_records.h"
#include "graph/node.h"
#include "qts/runtime.h"

namespace overlay {

namespace {

using graph::node_if;
using Type = flamelux_simulator::Primitive_Emit_Type;

template <typename... T>
bool is_any(const graph::Node* node) {
  // Tolerates a null node or a node without type info, and then matches no type.
  if (node == nullptr || node->info == nullptr) return false;
  return ((node->info->type == graph::type_of<T>()) || ...);
}

// The kinds a consumer walk passes through towards the nodes that use them.
bool is_pass_through(const graph::Node* n) {
  // Must share no type with `is_consumer`: `recurse` tests this list first, so a type in both
  // would never end a walk.
  return is_any<nodes::Node_Shape_Primitive, nodes::Node_Shape_Blend, nodes::Node_Shape_Burst,
                nodes::Node_Shape_Transform, nodes::Node_Light_Point, nodes::Node_Light_Spot,
                nodes::Node_Light_Directional, nodes::Node_Light_Ambient, nodes::Node_Force_Line,
                nodes::Node_Force_Point, nodes::Node_Force_Toroidal, nodes::Node_Force_Noise,
                nodes::Node_Force_Vector_Field, nodes::Node_Force_Vorticles>(n);
}

// The kinds that place what is linked into them.
bool is_consumer(const graph::Node* n) {
  // Shape: Particles belongs here although it is a shape, so a walk that reaches it ends with an
  // entry instead of going on.
  return is_any<nodes::Node_Collider, nodes::Node_Emitter, nodes::Node_Particles_Emitter, nodes::Node_Import,
                nodes::Node_Camera, nodes::Node_Shape_Particles>(n);
}

// The evaluated transform of the positioned kinds.
const nodes::Node_Transform* evaluated_transform(graph::Node* n) {
  // Blend nodes, lights, the camera and imports have no branch here. Callers must handle the null
  // result or try those kinds themselves.
  if (auto* r = node_if<nodes::Node_Collider>(n)) return &r->transform;
  if (auto* r = node_if<nodes::Node_Emitter>(n)) return &r->transform;
  if (auto* r = node_if<nodes::Node_Particles_Emitter>(n)) return &r->transform;
  if (auto* r = node_if<nodes::Node_Shape_Primitive>(n)) return &r->transform;
  if (auto* r = node_if<nodes::Node_Shape_Burst>(n)) return &r->transform;
  if (auto* r = node_if<nodes::Node_Shape_Transform>(n)) return &r->transform;
  if (auto* r = node_if<nodes::Node_Shape_Particles>(n)) return &r->transform;
  if (auto* r = node_if<nodes::Node_Force_Line>(n)) return &r->transform;
  if (auto* r = node_if<nodes::Node_Force_Point>(n)) return &r->transform;
  if (auto* r = node_if<nodes::Node_Force_Toroidal>(n)) return &r->transform;
  if (auto* r = node_if<nodes::Node_Force_Noise>(n)) return &r->transform;
  if (auto* r = node_if<nodes::Node_Force_Vector_Field>(n)) return &r->transform;
  if (auto* r = node_if<nodes::Node_Force_Vorticles>(n)) return &r->transform;
  return nullptr;
}

// The first output pin's links, as the nodes at their other ends.
template <typename F>
void for_each_consumer_link(graph::Node* node, F&& f) {
  // Only output 0 is followed, and a node with no outputs has no consumers. A consumer linked
  // twice is reported twice, which gives it two entries.
  if (node->outputs.empty() || node->outputs[0] == nullptr) return;
  for (graph::Input_Pin* in : node->outputs[0]->outputs)
    if (in != nullptr && in->parent != nullptr) f(in->parent);
}

double len2d(double a, double b) { return std::sqrt(a * a + b * b); }

}  // namespace

Quat quat_of_degrees(const Vec3& d) {
  return quat_from_euler_radians(Vec3{d[0] * DEG_TO_RAD, d[1] * DEG_TO_RAD, d[2] * DEG_TO_RAD});
}

Vec3 degrees_of_quat(const Quat& q) {
  // The angles can differ from those the quaternion was made from, because Y stays within 90
  // degrees: (0, 120, 0) comes back as (180, 60, 180) up to sign, the same rotation.
  Vec3 r = euler_from_quat(q);
  return {r[0] * RAD_TO_DEG, r[1] * RAD_TO_DEG, r[2] * RAD_TO_DEG};
}

std::array<double, 16> rotation_matrix(const Quat& q) {
  double x = q.x, y = q.y, z = q.z, w = q.w;
  // Each source row is one column of the matrix. The 1 - 2(...) terms hold for unit length only; a
  // quarter turn about Z gives the first column (0, 1, 0, 0). The translation stays zero because
  // records carry their position separately.
  return {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
          2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
          2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,
          0, 0, 0, 1};
}

std::optional<Vec3> get_node_manip_position(graph::Node* node, bool second_point) {
  if (const nodes::Node_Transform* t = evaluated_transform(node)) return t->position;
  if (auto* c = node_if<nodes::Node_Camera>(node)) return c->position;
  if (auto* i = node_if<nodes::Node_Import>(node)) return i->curr_xform.position;
  if (auto* l = node_if<nodes::Node_Light_Point>(node)) return l->light_position;
  // Only the spot and directional lights look at `second_point`; the other kinds return their
  // single position either way.
  if (auto* l = node_if<nodes::Node_Light_Spot>(node)) return second_point ? l->light_target_position : l->light_position;
  if (auto* l = node_if<nodes::Node_Light_Directional>(node))
    return second_point ? l->light_target_position : l->light_source_position;
  if (auto* l = node_if<nodes::Node_Light_Ambient>(node)) return l->ambient_position;
  return std::nullopt;
}

std::optional<Vec3> get_node_manip_rotation(graph::Node* node) {
  // Roll sits in the Y slot and yaw in the Z slot. `set_node_manip_rotation` unpacks in the same
  // order, so the two must change together.
  if (auto* c = node_if<nodes::Node_Camera>(node)) return Vec3{c->pitch, c->roll, c->yaw};
  if (auto* i = node_if<nodes::Node_Import>(node)) return i->curr_xform.rotation;
  // A point force and the vorticles turn nothing: their rotation is not shown.
  if (is_any<nodes::Node_Force_Point, nodes::Node_Force_Vorticles>(node)) return std::nullopt;
  // Has to come after the test above, since the point force and the vorticles do have a
  // `transform` and would otherwise report its rotation.
  if (const nodes::Node_Transform* t = evaluated_transform(node)) return t->rotation;
  return std::nullopt;
}

Vec3 get_node_manip_scale(graph::Node* node) {
  if (auto* f = node_if<nodes::Node_Force_Vector_Field>(node)) return {f->scale, f->scale, f->scale};
  if (auto* f = node_if<nodes::Node_Force_Noise>(node)) return {f->scale, f->scale, f->scale};
  if (auto* i = node_if<nodes::Node_Import>(node)) {
    double s = i->curr_xform.scale;
    return {s, s, s};
  }
  // From here on only a primitive shape has a size to report; its active type decides which fields
  // count.
  auto* p = node_if<nodes::Node_Shape_Primitive>(node);
  if (p == nullptr) return {1, 1, 1};
  auto all = [](double v) { return Vec3{v, v, v}; };
  switch (p->type) {
    case Type::Sphere:
      return all(p->sphere_radius);
    case Type::Box:
      // The full edge lengths, whereas `setup_shape_manip` halves them for its outline.
      return p->box_size;
    case Type::Rounded_Box:
      return p->rounded_box_size;
    case Type::Torus:
      return all(p->torus_outer_radius);
    case Type::Cylinder:
      return {p->cylinder_radius, p->cylinder_radius, p->cylinder_height};
    case Type::Rounded_Cylinder: {
      // Equals the radius times the square root of 2, so a radius of 1 gives about 1.414.
      double r = len2d(p->rounded_cylinder_radius, p->rounded_cylinder_radius);
      return {r, r, p->rounded_cylinder_height};
    }
    case Type::Tube: {
      double r = len2d(p->tube_radius, p->tube_radius);
      return {r, r, p->tube_height};
    }
    case Type::Cone:
      return all(p->cone_height);
    case Type::Rounded_Cone:
      return all(p->rounded_cone_height);
    case Type::Hemisphere:
      return all(p->hemisphere_radius);
    case Type::Spiral:
      return all(p->spiral_radius);
    default:
      return {1, 1, 1};
  }
}

Placement get_node_local_transform(graph::Node* node) {
  Placement p;
  // Lights count from their own position, not from their target. A kind without a position or
  // rotation keeps the identity for that part, so a Blend node passes a walk's placement on
  // unchanged.
  if (std::optional<Vec3> pos = get_node_manip_position(node, false)) p.position = *pos;
  if (std::optional<Vec3> rot = get_node_manip_rotation(node)) p.rotation = quat_of_degrees(*rot);
  return p;
}

Placement compose_transforms(const Placement& a, const Placement& b) {
  // The order of the arguments matters: `b` is placed inside `a`. With `a` at (1, 0, 0) turned 90
  // degrees about Z and `b` at (1, 0, 0), the position is (1, 1, 0).
  return {a.position + quat_rotate(a.rotation, b.position), quat_mul(b.rotation, a.rotation)};
}

void recurse(graph::Node* node, Walk_Entries& out, const graph::Node* consumer, bool emitters_only,
             const Placement& parent) {
  // Tested before anything else, so a switched-off node also cuts off everything reached through
  // it. `node` must not be null; the link helper already skips null ends.
  if (!node->on) return;
  if (is_pass_through(node)) {
    // Computed once and shared by all links, so each branch starts from the same placement. No
    // visited nodes are remembered, so the links must not form a cycle.
    Placement next = compose_transforms(get_node_local_transform(node), parent);
    for_each_consumer_link(node, [&](graph::Node* other) {
      // Applies to links leaving a pass-through node, not to the node the walk began with. Shape
      // to Transform to particle emitter gives an entry; with a second Transform in between, the
      // walk stops there.
      if (emitters_only && !is_any<nodes::Node_Particles_Emitter>(other)) return;
      recurse(other, out, consumer, emitters_only, next);
    });
  } else if (is_consumer(node)) {
    if (consumer != nullptr && consumer != node) return;
    // Without rotations, a Transform at (1, 0, 0) leading to an emitter at (0, 0, 5) gives the
    // entry (1, 0, 5).
    Placement world = compose_transforms(parent, get_node_local_transform(node));
    // Both lists must grow together, because readers pair them by index and `size` looks at the
    // positions alone.
    out.positions.push_back(world.position);
    out.rotations.push_back(degrees_of_quat(world.rotation));
  } else {
    // The Scene, the Simulation and the like stand for the world origin.
    out.positions.push_back({0, 0, 0});
    out.rotations.push_back({0, 0, 0});
  }
}

void walk_consumers(graph::Node* node, Walk_Entries& out, const graph::Node* consumer, bool emitters_only) {
  // Every link starts from a fresh identity, so one consumer's placement never leaks into the
  // next. Entries are appended; a caller that reuses `out` has to clear it first.
  for_each_consumer_link(node, [&](graph::Node* other) { recurse(other, out, consumer, emitters_only, Placement{}); });
}

void setup_shape_manip(Manip_State& state, graph::Node* shape, const graph::Node* consumer, size_t first_index) {
  auto* p = graph::node_as<nodes::Node_Shape_Primitive>(shape);
  std::optional<Vec3> own = get_node_manip_position(shape, false);
  // `own` is dereferenced for every entry below, so a missing position has to be caught here.
  qts::ensure(own.has_value(), "a primitive shape has a position");
  std::optional<Vec3> own_rotation = get_node_manip_rotation(shape);
  Quat qn = own_rotation ? quat_of_degrees(*own_rotation) : Quat{0, 0, 0, 1};

  Walk_Entries entries;
  // Only a capacity hint taken from the list's present size; the walk may append more or fewer
  // entries.
  entries.positions.reserve(state.specific_manips.size());
  entries.rotations.reserve(state.specific_manips.size());
  for_each_consumer_link(shape, [&](graph::Node* other) { recurse(other, entries, consumer, true, Placement{}); });
  // Done before the loop, which writes no further than the list's end. With a `consumer` the size
  // is left alone, so outlines of several shapes can share the list at different values of
  // `first_index`.
  if (consumer == nullptr) state.specific_manips.resize(entries.size());

  for (size_t i = 0; i < entries.size() && first_index + i < state.specific_manips.size(); ++i) {
    // The record is reused, not reset. Fields that a case below does not assign, such as `scale`
    // for a sphere, keep their former values, so `subtype` tells which ones apply.
    Manip& r = state.specific_manips[first_index + i];
    Quat qe = quat_of_degrees(entries.rotations[i]);
    r.kind = Manip_Kind::Shape;
    // The shape's own offset is turned by the entry before it is added: an entry at (1, 0, 5)
    // without rotation and a shape at (0, 2, 0) give (1, 2, 5).
    r.position = entries.positions[i] + quat_rotate(qe, *own);
    // The shape's rotation is the right-hand factor and so acts first, followed by that of the
    // entry.
    r.matrix = rotation_matrix(quat_mul(qe, qn));
    r.subtype = int64_t(p->type);
    auto all = [](double v) { return Vec3{v, v, v}; };
    // Keeps the outline slightly outside the surface, so a sphere of radius 1 is outlined at 1.05.
    constexpr double PAD = 0.05;
    switch (p->type) {
      case Type::Sphere:
        r.start_scale = all(p->sphere_radius + PAD);
        break;
      case Type::Box:
        // Halved first and padded after, so the margin is the full 0.05 on each side: an edge of 2
        // gives 1.05.
        r.start_scale = p->box_size * 0.5 + all(PAD);
        break;
      case Type::Rounded_Box:
        r.start_scale = p->rounded_box_size * 0.5 + all(PAD);
        r.scale = all(p->rounded_box_bevel);
        break;
      case Type::Capsule:
        r.start_scale = {p->capsule_length + PAD, p->capsule_length + PAD, p->capsule_radius * 0.5 + PAD};
        break;
      case Type::Torus:
        // The overall reach, with the two radii also kept apart in `scale`. Outer 1 and inner 0.25
        // give 1.25 here, then 1 and 0.275.
        r.start_scale = all(p->torus_inner_radius + p->torus_outer_radius);
        r.scale[0] = p->torus_outer_radius;
        r.scale[1] = p->torus_inner_radius + 0.025;
        break;
      case Type::Cylinder:
        r.start_scale = {p->cylinder_radius + PAD, p->cylinder_radius + PAD, p->cylinder_height + PAD};
        break;
      case Type::Rounded_Cylinder:
        r.start_scale = {p->rounded_cylinder_radius + PAD, p->rounded_cylinder_radius + PAD,
                         p->rounded_cylinder_height + PAD};
        // The bevel goes in unpadded, as for the rounded box; the margin is already in
        // `start_scale`.
        r.scale = all(p->rounded_cylinder_bevel);
        break;
      case Type::Tube:
        r.start_scale = {p->tube_radius + PAD, p->tube_radius + PAD, p->tube_height + PAD};
        r.scale = all(p->tube_thickness + PAD);
        break;
      case Type::Cone:
        r.start_scale = {p->cone_radius_one + PAD, p->cone_radius_one + PAD, p->cone_height + PAD};
        // `start_scale` holds the first radius and the height, which leaves `scale` to carry the
        // second radius. The rounded cone is laid out the same way.
        r.scale = all(p->cone_radius_two + PAD);
        break;
      case Type::Rounded_Cone:
        r.start_scale = {p->rounded_cone_radius_one + PAD, p->rounded_cone_radius_one + PAD,
                         p->rounded_cone_height + PAD};
        r.scale = all(p->rounded_cone_radius_two + PAD);
        break;
      case Type::Ellipsoid:
        r.start_scale = p->ellipsoid_radius + all(PAD);
        break;
      case Type::Hemisphere:
        r.start_scale = all(p->hemisphere_radius + PAD);
        break;
      case Type::Spiral:
        // The spiral's dimensions travel in `offset` instead, so this stays at one. Only the
        // radius and height there are padded, since the number of revolutions is not a length.
        r.start_scale = {1, 1, 1};
        r.scale = all(p->spiral_pinching);
        r.offset = {p->spiral_radius + PAD, p->spiral_revolutions, p->spiral_height + PAD};
        break;
    }
  }
}

void set_node_manip_position(graph::Node* node, bool second_point, const Vec3& v) {
  if (auto* c = node_if<nodes::Node_Camera>(node)) {
    // Goes into `exposed`, while `get_node_manip_position` reads the camera's `position`.
    c->exposed.position = v;
  } else if (auto* i = node_if<nodes::Node_Import>(node)) {
    i->curr_xform.position = v;
  } else if (auto* l = node_if<nodes::Node_Light_Spot>(node)) {
    (second_point ? l->light_target_position : l->light_position) = v;
  } else if (auto* d = node_if<nodes::Node_Light_Directional>(node)) {
    (second_point ? d->light_target_position : d->light_source_position) = v;
  } else if (auto* p = node_if<nodes::Node_Light_Point>(node)) {
    p->light_position = v;
  } else if (auto* a = node_if<nodes::Node_Light_Ambient>(node)) {
    a->ambient_position = v;
  } else if (auto* n1 = node_if<nodes::Node_Collider>(node)) {
    // From here down the node's own `position` is written, not `transform.position`, which the
    // getter returns. The value is stored as given, so no consumer's placement is taken out of it
    // here.
    n1->position = v;
  } else if (auto* n2 = node_if<nodes::Node_Emitter>(node)) {
    n2->position = v;
  } else if (auto* n3 = node_if<nodes::Node_Shape_Primitive>(node)) {
    n3->position = v;
  } else if (auto* n4 = node_if<nodes::Node_Shape_Burst>(node)) {
    n4->position = v;
  } else if (auto* n5 = node_if<nodes::Node_Shape_Transform>(node)) {
    n5->position = v;
  } else if (auto* n6 = node_if<nodes::Node_Shape_Particles>(node)) {
    n6->position = v;
  } else if (auto* n7 = node_if<nodes::Node_Particles_Emitter>(node)) {
    n7->position = v;
  } else if (auto* n8 = node_if<nodes::Node_Force_Line>(node)) {
    n8->position = v;
  } else if (auto* n9 = node_if<nodes::Node_Force_Point>(node)) {
    n9->position = v;
  } else if (auto* n10 = node_if<nodes::Node_Force_Toroidal>(node)) {
    n10->position = v;
  } else if (auto* n11 = node_if<nodes::Node_Force_Noise>(node)) {
    n11->position = v;
  } else if (auto* n12 = node_if<nodes::Node_Force_Vector_Field>(node)) {
    n12->position = v;
  } else if (auto* n13 = node_if<nodes::Node_Force_Vorticles>(node)) {
    n13->position = v;
  }
}

void set_node_manip_rotation(graph::Node* node, const Vec3& v) {
  if (auto* c = node_if<nodes::Node_Camera>(node)) {
    // The same pitch, roll, yaw order in which `get_node_manip_rotation` packs the camera's
    // angles.
    c->exposed.pitch = v[0];
    c->exposed.roll = v[1];
    c->exposed.yaw = v[2];
  } else if (auto* i = node_if<nodes::Node_Import>(node)) {
    // An import is read and written through the same `curr_xform`, so the new rotation is visible
    // to the getter at once.
    i->curr_xform.rotation = v;
  } else if (auto* n1 = node_if<nodes::Node_Collider>(node)) {
    // Lights, the point force and the vorticles have no branch in this chain, matching the kinds
    // for which the getter returns nothing.
    n1->rotation = v;
  } else if (auto* n2 = node_if<nodes::Node_Emitter>(node)) {
    n2->rotation = v;
  } else if (auto* n3 = node_if<nodes::Node_Shape_Primitive>(node)) {
    n3->rotation = v;
  } else if (auto* n4 = node_if<nodes::Node_Shape_Burst>(node)) {
    n4->rotation = v;
  } else if (auto* n5 = node_if<nodes::Node_Shape_Transform>(node)) {
    n5->rotation = v;
  } else if (auto* n6 = node_if<nodes::Node_Shape_Particles>(node)) {
    n6->rotation = v;
  } else if (auto* n7 = node_if<nodes::Node_Particles_Emitter>(node)) {
    n7->rotation = v;
  } else if (auto* n8 = node_if<nodes::Node_Force_Line>(node)) {
    n8->rotation = v;
  } else if (auto* n9 = node_if<nodes::Node_Force_Toroidal>(node)) {
    n9->rotation = v;
  } else if (auto* n10 = node_if<nodes::Node_Force_Noise>(node)) {
    n10->rotation = v;
  } else if (auto* n11 = node_if<nodes::Node_Force_Vector_Field>(node)) {
    n11->rotation = v;
  }
}

}  // namespace overlay
