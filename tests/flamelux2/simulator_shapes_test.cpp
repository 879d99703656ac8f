// The shape walk: node trees into distance-operation programs, the
// transforms handed down the tree, and one walked program evaluated by the
// GPU's shape library.
#include "flamelux2/simulator_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <type_traits>

#include "flamelux2/commandline_export.h"
#include "flamelux2/nodes/traversal.h"
#include "flamelux2/simulator/dispatch_pieces.h"
#include "flamelux2/simulator/quaternion.h"
#include "flamelux2/simulator/sdf_probe.h"
#include "flamelux2/simulator/shader_programs.h"
#include "flamelux2/startup.h"
#include "setup_fixture.h"

namespace {

using namespace flamelux_simulator;
using namespace nodes;
using flamelux2::distance_op_scan_node_tree;
using flamelux2::Shape_Transform;
using graph::Node;

using Ops = std::vector<Distance_Op>;

class Shape_Walk : public Setup_Test {
 protected:
  // The program of `node` walked at the top, as the set-up walks an owner.
  bool walk(Node* node, Ops& ops, Node* parent = nullptr) {
    return distance_op_scan_node_tree(sim(), node, ops, parent, Shape_Transform{});
  }

  Node_Shape_Primitive* primitive(Primitive_Emit_Type type, std::array<double, 3> at = {}) {
    auto* p = add<Node_Shape_Primitive>();
    p->type = type;
    p->transform.position = p->previous_transform.position = at;
    return p;
  }
  Node_Shape_Blend* blend(Blend_Type type, Node* a, Node* b) {
    auto* n = add<Node_Shape_Blend>();
    n->type = type;
    n->range = 1, n->smoothness = 2, n->amplitude = 3, n->bias = 4, n->weight = 5;
    link(a, shape_output(a), n, "Shape A");
    link(b, shape_output(b), n, "Shape B");
    return n;
  }
  // "Shape", or "Geometry" for an Import node.
  static std::string_view shape_output(Node* n) { return n->outputs.front()->info->label; }
  Node_Emitter* emitter_of(std::initializer_list<Node*> shapes) {
    auto* e = add<Node_Emitter>();
    for (Node* s : shapes) link(s, shape_output(s), e, "Shapes");
    return e;
  }
};

std::vector<int32_t> codes(const Ops& ops) {
  std::vector<int32_t> out;
  for (const Distance_Op& op : ops) out.push_back(op.type);
  return out;
}

int32_t bits(float f) { return std::bit_cast<int32_t>(f); }

TEST_F(Shape_Walk, TreesBecomePostfixProgramsDeepestFirst) {
  struct Row {
    const char* name;
    std::function<Node*()> build;  // the owner walked at the top
    bool ok;
    std::vector<int32_t> codes;
    std::function<void(const Ops&)> check;
  };
  using PT = Primitive_Emit_Type;
  auto noise_and_blend = [this](bool noise_first) {
    auto* noise = add<Node_Shape_Noise>();
    auto* rounding = add<Node_Shape_Modifier>();
    link(primitive(PT::Box), "Shape", rounding, "Shape");
    Node* smooth = blend(Blend_Type::Smooth_Union, primitive(PT::Sphere), rounding);
    return noise_first ? emitter_of({noise, smooth}) : emitter_of({smooth, noise});
  };
  auto particles_into = [this](std::initializer_list<const char*> outputs, bool capsules) {
    auto* p = add<Node_Shape_Particles>();
    p->capsules = capsules;
    p->particle_offset = 3;
    p->simulation_particles.resize(5);
    p->force_pc = 50;
    p->capsules_stretching = 20;
    auto* e = add<Node_Emitter>();
    for (const char* out : outputs) link(p, out, e, "Shapes");
    return e;
  };
  auto sphere_motion = [this](bool trace, double moved, double radius_change) {
    Node_Shape_Primitive* s = primitive(PT::Sphere);
    s->sphere_trace = trace;
    s->previous_transform.position = {moved, 0, 0};
    s->sphere_radius = 2;
    s->previous_radius = 2 + radius_change;
    return s;
  };
  auto force_with_mask = [this](bool tether) {
    auto* f = add<Node_Force_Point>();
    f->tether_shape = tether;
    f->transform.position = {5, 0, 0};
    link(primitive(PT::Sphere, {1, 0, 0}), "Shape", f, "Mask Shapes");
    return f;
  };
  auto burst = [this](double count) {
    auto* b = add<Node_Shape_Burst>();
    b->element_count.value = count;
    return b;
  };
  const Row rows[] = {
      {"two primitives",
       [&] {
         return emitter_of({primitive(PT::Sphere), primitive(PT::Box)});
       },
       true,
       {0, 1, 200}},
      {"three primitives: a union after the second and the third",
       [&] {
         return emitter_of({primitive(PT::Sphere), primitive(PT::Box), primitive(PT::Torus)});
       },
       true,
       {0, 1, 200, 4, 200}},
      {"noise linked before a blend", [&] { return noise_and_blend(true); }, true, {0, 1, 100, 201, 15, 200}},
      {"noise linked after a blend", [&] { return noise_and_blend(false); }, true, {0, 1, 100, 201, 15, 200}},
      {"a disabled child (depth 0) is skipped",
       [&] {
         Node_Shape_Primitive* off = primitive(PT::Box);
         off->disabled = true;
         return emitter_of({off, primitive(PT::Sphere)});
       },
       true,
       {0}},
      {"an owner with no yielding child", [&] { return emitter_of({add<Node_Shape_Modifier>()}); }, false, {}},
      {"an inactive owner",
       [&] {
         Node_Emitter* e = emitter_of({primitive(PT::Sphere)});
         e->active = false;
         return e;
       },
       false,
       {}},
      {"Add takes range, keeps bias",
       [&] { return blend(Blend_Type::Add, primitive(PT::Sphere), primitive(PT::Box)); },
       true,
       {0, 1, 206},
       [](const Ops& ops) {
         EXPECT_EQ(ops[2].params, (std::array<float, 7>{1, 0, 3, 4}));
       }},
      {"Morph takes smoothness and weight",
       [&] { return blend(Blend_Type::Morph, primitive(PT::Sphere), primitive(PT::Box)); },
       true,
       {0, 1, 207},
       [](const Ops& ops) {
         EXPECT_EQ(ops[2].params, (std::array<float, 7>{2, 0, 3, 5}));
       }},
      {"a modifier carries its four operands",
       [&] {
         auto* m = add<Node_Shape_Modifier>();
         m->type = Modifier_Type::Golf_Ball;
         m->thickness = 1, m->frequency = 2, m->amplitude = 3, m->offset = 4;
         link(primitive(PT::Sphere), "Shape", m, "Shape");
         return m;
       },
       true,
       {0, 101},
       [](const Ops& ops) {
         EXPECT_EQ(ops[1].params, (std::array<float, 7>{1, 2, 3, 4}));
       }},
      {"burst of 2.5 has 3 elements", [&] { return burst(2.5); }, true, {20, 110, 110}},
      {"burst of 0.4 has none", [&] { return burst(0.4); }, false, {}},
      {"burst of -0.6 rounds to -1", [&] { return burst(-0.6); }, false, {}},
      {"particles from \"Shape\"",
       [&] { return particles_into({"Shape"}, false); },
       true,
       {13},
       [](const Ops& ops) {
         EXPECT_EQ(ops[0].particles_info, 3 * 65536 + 5);
         EXPECT_EQ(ops[0].params, (std::array<float, 7>{30, 0, 0, 0, 0, 0.5f, 0.2f}));
       }},
      {"particles as capsules", [&] { return particles_into({"Shape"}, true); }, true, {14}},
      {"impacts whatever capsules says", [&] { return particles_into({"Impact shape"}, true); }, true, {17}},
      // A shape of one operation is repeated rather than loaded.
      {"both outputs into one pin: the first output decides each walk",
       [&] {
         return particles_into({"Impact shape", "Shape"}, false);
       },
       true,
       {13, 13, 200}},
      {"particles at the top", [&] { return add<Node_Shape_Particles>(); }, false, {}},
      {"an Import without a model on the GPU", [&] { return emitter_of({add<Node_Import>()}); }, false, {}},
      {"sphere not traced",
       [&] { return sphere_motion(false, 3, 1); },
       true,
       {0},
       [](const Ops& ops) { EXPECT_EQ(bits(ops[0].params[1]), 0); }},
      {"traced sphere that did not move",
       [&] { return sphere_motion(true, 0, 1); },
       true,
       {0},
       [](const Ops& ops) { EXPECT_EQ(bits(ops[0].params[1]), 0); }},
      {"moved with the same radius: capsule",
       [&] { return sphere_motion(true, 3, 0); },
       true,
       {0},
       [](const Ops& ops) { EXPECT_EQ(bits(ops[0].params[1]), 2); }},
      {"moved with a new radius: cone",
       [&] { return sphere_motion(true, 3, 1); },
       true,
       {0},
       [](const Ops& ops) {
         EXPECT_EQ(bits(ops[0].params[1]), 1);
         EXPECT_EQ(ops[0].params[2], 3.0f);
       }},
      {"a type above 12 keeps its code, no operands",
       [&] {
         Node_Shape_Primitive* p = primitive(PT(13));
         p->sphere_radius = 7;
         return p;
       },
       true,
       {13},
       [](const Ops& ops) { EXPECT_EQ(ops[0].params, (std::array<float, 7>{})); }},
      {"capsule fields swap roles",
       [&] {
         Node_Shape_Primitive* p = primitive(PT::Capsule);
         p->capsule_radius = 8, p->capsule_length = 2;
         return p;
       },
       true,
       {3},
       [](const Ops& ops) {
         EXPECT_EQ(ops[0].params, (std::array<float, 7>{8, 2}));
       }},
      {"tube caps and spiral pinching",
       [&] {
         Node_Shape_Primitive* tube = primitive(PT::Tube);
         tube->tube_cap_one = false;
         tube->tube_cap_two = true;
         Node_Shape_Primitive* spiral = primitive(PT::Spiral);
         spiral->spiral_pinching = 50;
         return emitter_of({tube, spiral});
       },
       true,
       {7, 12, 200},
       [](const Ops& ops) {
         EXPECT_EQ(ops[0].params[2], 2.0f);
         EXPECT_EQ(ops[1].params[3], 0.5f);
       }},
      {"an untethered force leaves its mask in place",
       [&] { return force_with_mask(false); },
       true,
       {0},
       [](const Ops& ops) {
         EXPECT_EQ(ops[0].pos, (std::array<float, 3>{1, 0, 0}));
       }},
      {"a tethered force carries its mask",
       [&] { return force_with_mask(true); },
       true,
       {0},
       [](const Ops& ops) {
         EXPECT_EQ(ops[0].pos, (std::array<float, 3>{6, 0, 0}));
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Node* owner = r.build();
    Ops ops;
    EXPECT_EQ(walk(owner, ops), r.ok);
    EXPECT_EQ(codes(ops), r.codes);
    if (r.check && codes(ops) == r.codes) r.check(ops);
    // What the caller sizes the stack by is what the program needs.
    if (r.ok) {
      int64_t depth = 0, need = 0;
      for (const Distance_Op& op : ops) {
        depth += op.type <= EMIT_TYPE_LAST || op.type == EMIT_TYPE_STACK_LOAD         ? 1
                 : op.type >= EMIT_TYPE_BLEND_UNION && op.type < EMIT_TYPE_BLEND_LAST ? -1
                                                                                      : 0;
        // A register takes a slot of its own, but for its last load, which
        // may land in that slot.
        const bool last_load = op.type == EMIT_TYPE_STACK_LOAD && bits(op.params[1]) != 0;
        need = std::max(
            need,
            depth + ((op.type == EMIT_TYPE_STACK_STORE || op.type == EMIT_TYPE_STACK_LOAD) && !last_load ? 1 : 0));
      }
      EXPECT_EQ(depth, 1);
      Ops again;
      const int64_t told = flamelux2::append_shape_program(sim(), owner, again, nullptr, Shape_Transform{}).stack_need;
      EXPECT_LE(need, told);
      // Without sharing, no deeper than the tree's depth.
      if (std::none_of(ops.begin(), ops.end(), [](const Distance_Op& op) { return op.type == EMIT_TYPE_STACK_LOAD; })) {
        EXPECT_LE(told, nodes::get_shape_node_stack_depth(owner));
      }
    }
  }
}

// The spiral's turn count is the GPU's loop count at every cell it
// evaluates: past four times the slider's top it stops there.
TEST_F(Shape_Walk, SpiralTurnsStopAtTheirBound) {
  const double nan = std::nan("");
  const struct {
    double held;
    float handed;
  } rows[] = {{5, 5}, {2.5, 2.5}, {20, 20}, {20.5, 20}, {1e12, 20}, {-3, -3}, {-1e12, -20}, {nan, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.held);
    Node_Shape_Primitive* spiral = primitive(Primitive_Emit_Type::Spiral);
    spiral->spiral_revolutions = r.held;
    Ops ops;
    ASSERT_TRUE(walk(spiral, ops));
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].params[1], r.handed);
  }
}

TEST_F(Shape_Walk, ABlendWithOneYieldingOperandLeavesNothingBehind) {
  // "Shape B" is an Import whose model is not on the GPU: the sphere that
  // "Shape A" appended must not stay on the stack.
  Node_Shape_Blend* half = blend(Blend_Type::Union, primitive(Primitive_Emit_Type::Sphere), add<Node_Import>());
  Ops ops(1);  // operations of an earlier owner stay
  EXPECT_FALSE(walk(half, ops));
  EXPECT_EQ(ops.size(), 1u);

  Node_Emitter* e = emitter_of({half, primitive(Primitive_Emit_Type::Box, {4, 0, 0})});
  ops.clear();
  EXPECT_TRUE(walk(e, ops));
  EXPECT_EQ(codes(ops), (std::vector<int32_t>{1}));
  EXPECT_EQ(ops[0].pos, (std::array<float, 3>{4, 0, 0}));
}

// The octave count in the seed word's top byte is what the GPU's noise loop
// runs: it never leaves the parameter's fixed 1 to 8, whatever the value
// holds (a byte of its own would let 255 through, and 256 wrap to none).
TEST(Noise_Seed_Word, OctavesStayWithinTheirFixedRange) {
  const struct Row {
    double octaves;
    uint32_t top_byte;
  } rows[] = {{1, 1}, {4, 4}, {8, 8}, {9, 8}, {256, 8}, {2e9, 8}, {0, 1}, {-5, 1}, {std::nan(""), 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.octaves);
    const uint32_t word = flamelux2::noise_seed_word(1, r.octaves);
    EXPECT_EQ(word >> 24, r.top_byte);
    EXPECT_EQ(word & 0xFFFFFFu, 0x0060B7u);  // the seed's bits are untouched
  }
}

TEST_F(Shape_Walk, NoiseCarriesItsSeedWordAndAPositiveScale) {
  EXPECT_EQ(flamelux2::noise_seed_word(1, 4), 0x040060B7u);
  EXPECT_EQ(flamelux2::noise_seed_word(2, 4), 0x0400C16Fu);

  // Inside a moved group the noise takes the group's placement, not a
  // placement of its own; a scale of 0 would divide by zero on the GPU.
  auto* noise = add<Node_Shape_Noise>();
  noise->seed.value = 2;
  noise->octaves.value = 4;
  noise->scale = 0;
  noise->lacunarity = 2, noise->gain = 0.5, noise->amplitude = 3, noise->bias = -1, noise->animation_speed = 0.25;
  auto* group = add<Node_Shape_Transform>();
  group->transform.position = {1, 2, 3};
  link(noise, "Shape", group, "Shapes");
  Ops ops;
  ASSERT_TRUE(walk(group, ops));
  ASSERT_EQ(codes(ops), (std::vector<int32_t>{EMIT_TYPE_NOISE}));
  EXPECT_EQ(std::bit_cast<uint32_t>(ops[0].params[0]), 0x0400C16Fu);
  EXPECT_EQ(ops[0].params, (std::array<float, 7>{ops[0].params[0], 2, 0.5f, 3, -1, 0.25f, 0}));
  EXPECT_EQ(ops[0].scale, 1e-6f);
  EXPECT_EQ(ops[0].previous_scale, 1e-6f);
  EXPECT_EQ(ops[0].pos, (std::array<float, 3>{1, 2, 3}));
}

// ---------------------------------------------------------------- transforms

TEST(Shape_Transforms, ComposeParentFirstAndTurnXFirst) {
  Node_Transform t;
  t.position = {1, 2, 3};
  t.rotation = {0, 0, 90};
  const Shape_Transform a = flamelux2::transform_from_euler_degrees(t, t, Shape_Transform{});
  EXPECT_EQ(a.pos, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(a.rot.x, 0.0f);
  EXPECT_EQ(a.rot.y, 0.0f);
  EXPECT_FLOAT_EQ(a.rot.z, 0.70710677f);
  EXPECT_FLOAT_EQ(a.rot.w, 0.70710677f);

  // The parent's quarter turn about z carries the child's x onto y.
  Node_Transform child;
  child.position = {1, 0, 0};
  const Shape_Transform b = flamelux2::transform_from_euler_degrees(child, child, a);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(b.pos[i], (std::array<float, 3>{1, 3, 3})[i], 1e-6);

  // (90, 90, 0): x turned first, so local y ends on +x and local z on -y.
  Node_Transform xy;
  xy.rotation = {90, 90, 0};
  const Shape_Transform c = flamelux2::transform_from_euler_degrees(xy, xy, Shape_Transform{});
  const std::array<float, 3> y = quat_rotate(c.rot, {0, 1, 0}), z = quat_rotate(c.rot, {0, 0, 1});
  const std::array<float, 3> plus_x = {1, 0, 0}, minus_y = {0, -1, 0};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(y[i], plus_x[i], 1e-6);
    EXPECT_NEAR(z[i], minus_y[i], 1e-6);
  }

  // Previous parts compose with the parent's previous parts only.
  Node_Transform before;
  before.position = {0, 0, 1};
  const Shape_Transform d = flamelux2::transform_from_euler_degrees(child, before, a);
  EXPECT_EQ(d.previous_pos, (std::array<float, 3>{1, 2, 4}));
  EXPECT_EQ(d.previous_rot.z, a.previous_rot.z);
}

TEST_F(Shape_Walk, OnlyPlacedKindsMoveTheirChildren) {
  Shape_Transform parent;
  parent.pos = {1, 1, 1};
  parent.previous_pos = {2, 2, 2};
  // A force keeps no previous placement: both parts move by its transform.
  auto* force = add<Node_Force_Line>();
  force->transform.position = {0, 0, 5};
  const Shape_Transform f = flamelux2::get_node_transform_params(force, parent);
  EXPECT_EQ(f.pos, (std::array<float, 3>{1, 1, 6}));
  EXPECT_EQ(f.previous_pos, (std::array<float, 3>{2, 2, 7}));
  // Kinds without a placement pass the parent through.
  for (Node* n : std::initializer_list<Node*>{add<Node_Volume>(), add<Node_Shape_Blend>(), add<Node_Shape_Modifier>(),
                                              add<Node_Shape_Noise>(), add<Node_Shape_Burst>()}) {
    const Shape_Transform t = flamelux2::get_node_transform_params(n, parent);
    EXPECT_EQ(t.pos, parent.pos) << n->info->label;
    EXPECT_EQ(t.previous_pos, parent.previous_pos) << n->info->label;
  }
}

// ---------------------------------------------------------------- end to end

TEST_F(Shape_Walk, AWalkedProgramEvaluatesOnTheGpuAsTheCpuMirror) {
  using PT = Primitive_Emit_Type;
  // Emitter (turned, moved) <- [Shape: Transform (turned, moved) <- {box, sphere}, rounding <- capsule].
  Node_Shape_Primitive* box = primitive(PT::Box, {2, 0, 0});
  box->box_size = {4, 6, 8};
  box->transform.rotation = {10, 0, 0};
  Node_Shape_Primitive* sphere = primitive(PT::Sphere, {-3, 1, 0});
  sphere->sphere_radius = 2.5;
  auto* group = add<Node_Shape_Transform>();
  group->transform = {{0, 3, 0}, {45, 0, 20}};
  link(box, "Shape", group, "Shapes");
  link(sphere, "Shape", group, "Shapes");
  Node_Shape_Primitive* capsule = primitive(PT::Capsule, {0, -6, 2});
  capsule->capsule_radius = 5, capsule->capsule_length = 1;
  auto* rounding = add<Node_Shape_Modifier>();
  rounding->thickness = 0.75;
  link(capsule, "Shape", rounding, "Shape");
  auto* emitter = add<Node_Emitter>();
  emitter->transform = {{1, 0, -2}, {0, 30, 0}};
  link(group, "Shape", emitter, "Shapes");
  link(rounding, "Shape", emitter, "Shapes");

  Ops ops;
  ASSERT_TRUE(walk(emitter, ops));
  ASSERT_EQ(codes(ops), (std::vector<int32_t>{1, 0, 200, 3, 100, 200}));
  const int64_t depth = get_shape_node_stack_depth(emitter);
  ASSERT_EQ(depth, 2);

  sim_test::Sdf_Probe probe(*ctx, depth);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-12, 12);
  std::vector<sim_test::Vec4> points(4096);
  for (sim_test::Vec4& p : points) p = {u(rng), u(rng), u(rng), 0};
  const std::vector<sim_test::Vec4> out = probe.evaluate(ops, points);
  for (size_t i = 0; i < points.size(); ++i) {
    const sim_test::V3 p = {points[i][0], points[i][1], points[i][2]};
    const double d = std::min(std::min(sim_test::cpu_distance(ops[0], p), sim_test::cpu_distance(ops[1], p)),
                              sim_test::cpu_distance(ops[3], p) - 0.75);
    ASSERT_NEAR(out[i][0], d, 1e-4 * std::max(1.0, std::abs(d))) << i;
  }
}

