/*
 * Hashes what the set-up of a frame produced and decides from it whether the frame has to be drawn
 * at all. One recursive walk over the type descriptions serves two results: run over whole
 * settings records it builds the frame's hash in `ctx.hashes[0]`, and run field by field it builds
 * a separate input hash per render stage in `ctx.stage_reuse`. The set-up folds bytes into
 * `ctx.hashes[0]` too, so the hash is reset before it, and the stage hashes start from what it
 * left there.
 */
#include "flamelux2/simulator_hash.h"

#include <array>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "flamelux2/simulator/simulator_frame.h"
#include "qts/hash.h"
#include "qts/runtime.h"

namespace flamelux2 {

using namespace flamelux_simulator;
using graph::Type_Id;
using graph::Type_Kind;

namespace {

// Chained: the hash so far is the start value for the next bytes, so the order of the folds is
// part of the result.
void fold(uint64_t& h, const void* p, size_t n) { h = qts::fnv64(p, n, h); }

// `data` must hold a live value laid out as `t` describes. POINTER targets are followed with no
// record of places visited, so data that leads back to itself through them would recurse without
// end; such a link has to be a RAW_POINTER or a field tagged "no_hash".
void walk(uint64_t& h, Type_Id t, const void* data) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  switch (t->kind) {
    case Type_Kind::NAMED:
      walk(h, t->elem, data);
      return;
    // Compared by bits, not by value: 0.0 and -0.0 are equal numbers but hash differently.
    case Type_Kind::BOOL:
    case Type_Kind::INTEGER:
    case Type_Kind::FLOAT:
    case Type_Kind::ENUM:
    case Type_Kind::BIT_SET:
    case Type_Kind::MATRIX:
    case Type_Kind::QUATERNION:
      fold(h, data, t->size);
      return;
    // The characters count and not their address, so the same text in a new buffer leaves the hash
    // as it was.
    case Type_Kind::STRING: {
      const std::string_view s = t->string_ops->get(data);
      fold(h, s.data(), s.size());
      return;
    }
    // Null still moves the hash, by eight zero bytes. Otherwise the contents of the target count,
    // not its address.
    case Type_Kind::POINTER: {
      const void* target = *static_cast<const void* const*>(data);
      if (target == nullptr) {
        const uint64_t zero = 0;
        fold(h, &zero, sizeof zero);
      } else {
        walk(h, t->elem, target);
      }
      return;
    }
    case Type_Kind::RAW_POINTER: {
      // Where the field lives, not what it holds: the value never counts.
      const uint64_t at = uint64_t(reinterpret_cast<uintptr_t>(data));
      fold(h, &at, sizeof at);
      return;
    }
    case Type_Kind::ARRAY:
      for (size_t i = 0; i < t->count; ++i) walk(h, t->elem, bytes + i * t->elem->size);
      return;
    case Type_Kind::LIST: {
      const size_t n = t->list_ops->len(data);
      const auto* elems = static_cast<const unsigned char*>(t->list_ops->data(const_cast<void*>(data)));
      for (size_t i = 0; i < n; ++i) walk(h, t->elem, elems + i * t->elem->size);
      return;
    }
    // Going field by field keeps the padding between fields out; its bytes are unspecified and
    // could differ between two equal records.
    case Type_Kind::RECORD:
      for (const graph::Field_Info& f : t->fields)
        if (!f.has_tag("no_hash")) walk(h, f.type, bytes + f.offset);
      return;
    case Type_Kind::UNION:
      if (Type_Id v = t->active_variant(data)) walk(h, v, data);
      return;
    case Type_Kind::MAP: {
      struct Visit {
        uint64_t* h;
        Type_Id key, value;
      } visit{&h, t->key, t->elem};
      // The callback is a plain function without captures, so the running hash and both types
      // travel through `user`. Cells are mixed in as they are visited, which makes the visiting
      // order count.
      t->map_ops->each(data, &visit, [](void* user, const void* key, const void* value) {
        auto* v = static_cast<Visit*>(user);
        // The cell's key hash, then its value; the key's bytes are not folded.
        uint64_t key_hash = qts::FNV64_BASIS;
        walk(key_hash, v->key, key);
        *v->h ^= key_hash;
        walk(*v->h, v->value, value);
      });
      return;
    }
    case Type_Kind::ANY:
    case Type_Kind::PROCEDURE:
    case Type_Kind::TYPE_ID:
      break;
  }
  // Reached by `break` alone, since the handled kinds return. A kind added without a case of its
  // own ends here as well.
  qts::fatal(fmt::format("Unhandled type: {}\n", graph::type_to_string(t)));
}

// Each field of a settings record hashed on its own and folded into the
// inputs of the render stages that read it.
void hash_stage_fields(std::array<uint64_t, RENDER_STAGE_COUNT>& inputs, std::string_view record, Type_Id t,
                       const void* data, const std::string& prefix = {}) {
  while (t->kind == Type_Kind::NAMED) t = t->elem;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (const graph::Field_Info& f : t->fields) {
    if (f.has_tag("no_hash")) continue;
    const std::string name = prefix + std::string(f.name);
    // A record entered here has its fields looked up by dotted path: `cam_pos` inside
    // `uniforms_raymarch` becomes "uniforms_raymarch.cam_pos".
    if (stage_rows_inside(record, name)) {
      hash_stage_fields(inputs, record, f.type, bytes + f.offset, name + ".");
      continue;
    }
    // Starting from the basis makes the field's hash independent of its neighbours, so one walk
    // serves all the stages that read it.
    uint64_t field_hash = qts::FNV64_BASIS;
    walk(field_hash, f.type, bytes + f.offset);
    const Render_Stages readers = stage_readers(record, name);
    for (size_t i = 0; i < RENDER_STAGE_COUNT; ++i)
      if (readers[i]) fold(inputs[i], &field_hash, sizeof field_hash);
  }
}

}  // namespace