// A chain of `length` nodes of kind T (each fed by the one before) from a
// sphere; the last node.
template <typename T>
Node* shape_chain(Setup_Test& t, int length, Node* from) {
  Node* last = from;
  for (int i = 0; i < length; ++i) {
    auto* n = t.add<T>();
    t.link(last, "Shape", n, std::is_same_v<T, Node_Shape_Transform> ? "Shapes" : "Shape");
    last = n;
  }
  return last;
}

// Twenty-four blends each taking both operands from the blend before: the
// shared shape is built once and loaded again from a register, so the
// program grows by three operations a blend and needs a stack of two (the
// last load of a register lands in the register's own slot).
TEST_F(Shape_Walk, ASharedShapeIsBuiltOnceAndLoadedAgain) {
  struct Row {
    const char* name;
    std::function<Node*()> build;
    bool yields;
    size_t size;  // operations appended
    int64_t need;
  };
  using PT = Primitive_Emit_Type;
  const auto diamond = [this](int levels) {
    Node* last = primitive(PT::Sphere);
    for (int i = 0; i < levels; ++i) last = blend(Blend_Type::Smooth_Union, last, last);
    return emitter_of({last});
  };
  // Pairs of Shape: Transforms, each fed by both of the pair before; pairs
  // moved by powers of two make every path a shape at a place of its own.
  const auto transform_pairs = [this](int pairs, bool moved) {
    std::array<Node*, 2> before = {primitive(PT::Sphere), nullptr};
    for (int i = 0; i < pairs; ++i) {
      std::array<Node*, 2> pair{};
      for (size_t k = 0; k < 2; ++k) {
        auto* t = add<Node_Shape_Transform>();
        if (moved) t->transform.position = t->previous_transform.position = {double(k) * std::ldexp(1.0, i), 0, 0};
        for (Node* b : before)
          if (b != nullptr) link(b, "Shape", t, "Shapes");
        pair[k] = t;
      }
      before = pair;
    }
    return emitter_of({before[0], before[1]});
  };
  const Row rows[] = {
      {"a blend diamond of 24", [&] { return diamond(24); }, true, 3 * 24, 2},
      // The sphere twice, a union in each transform but the first pair's and
      // the owner's union; a store and a load for each transform of the
      // first 15 pairs.
      {"16 pairs of transforms in place", [&] { return transform_pairs(16, false); }, true, 2 + 30 + 1 + 2 * 30, 6},
      {"16 pairs of moved transforms", [&] { return transform_pairs(16, true); }, false, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Node* owner = r.build();
    Ops ops(1);  // an earlier owner's operation stays
    const flamelux2::Shape_Program program =
        flamelux2::append_shape_program(sim(), owner, ops, nullptr, Shape_Transform{});
    EXPECT_EQ(program.yields, r.yields);
    EXPECT_EQ(ops.size() - 1, r.size);
    EXPECT_EQ(program.stack_need, r.need);
    if (!r.yields) continue;
    // The program leaves one distance; the sphere, one operation, is
    // repeated for its two consumers, every other shape built once.
    int64_t height = 0;
    for (size_t i = 1; i < ops.size(); ++i)
      height += ops[i].type < EMIT_TYPE_LAST || ops[i].type == EMIT_TYPE_STACK_LOAD          ? 1
                : ops[i].type >= EMIT_TYPE_BLEND_UNION && ops[i].type < EMIT_TYPE_BLEND_LAST ? -1
                                                                                             : 0;
    EXPECT_EQ(height, 1);
    EXPECT_EQ(std::count_if(ops.begin() + 1, ops.end(), [](const Distance_Op& op) { return op.type == 0; }), 2);
  }
}

// Chains of any length into every kind of owner are walked without
// recursion; past the limit an owner yields nothing, and just below it the
// whole chain is there.
TEST_F(Shape_Walk, LongChainsIntoEveryOwnerAreWalkedOrRefused) {
  using PT = Primitive_Emit_Type;
  const int most = flamelux2::SHAPE_PROGRAM_OPERATIONS_MOST;
  const struct Row {
    const char* name;
    bool transforms;  // else modifiers
    int length;
    bool yields;
  } rows[] = {
      {"modifiers up to the limit", false, most - 1, true},
      {"modifiers one past the limit", false, most, false},
      {"10,000 modifiers", false, 10000, false},
      {"10,000 transforms", true, 10000, false},
      {"200 transforms", true, 200, true},
  };
  const std::function<Node*(Node*)> owners[] = {
      [this](Node* s) { return static_cast<Node*>(emitter_of({s})); },
      [this](Node* s) {
        auto* c = add<Node_Collider>();
        link(s, "Shape", c, "Shapes");
        return static_cast<Node*>(c);
      },
      [this](Node* s) {
        auto* v = add<Node_Volume>();
        link(s, "Shape", v, "Mask Shapes");
        return static_cast<Node*>(v);
      },
      [this](Node* s) {
        auto* f = add<Node_Force_Point>();
        link(s, "Shape", f, "Mask Shapes");
        return static_cast<Node*>(f);
      },
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Node* sphere = primitive(PT::Sphere);
    Node* last = r.transforms ? shape_chain<Node_Shape_Transform>(*this, r.length, sphere)
                              : shape_chain<Node_Shape_Modifier>(*this, r.length, sphere);
    for (size_t k = 0; k < std::size(owners); ++k) {
      SCOPED_TRACE(k);
      Ops ops;
      EXPECT_EQ(walk(owners[k](last), ops), r.yields);
      EXPECT_EQ(ops.size(), r.yields ? size_t(r.transforms ? 1 : r.length + 1) : 0u);
    }
    EXPECT_EQ(get_shape_node_stack_depth(last), 1);
  }
}

// A refused owner is named in the log with the limits, once for as long as
// it stays refused, and again once it was walked whole in between.
TEST_F(Shape_Walk, ARefusedOwnerIsNamedOnceWithTheLimit) {
  Node* chain = shape_chain<Node_Shape_Modifier>(*this, flamelux2::SHAPE_PROGRAM_OPERATIONS_MOST,
                                                 primitive(Primitive_Emit_Type::Sphere));
  Node_Emitter* tall = emitter_of({chain});
  tall->label = "Tall emitter";
  sim_test::Log_Capture log;
  Ops ops;
  EXPECT_FALSE(walk(tall, ops));
  EXPECT_FALSE(walk(tall, ops));
  const std::string prefix = "the unsaved project: the shapes of the " + std::string(tall->info->label) + " node " +
                             std::to_string(tall->id) + " \"Tall emitter\" are left out";
  auto warnings = log.find(Log_Level::WARNING, prefix);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("1024 distance operations or 4096 distinct shapes"), std::string::npos) << warnings[0];
  // Shortened, it is walked whole; grown again, it is named again.
  graph::Input_Pin* shapes = tall->inputs.front();
  for (graph::Input_Pin* in : tall->inputs)
    if (in->info->label == "Shapes") shapes = in;
  graph::unlink_pin(shapes->inputs.front(), shapes);
  link(chain->inputs.front()->inputs.front()->parent, "Shape", tall, "Shapes");
  EXPECT_TRUE(walk(tall, ops));
  graph::unlink_pin(shapes->inputs.front(), shapes);
  link(chain, "Shape", tall, "Shapes");
  EXPECT_FALSE(walk(tall, ops));
  EXPECT_EQ(log.find(Log_Level::WARNING, prefix).size(), 2u);
  // An owner of the same id in another project's graph is named too.
  flamelux2::Project* const kept = flamelux2::current_project;
  flamelux2::current_project = &project;
  project.graph_generation = flamelux2::next_graph_generation();
  EXPECT_FALSE(walk(tall, ops));
  EXPECT_FALSE(walk(tall, ops));
  project.graph_generation = flamelux2::next_graph_generation();
  EXPECT_FALSE(walk(tall, ops));
  flamelux2::current_project = kept;
  EXPECT_EQ(log.find(Log_Level::WARNING, prefix).size(), 4u);
}

// An owner refused during a command-line export counts once toward the line
// the job ends with, however many frames refuse it; outside a job it counts
// for nothing.
TEST_F(Shape_Walk, ARefusedOwnerCountsOnceTowardTheJobsLine) {
  Node* chain = shape_chain<Node_Shape_Modifier>(*this, flamelux2::SHAPE_PROGRAM_OPERATIONS_MOST,
                                                 primitive(Primitive_Emit_Type::Sphere));
  Node_Emitter* tall = emitter_of({chain});
  Ops ops;
  const flamelux2::Cmdline_Export_State was = flamelux2::cmdline_export_state;
  EXPECT_FALSE(walk(tall, ops));  // the window's frame
  EXPECT_EQ(flamelux2::left_out_of_job_line(), "");
  flamelux2::cmdline_export_state = flamelux2::Cmdline_Export_State::Wait_Finish;
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(walk(tall, ops));
  testing::internal::GetCapturedStderr();
  const std::string line = flamelux2::left_out_of_job_line();
  flamelux2::cmdline_export_state = was;
  EXPECT_EQ(line, fmt::format("This job left out 1 node, each named above: 1 {} node", tall->info->label));
}

// Many owners with large shape graphs of their own: the frame's walks stop
// at their allowance together, each owner past it is named, and a force
// whose mask is left out is left out itself rather than acting everywhere.
TEST_F(Shape_Walk, OwnersShareTheFramesAllowance) {
  const int64_t length = flamelux2::SHAPE_PROGRAM_OPERATIONS_MOST - 1;  // a program of the most operations
  const int64_t fit = flamelux2::SHAPE_FRAME_OPERATIONS_MOST / (length + 1);
  Node* chain = shape_chain<Node_Shape_Modifier>(*this, int(length), primitive(Primitive_Emit_Type::Sphere));
  for (int64_t i = 0; i < fit + 3; ++i) {
    auto* f = add<Node_Force_Point>();
    f->label = "Force " + std::to_string(i);
    // Tethered at places of their own: no two masks are the same program.
    f->tether_shape = true;
    f->transform.position = {double(i), 0, 0};
    link(chain, "Shape", f, "Mask Shapes");
    link(f, "Force", simulation, "Forces");
  }
  // An emitter walks outside the forces' allowance: they cannot starve it.
  auto* e = emitter_of({shape_chain<Node_Shape_Modifier>(*this, int(length), primitive(Primitive_Emit_Type::Box))});
  e->active = true;
  link(e, "Emitter", simulation, "Emitters");
  sim_test::Log_Capture log;
  ASSERT_TRUE(flamelux2::do_simulation_setup_walks(project, *ctx));
  // A force of both modes is walked once for the volume and the particles.
  const auto handed = [&] { return int64_t(sim().uniforms_distance_ops.size()); };
  EXPECT_EQ(handed(), (fit + 1) * (length + 1));
  EXPECT_EQ(sim().advection_uniforms.emitter[0].num_shapes, length + 1);
  ASSERT_EQ(int64_t(sim().uniforms_forces.size()), fit);
  ASSERT_EQ(int64_t(sim().uniforms_particles_forces.size()), fit);
  for (const Force& f : sim().uniforms_forces) EXPECT_EQ(f.num_shapes, length + 1);
  for (const Force& f : sim().uniforms_particles_forces) EXPECT_EQ(f.num_shapes, length + 1);
  const auto said = log.find(Log_Level::WARNING, "the unsaved project: the shapes of the ");
  ASSERT_EQ(said.size(), 3u);
  EXPECT_NE(said[0].find("\"Force " + std::to_string(fit) + "\" are left out"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("32768 distance operations or 131072 distinct shapes together"), std::string::npos) << said[0];
  // Each frame has its own allowance.
  ASSERT_TRUE(flamelux2::do_simulation_setup_walks(project, *ctx));
  EXPECT_EQ(handed(), (fit + 1) * (length + 1));
}

// Thirteen bursts of the most elements a burst has into one emitter, a
// scene of its own kind, are walked whole: 260 elements and 12 unions.
TEST_F(Shape_Walk, ThirteenFullBurstsIntoOneEmitterAreWalkedWhole) {
  std::vector<Node*> bursts;
  for (int i = 0; i < 13; ++i) {
    auto* b = add<Node_Shape_Burst>();
    b->shape_active = true;
    b->element_count.value = 20;
    bursts.push_back(b);
  }
  auto* e = add<Node_Emitter>();
  for (Node* b : bursts) link(b, "Shape", e, "Shapes");
  sim_test::Log_Capture log;
  Ops ops;
  ASSERT_TRUE(walk(e, ops));
  EXPECT_EQ(ops.size(), 13u * 20u + 12u);
  EXPECT_TRUE(log.find(Log_Level::WARNING, "the unsaved project: the shapes of").empty());
}

// Forces sharing one mask in one place read one range of it, which the
// frame's allowance charges once: sixteen of them with masks of the most
// operations leave the emitter beside them its shapes.
TEST_F(Shape_Walk, ForcesSharingOneMaskReadOneRange) {
  const int64_t length = flamelux2::SHAPE_PROGRAM_OPERATIONS_MOST - 1;
  Node* chain = shape_chain<Node_Shape_Modifier>(*this, int(length), primitive(Primitive_Emit_Type::Sphere));
  for (int i = 0; i < 16; ++i) {
    auto* f = add<Node_Force_Point>();
    f->tether_shape = false;
    f->transform.position = {double(i), 0, 0};
    link(chain, "Shape", f, "Mask Shapes");
    link(f, "Force", simulation, "Forces");
  }
  // One more whose mask is one operation past the limit: it is left out,
  // not pushed without a mask.
  auto* cut = add<Node_Force_Point>();
  link(shape_chain<Node_Shape_Modifier>(*this, int(length) + 1, primitive(Primitive_Emit_Type::Sphere)), "Shape", cut,
       "Mask Shapes");
  link(cut, "Force", simulation, "Forces");
  auto* e = emitter_of({primitive(Primitive_Emit_Type::Box)});
  e->active = true;
  link(e, "Emitter", simulation, "Emitters");
  ASSERT_TRUE(flamelux2::do_simulation_setup_walks(project, *ctx));
  ASSERT_EQ(sim().uniforms_forces.size(), 16u);
  for (const Force& f : sim().uniforms_forces) {
    EXPECT_EQ(f.start_shapes, 0);
    EXPECT_EQ(f.num_shapes, length + 1);
  }
  EXPECT_EQ(sim().uniforms_particles_forces.size(), 16u);
  EXPECT_EQ(sim().advection_uniforms.emitter[0].num_shapes, 1);
  EXPECT_EQ(sim().uniforms_distance_ops.size(), size_t(length + 2));
}

// The set-up hands the GPU the forces in link order, whatever masks they
// share, so their contributions sum in that order; each mask is one range
// of the shapes, and the force pass is charged each of the first
// FORCE_MASKS_KEPT distinct masks once however its readers stand, a later
// one for each of its readers.
TEST_F(Shape_Walk, ForcesKeepTheirLinkOrderAndASharedMaskIsChargedOnce) {
  // Ten one-operation masks, each a program of its own.
  std::vector<Node*> masks;
  for (int i = 0; i < 10; ++i) masks.push_back(primitive(Primitive_Emit_Type::Sphere, {double(i), 1, 0}));
  const struct Row {
    const char* links;   // the mask a force reads, or '-' for none
    uint64_t evaluated;  // the masks' operations a voxel is charged
  } rows[] = {
      {"ABAB", 2},         {"AABB", 2}, {"A-BA-B", 2}, {"ABCBA", 3}, {"ABC", 3}, {"A-A", 1}, {"---", 0},
      // The ninth distinct mask is past what the pass keeps: each of its
      // readers evaluates it; the first's later reader does not.
      {"ABCDEFGHIIA", 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.links);
    const size_t n = std::strlen(r.links);
    std::vector<Node*> forces;
    for (size_t i = 0; i < n; ++i) {
      auto* f = add<Node_Force_Point>();
      f->tether_shape = false;
      f->repel_strength = double(i);
      if (r.links[i] != '-') link(masks[size_t(r.links[i] - 'A')], "Shape", f, "Mask Shapes");
      link(f, "Force", simulation, "Forces");
      forces.push_back(f);
    }
    ASSERT_TRUE(flamelux2::do_simulation_setup_walks(project, *ctx));
    for (const std::vector<Force>* list : {&sim().uniforms_forces, &sim().uniforms_particles_forces}) {
      ASSERT_EQ(list->size(), n);
      std::map<char, int32_t> range_of;
      for (size_t i = 0; i < n; ++i) {
        const Force& f = (*list)[i];
        EXPECT_EQ(f.params[0], float(i)) << i;
        EXPECT_EQ(f.num_shapes, r.links[i] != '-' ? 1 : 0) << i;
        if (r.links[i] == '-') continue;
        // One range a mask, the same for every force that reads it.
        EXPECT_EQ(f.start_shapes, range_of.try_emplace(r.links[i], f.start_shapes).first->second) << i;
      }
      std::set<int32_t> ranges;
      for (const auto& [mask, start] : range_of) ranges.insert(start);
      EXPECT_EQ(ranges.size(), range_of.size());
      EXPECT_EQ(force_operations(*list, 0, int64_t(n)), n * FORCE_OPERATIONS + r.evaluated);
    }
    for (Node* f : forces) f->disabled = true;
  }
}

// Two hundred forces over two masks of the most operations a program
// holds: linked alternately or grouped, the set-up hands the GPU each in
// its place among the links, each mask once in the shapes, leaves none out
// (each mask charges the frame's allowance once, its distinct shapes as its
// operations) and charges the force pass each mask once in both orders.
TEST_F(Shape_Walk, AlternatingAndGroupedLinksToSharedMasksAreChargedAlike) {
  const int length = flamelux2::SHAPE_PROGRAM_OPERATIONS_MOST - 1;
  Node* masks[] = {shape_chain<Node_Shape_Modifier>(*this, length, primitive(Primitive_Emit_Type::Sphere)),
                   shape_chain<Node_Shape_Modifier>(*this, length, primitive(Primitive_Emit_Type::Box))};
  constexpr int count = 200;
  struct Handed {
    std::vector<Force> forces;
    std::vector<Distance_Op> ops;
    uint64_t operations = 0;
  };
  const auto mask_of = [&](bool alternate, int i) { return alternate ? i % 2 : i / (count / 2); };
  const auto hand = [&](bool alternate) {
    std::vector<Node*> forces;
    for (int i = 0; i < count; ++i) {
      auto* f = add<Node_Force_Point>();
      f->tether_shape = false;
      f->repel_strength = double(i);
      link(masks[mask_of(alternate, i)], "Shape", f, "Mask Shapes");
      link(f, "Force", simulation, "Forces");
      forces.push_back(f);
    }
    sim_test::Log_Capture log;
    EXPECT_TRUE(flamelux2::do_simulation_setup_walks(project, *ctx));
    EXPECT_TRUE(log.find(Log_Level::WARNING, "the unsaved project: the shapes of the ").empty());
    for (Node* f : forces) f->disabled = true;
    return Handed{sim().uniforms_forces, sim().uniforms_distance_ops,
                  flamelux_simulator::force_operations(sim(), 0, int64_t(sim().uniforms_forces.size()))};
  };
  for (const bool alternate : {true, false}) {
    SCOPED_TRACE(alternate ? "alternately" : "grouped");
    const Handed h = hand(alternate);
    ASSERT_EQ(h.forces.size(), size_t(count));
    ASSERT_EQ(h.ops.size(), size_t(2 * (length + 1)));
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(h.forces[size_t(i)].params[0], float(i)) << i;
      EXPECT_EQ(h.forces[size_t(i)].start_shapes, mask_of(alternate, i) == 0 ? 0 : length + 1) << i;
    }
    // Each force's own operation and each mask once.
    EXPECT_EQ(h.operations, uint64_t(count) * flamelux_simulator::FORCE_OPERATIONS + 2 * uint64_t(length + 1));
  }
}