void simulator_hash_update_with_type_info(Context& ctx, Type_Id type, const void* data) {
  walk(ctx.hashes[0], type, data);
}

// Blending counts in `Dynamic_Blend` alone; in another blending mode a blend leaves the decision
// to the hash.
bool frame_changes_state(const Simulation_Context& s) {
  return s.should_step || s.should_step_loop || s.should_hard_reset || s.should_soft_reset || s.should_capture_loop ||
         s.should_reset_loop || (s.should_blend_loop && s.blending_mode == Blending_Mode::Dynamic_Blend);
}

Draw_Mode setup_and_hash_frame(Project& project, Context& ctx, Draw_Mode mode, double time) {
  // On entry the two slots hold the hashes of the last frame and the one before. Both are kept
  // aside because the slots are overwritten before the comparison at the end.
  const uint64_t before = ctx.hashes[0];
  const uint64_t before_that = ctx.hashes[1];
  ctx.hashes[1] = before;
  ctx.hashes[0] = qts::FNV64_BASIS;

  do_simulation_setup(project, ctx, mode, time);
  if (ctx.yield != nullptr) ctx.yield();
  update_previous_transforms(project);
  if (ctx.yield != nullptr) ctx.yield();

  // The frame parity alternates every frame and must not count.
  Simulation_Context& sim = ctx.sim_ctx;
  // What the set-up folded in itself (curves, the vector field) counts for
  // every render stage.
  std::array<uint64_t, RENDER_STAGE_COUNT> stage_inputs;
  stage_inputs.fill(ctx.hashes[0]);
  // The parity flips between 0 and 1, so with it counted two consecutive frames could not match.
  // It is zeroed for the walks below and put back for the passes.
  const int64_t oddness = sim.frame_oddness;
  sim.frame_oddness = 0;
  sim.uniforms_postprocess.frame_oddness = 0;
  sim.uniforms_raymarch.frame_oddness = 0;
  simulator_hash_update_with_type_info(ctx, graph::type_of<Simulation_Context>(), &ctx.sim_ctx);
  simulator_hash_update_with_type_info(ctx, graph::type_of<Shading_Context>(), &ctx.shading_ctx);
  simulator_hash_update_with_type_info(ctx, graph::type_of<GPU_Particles_Context>(), &ctx.gpu_particles_ctx);
  hash_stage_fields(stage_inputs, "Simulation_Context", graph::type_of<Simulation_Context>(), &ctx.sim_ctx);
  hash_stage_fields(stage_inputs, "Shading_Context", graph::type_of<Shading_Context>(), &ctx.shading_ctx);
  hash_stage_fields(stage_inputs, "GPU_Particles_Context", graph::type_of<GPU_Particles_Context>(),
                    &ctx.gpu_particles_ctx);
  sim.frame_oddness = oddness;
  sim.uniforms_postprocess.frame_oddness = int32_t(oddness);
  sim.uniforms_raymarch.frame_oddness = int32_t(oddness);
  fold(ctx.hashes[0], &time, sizeof time);
  // The tab decides what the passes write into the final image: back from
  // the Render tab's preview the scene must be drawn again.
  const int64_t mode_value = int64_t(mode);
  fold(ctx.hashes[0], &mode_value, sizeof mode_value);
  for (uint64_t& h : stage_inputs) {
    fold(h, &time, sizeof time);
    fold(h, &mode_value, sizeof mode_value);
  }
  // Stored ahead of the returns below, so the stage hashes are there even when the answer is
  // `No_Render`.
  ctx.stage_reuse.inputs = stage_inputs;
  ctx.stage_reuse.inputs_given = true;

  // A frame that changes the simulation's state shows it, whatever the
  // settings say: the state is no input of the hash.
  if (frame_changes_state(sim)) return mode;
  // With hashes A, B, B, B the second and third frames are drawn and the fourth is skipped: a new
  // picture is thus drawn once with either parity.
  if (ctx.hashes[0] == before && ctx.hashes[0] == before_that) return Draw_Mode::No_Render;
  return mode;
}

}  // namespace flamelux2