// A mask several forces read in one place costs the frame's allowance
// once, however much of it the masks before have used: forty forces
// sharing one mask of the most operations all fit beside 31 distinct ones,
// where one more distinct mask no longer does; and 33 forces reading a
// mask of the most distinct shapes (one primitive under 4,094 transforms)
// all fit, where 33 distinct such masks leave the last out.
TEST_F(Shape_Walk, ASharedMaskIsChargedOnceItsOperationsAndItsShapes) {
  const int length = flamelux2::SHAPE_PROGRAM_OPERATIONS_MOST - 1;
  const auto force_reading = [&](Node* mask, bool own_place, int i) {
    auto* f = add<Node_Force_Point>();
    f->label = "Force " + std::to_string(i);
    // Tethered at a place of its own, a force's mask is a program of its own.
    f->tether_shape = own_place;
    f->transform.position = {double(i + 1), 0, 0};
    link(mask, "Shape", f, "Mask Shapes");
    link(f, "Force", simulation, "Forces");
    return static_cast<Node*>(f);
  };
  struct Row {
    const char* what;
    std::function<std::vector<Node*>()> build;
    size_t kept;
    const char* left_out;  // the force named, if any
  };
  Node* operations = shape_chain<Node_Shape_Modifier>(*this, length, primitive(Primitive_Emit_Type::Sphere));
  Node* shapes = shape_chain<Node_Shape_Transform>(*this, flamelux2::SHAPE_WALK_INSTANCES_MOST - 2,
                                                   primitive(Primitive_Emit_Type::Sphere, {50, 0, 0}));
  const Row rows[] = {
      {"forty sharing one mask beside 31 distinct ones",
       [&] {
         std::vector<Node*> made;
         for (int i = 0; i < 31; ++i) made.push_back(force_reading(operations, true, i));
         for (int i = 31; i < 71; ++i) made.push_back(force_reading(operations, false, i));
         made.push_back(force_reading(operations, true, 71));
         return made;
       },
       71, "\"Force 71\""},
      {"33 sharing a mask of the most distinct shapes",
       [&] {
         std::vector<Node*> made;
         for (int i = 0; i < 33; ++i) made.push_back(force_reading(shapes, false, i));
         return made;
       },
       33, nullptr},
      {"33 distinct masks of the most distinct shapes",
       [&] {
         std::vector<Node*> made;
         for (int i = 0; i < 33; ++i) made.push_back(force_reading(shapes, true, i));
         return made;
       },
       32, "\"Force 32\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::vector<Node*> forces = r.build();
    sim_test::Log_Capture log;
    ASSERT_TRUE(flamelux2::do_simulation_setup_walks(project, *ctx));
    EXPECT_EQ(sim().uniforms_forces.size(), r.kept);
    EXPECT_EQ(sim().uniforms_particles_forces.size(), r.kept);
    const auto said = log.find(Log_Level::WARNING, "the unsaved project: the shapes of the ");
    EXPECT_EQ(said.size(), r.left_out != nullptr ? 1u : 0u);
    if (r.left_out != nullptr && !said.empty()) {
      EXPECT_NE(said[0].find(r.left_out), std::string::npos) << said[0];
      EXPECT_NE(said[0].find("32768 distance operations or 131072 distinct shapes together"), std::string::npos)
          << said[0];
    }
    for (Node* f : forces) f->disabled = true;
  }
}

// A shape shared along a chain needs no deeper stack than the graph with
// the shape copied for each use, and every shared graph evaluates on a
// stack of exactly what its program says it needs as its copies do on the
// deepest. Where the shared values do not fit beside the stack in the
// deepest one, the program evaluates copies instead.
TEST_F(Shape_Walk, ASharedShapeNeedsNoDeeperStackThanItsCopies) {
  using PT = Primitive_Emit_Type;
  // Blend(X, Blend(P, Blend(P, ... Blend(P, X)))), `nested` blends inside,
  // X a rounded box used twice (or, unshared, built twice).
  const auto shared_chain = [this](int nested, bool shared) {
    const auto make_x = [this] {
      auto* m = add<Node_Shape_Modifier>();
      m->thickness = 0.5;
      Node_Shape_Primitive* box = primitive(PT::Box, {0.5, 0, 0});
      box->box_size = {2, 3, 2};
      link(box, "Shape", m, "Shape");
      return m;
    };
    Node* x = make_x();
    Node* inner = shared ? x : make_x();
    for (int i = 0; i < nested; ++i) {
      Node_Shape_Primitive* p = primitive(PT::Sphere, {double(i % 5) - 2, double(i % 3), 0});
      inner = blend(i % 2 == 0 ? Blend_Type::Smooth_Union : Blend_Type::Subtraction, p, inner);
    }
    return emitter_of({blend(Blend_Type::Smooth_Union, x, inner)});
  };
  // `count` modifiers of spheres, each read by two transforms in place, the
  // first readers of all linked before the second ones: every modifier's
  // value stays live until its second reader.
  const auto modifiers_read_twice = [this](int count, bool shared) {
    auto* e = add<Node_Emitter>();
    const auto make = [&](int i) {
      auto* m = add<Node_Shape_Modifier>();
      m->thickness = 0.1 * (i + 1);
      link(primitive(PT::Sphere, {double(i) - 9, 0, 0}), "Shape", m, "Shape");
      return static_cast<Node*>(m);
    };
    std::vector<Node*> modifiers;
    for (int i = 0; i < count; ++i) modifiers.push_back(make(i));
    for (int k = 0; k < 2; ++k)
      for (int i = 0; i < count; ++i) {
        auto* t = add<Node_Shape_Transform>();
        link(k == 0 || shared ? modifiers[size_t(i)] : make(i), "Shape", t, "Shapes");
        link(t, "Shape", e, "Shapes");
      }
    return e;
  };
  const struct Row {
    const char* name;
    std::function<Node*(bool shared)> build;
    int64_t need;
    bool loads;  // the program keeps shared shapes in registers
    bool no_deeper_than_copies;
  } rows[] = {
      {"a shared chain of 2", [&](bool shared) { return shared_chain(2, shared); }, 4, true, true},
      {"a shared chain of 6", [&](bool shared) { return shared_chain(6, shared); }, 8, true, true},
      {"a shared chain of 19, the deepest stack", [&](bool shared) { return shared_chain(19, shared); }, 21, true,
       true},
      // 19 registers and two entries of the stack fill the deepest.
      {"19 modifiers each read twice", [&](bool shared) { return modifiers_read_twice(19, shared); }, 21, true, false},
      {"20 modifiers each read twice", [&](bool shared) { return modifiers_read_twice(20, shared); }, 2, false, true},
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-9, 9);
  std::vector<sim_test::Vec4> points(512);
  for (sim_test::Vec4& p : points) p = {u(rng), u(rng), u(rng), 0};
  sim_test::Sdf_Probe deepest(*ctx, MAX_STACK_DEPTH);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Ops copies, shared;
    Node* copied = r.build(false);
    ASSERT_TRUE(walk(copied, copies));
    const flamelux2::Shape_Program program =
        flamelux2::append_shape_program(sim(), r.build(true), shared, nullptr, Shape_Transform{});
    ASSERT_TRUE(program.yields);
    if (r.no_deeper_than_copies) {
      EXPECT_LE(program.stack_need, get_shape_node_stack_depth(copied));
    }
    EXPECT_EQ(program.stack_need, r.need);
    EXPECT_EQ(std::any_of(shared.begin(), shared.end(),
                          [](const Distance_Op& op) { return op.type == EMIT_TYPE_STACK_LOAD; }),
              r.loads);
    sim_test::Sdf_Probe exact(*ctx, program.stack_need);
    const std::vector<sim_test::Vec4> a = deepest.evaluate(copies, points);
    const std::vector<sim_test::Vec4> b = exact.evaluate(shared, points);
    for (size_t i = 0; i < points.size(); ++i) {
      ASSERT_EQ(a[i][0], b[i][0]) << i;
      ASSERT_EQ(copies[size_t(a[i][1])].type, shared[size_t(b[i][1])].type) << i;
      ASSERT_EQ(copies[size_t(a[i][1])].pos, shared[size_t(b[i][1])].pos) << i;
    }
  }
}

// A program deeper than the stack it runs on never writes over a live
// register: the push that would land on it is dropped, and the register's
// value comes back at its load.
TEST_F(Shape_Walk, APushOnAFullStackLeavesALiveRegisterAlone) {
  using PT = Primitive_Emit_Type;
  Ops near, far;
  ASSERT_TRUE(walk(primitive(PT::Sphere, {6, 0, 0}), far));
  ASSERT_TRUE(walk(primitive(PT::Sphere, {0, 0, 0}), near));
  const auto reg = [](int32_t code, bool last) {
    Distance_Op op{};
    op.type = code;
    op.params[0] = std::bit_cast<float>(int32_t(0));
    op.params[1] = std::bit_cast<float>(int32_t(last ? 1 : 0));
    return op;
  };
  Distance_Op unite{};
  unite.type = EMIT_TYPE_BLEND_UNION;
  // far, kept in register 0 (the top slot of a stack of 2); near would
  // take that slot; the register, loaded, joins far.
  const Ops program = {far[0], reg(EMIT_TYPE_STACK_STORE, false), near[0], reg(EMIT_TYPE_STACK_LOAD, true), unite};
  sim_test::Sdf_Probe probe(*ctx, 2);
  const std::vector<sim_test::Vec4> points = {{0, 0, 0, 0}, {1, 0, 0, 0}, {-2, 1, 0, 0}};
  const std::vector<sim_test::Vec4> out = probe.evaluate(program, points);
  for (size_t i = 0; i < points.size(); ++i) {
    const sim_test::V3 p = {points[i][0], points[i][1], points[i][2]};
    EXPECT_NEAR(out[i][0], sim_test::cpu_distance(far[0], p), 1e-4) << i;
  }
}

// A right chain of 21 blends needs a stack of 22, which no program variant
// holds: into each kind of owner, that owner alone is left out and named
// by kind and id (on the console too during a command-line export), and the
// owners beside it keep their shapes.
TEST_F(Shape_Walk, AnOwnerPastTheStackIsLeftOutAlone) {
  using PT = Primitive_Emit_Type;
  const auto right_chain = [this](int blends) {
    Node* inner = primitive(PT::Sphere);
    for (int i = 0; i < blends; ++i) inner = blend(Blend_Type::Smooth_Union, primitive(PT::Box), inner);
    return inner;
  };
  const struct Row {
    const char* name;
    std::function<Node*(Node*)> owner;
  } rows[] = {
      {"a volume emitter",
       [this](Node* s) {
         auto* e = emitter_of({s});
         e->active = true;
         link(e, "Emitter", simulation, "Emitters");
         return static_cast<Node*>(e);
       }},
      {"a collider",
       [this](Node* s) {
         auto* c = add<Node_Collider>();
         c->collider_active = true;
         link(s, "Shape", c, "Shapes");
         link(c, "Collider", simulation, "Colliders");
         return static_cast<Node*>(c);
       }},
      {"a force's mask",
       [this](Node* s) {
         auto* f = add<Node_Force_Point>();
         link(s, "Shape", f, "Mask Shapes");
         link(f, "Force", simulation, "Forces");
         return static_cast<Node*>(f);
       }},
      {"a particle emitter's mask",
       [this](Node* s) {
         auto* pe = add<Node_Particles_Emitter>();
         pe->part_emitter_active = true;
         link(s, "Shape", pe, "Mask Shapes");
         link(pe, "Particle Emitter", simulation, "Emitters");
         return static_cast<Node*>(pe);
       }},
      {"the volume's mask",
       [this](Node* s) {
         auto* v = add<Node_Volume>();
         link(s, "Shape", v, "Mask Shapes");
         link(simulation, "Volume", v, "Volume");
         link(v, "Volume", scene, "Volume");
         return static_cast<Node*>(v);
       }},
  };
  // An owner that fits beside them all the while.
  auto* beside = emitter_of({primitive(PT::Sphere)});
  beside->active = true;
  link(beside, "Emitter", simulation, "Emitters");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (int blends : {20, 21}) {
      SCOPED_TRACE(blends);
      Node* owner = r.owner(right_chain(blends));
      sim_test::Log_Capture log;
      ASSERT_TRUE(flamelux2::do_simulation_setup_walks(project, *ctx));
      const int64_t deepest =
          std::max({sim().uniforms_distance_ops_max_depth, sim().uniforms_distance_ops_colliders_max_depth,
                    sim().uniforms_distance_ops_particles_max_depth, sim().uniforms_distance_ops_masks_max_depth});
      EXPECT_EQ(deepest, blends == 20 ? 21 : 1);
      // The chain is there whole or not at all, the sphere beside it always.
      const size_t all = sim().uniforms_distance_ops.size() + sim().uniforms_distance_ops_colliders.size() +
                         sim().uniforms_distance_ops_particles.size() + sim().uniforms_distance_ops_masks.size();
      EXPECT_EQ(all, blends == 20 ? size_t(1 + 2 * blends + 1) : 1u);
      int32_t emitted = 0;
      for (int32_t i = 0; i < sim().advection_uniforms.emitterCount; ++i)
        emitted += sim().advection_uniforms.emitter[size_t(i)].num_shapes;
      const bool emitter = owner->info->type == graph::type_of<Node_Emitter>();
      EXPECT_EQ(emitted, 1 + (emitter && blends == 20 ? 2 * blends + 1 : 0));
      // A particle emitter left out with its mask: the one of 20 blends,
      // switched off since, still makes its record, the one of 21 none.
      if (owner->info->type == graph::type_of<Node_Particles_Emitter>()) {
        EXPECT_EQ(sim().particles_emitters_data.size(), 1u);
      }
      // A force left out with its mask.
      const bool force = owner->info->type == graph::type_of<Node_Force_Point>();
      EXPECT_EQ(sim().uniforms_forces.size(), force && blends == 20 ? 1u : 0u);
      const std::string name = "the " + std::string(owner->info->label) + " node " + std::to_string(owner->id);
      const auto said = log.find(Log_Level::WARNING, "the unsaved project: the shapes of " + name + " are left out");
      ASSERT_EQ(said.size(), blends == 20 ? 0u : 1u);
      if (blends == 21) {
        EXPECT_NE(said[0].find("a stack of 22 entries, more than the 21"), std::string::npos) << said[0];
      }
      owner->disabled = true;
    }
  }
}

// Twenty-one shared diamonds, each used by two chains of blends: kept in
// registers their program needs more stack than the GPU holds, and
// evaluated again at each use it holds more than the operations' limit.
// The owner is left out, and the line says that the copies' size is what
// cut it, beside the registers' stack.
TEST_F(Shape_Walk, AnOwnerWhoseCopiesPassTheOperationsLimitIsNamedForIt) {
  using PT = Primitive_Emit_Type;
  std::vector<Node*> shared;
  for (int i = 0; i < 21; ++i) {
    Node* d = primitive(PT::Sphere, {double(i), 0, 0});
    for (int k = 0; k < 4; ++k) d = blend(Blend_Type::Smooth_Union, d, d);
    shared.push_back(d);
  }
  const auto chain = [&] {
    Node* t = shared[0];
    for (size_t i = 1; i < shared.size(); ++i) t = blend(Blend_Type::Smooth_Union, t, shared[i]);
    return t;
  };
  Node* first = chain();
  auto* e = emitter_of({blend(Blend_Type::Smooth_Union, first, chain())});
  e->active = true;
  link(e, "Emitter", simulation, "Emitters");
  sim_test::Log_Capture log;
  ASSERT_TRUE(flamelux2::do_simulation_setup_walks(project, *ctx));
  EXPECT_EQ(sim().advection_uniforms.emitter[0].num_shapes, 0);
  const auto said = log.find(Log_Level::WARNING, "the unsaved project: the shapes of the ");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("are left out: with each use of a shared shape evaluated again their program would hold "
                         "more than 1024 distance operations, and with the shared shapes kept once it needs a "
                         "stack of "),
            std::string::npos)
      << said[0];
  EXPECT_NE(said[0].find("more than the 21 the GPU holds"), std::string::npos) << said[0];
}

// A shared sub-shape loaded from its register gives, at every point, the
// distance and the closest shape of the same graph with the sub-shape
// copied for each consumer.
TEST_F(Shape_Walk, ASharedShapeEvaluatesOnTheGpuAsItsCopies) {
  using PT = Primitive_Emit_Type;
  // Emitter <- {C = smooth(A, rounding(A)), A, B = subtraction(A, box)}, A = smooth(sphere, box).
  const auto build = [this](bool shared) {
    const auto make_a = [this] {
      Node_Shape_Primitive* sphere = primitive(PT::Sphere, {-2, 0, 0});
      sphere->sphere_radius = 3;
      Node_Shape_Primitive* box = primitive(PT::Box, {2, 1, 0});
      box->box_size = {3, 4, 5};
      return blend(Blend_Type::Smooth_Union, sphere, box);
    };
    Node* a = make_a();
    const auto use = [&] { return shared ? a : make_a(); };
    auto* rounding = add<Node_Shape_Modifier>();
    rounding->thickness = 1.5;
    link(use(), "Shape", rounding, "Shape");
    Node* c = blend(Blend_Type::Smooth_Union, use(), rounding);
    Node_Shape_Primitive* cut = primitive(PT::Box, {0, 3, 0});
    cut->box_size = {2, 2, 2};
    Node* b = blend(Blend_Type::Subtraction, use(), cut);
    return emitter_of({c, use(), b});
  };
  Ops copies, shared;
  ASSERT_TRUE(walk(build(false), copies));
  const flamelux2::Shape_Program program =
      flamelux2::append_shape_program(sim(), build(true), shared, nullptr, Shape_Transform{});
  ASSERT_TRUE(program.yields);
  ASSERT_LT(shared.size(), copies.size());
  ASSERT_TRUE(
      std::any_of(shared.begin(), shared.end(), [](const Distance_Op& op) { return op.type == EMIT_TYPE_STACK_LOAD; }));

  const int64_t capacity = std::max<int64_t>(program.stack_need, get_shape_node_stack_depth(build(false)));
  sim_test::Sdf_Probe probe(*ctx, capacity);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-9, 9);
  std::vector<sim_test::Vec4> points(2048);
  for (sim_test::Vec4& p : points) p = {u(rng), u(rng), u(rng), 0};
  const std::vector<sim_test::Vec4> a = probe.evaluate(copies, points);
  const std::vector<sim_test::Vec4> b = probe.evaluate(shared, points);
  for (size_t i = 0; i < points.size(); ++i) {
    ASSERT_EQ(a[i][0], b[i][0]) << i;
    const Distance_Op& ca = copies[size_t(a[i][1])];
    const Distance_Op& cb = shared[size_t(b[i][1])];
    ASSERT_EQ(ca.type, cb.type) << i;
    ASSERT_EQ(ca.pos, cb.pos) << i;
  }
}

}  // namespace
