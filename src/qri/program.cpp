/*
 * Builds a render program from a technique program without waiting for it, and swaps it in when
 * its promise completes. technique_program_evaluate drives the cycle: it settles a finished
 * promise, returns what is available, or calls create_program, which copies the stages, lays out
 * the uniform registers and queues an INITIALIZE command. When a replacement completes, it takes
 * over the old register values and the old program goes to destroy_program, which queues the
 * destruction; program_fini does the freeing. The technique program's lock is taken before the
 * context's command_lock, and that order has to be kept.
 */
#include "qri/program.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "qri/context.h"
#include "qri/promise.h"
#include "qri/technique.h"
#include "qri/validate.h"

namespace qri {

// Components count 32 bits each without padding, so VEC3 is 96 and MAT3X3 is 9 * 32 = 288. A BOOL
// is a single bit, which lets many share a register. MAT4X4 with 512 bits exactly fills
// REGISTER_BYTES.
uint32_t value_kind_bits(Value_Kind kind) {
  switch (kind) {
    case Value_Kind::IVEC2: case Value_Kind::UVEC2: case Value_Kind::VEC2: return 64;
    case Value_Kind::IVEC3: case Value_Kind::UVEC3: case Value_Kind::VEC3: return 96;
    case Value_Kind::IVEC4: case Value_Kind::UVEC4: case Value_Kind::VEC4: case Value_Kind::MAT2X2: return 128;
    case Value_Kind::MAT3X3: return 288;
    case Value_Kind::MAT4X4: return 512;
    case Value_Kind::MAT2X3: case Value_Kind::MAT3X2: return 192;
    case Value_Kind::MAT2X4: case Value_Kind::MAT4X2: return 256;
    case Value_Kind::MAT3X4: case Value_Kind::MAT4X3: return 384;
    case Value_Kind::BOOL: return 1;
    default: return 32;  // samplers, images, int, uint, float
  }
}

bool has_own_register(Value_Kind kind) {
  return is_sampler(kind) || is_image(kind) || value_kind_bits(kind) >= 128;
}

// Both vectors grow together, so a register's index is also the index of its used-bits count. The
// block comes from aligned new and needs the matching aligned delete, as in program_fini.
int64_t allocate(const Value_Properties& properties, std::vector<Uniform_Register>& registers,
                 std::vector<uint32_t>& used) {
  used.push_back(0);
  auto* block = new (std::align_val_t{16}) uint8_t[REGISTER_BYTES]();
  registers.push_back({properties, block});
  return static_cast<int64_t>(registers.size()) - 1;
}

// Falling size puts BOOLs last, so wider values start at multiples of 32 bits, which write_initial
// relies on. Take a VEC3, a VEC2, a float and a BOOL: the VEC3 gets bits 0 to 95 of register 0;
// the VEC2 would need 160 bits there and opens register 1; the float fills register 0 at offset
// 96; the BOOL goes to register 1 at offset 64.
void assign_registers(Program& program) {
  std::vector<Program_Uniform*> order;
  order.reserve(program.uniforms.size());
  for (Program_Uniform& u : program.uniforms) order.push_back(&u);
  // The sort is stable, so equal sizes keep their declaration order and the same uniforms give the
  // same layout again. copy_registers goes by register index and depends on that.
  std::stable_sort(order.begin(), order.end(), [](const Program_Uniform* a, const Program_Uniform* b) {
    return value_kind_bits(a->properties.kind) > value_kind_bits(b->properties.kind);
  });
  std::vector<uint32_t> used;
  for (Program_Uniform* u : order) {
    if (u->register_index == -1) continue;
    const uint32_t bits = value_kind_bits(u->properties.kind);
    if (has_own_register(u->properties.kind)) {
      u->register_index = allocate(u->properties, program.registers, used);
      u->offset = 0;
      // Marks the register as full, so the first-fit search below passes over it.
      used.back() = bits;
      continue;
    }
    int64_t chosen = -1;
    for (size_t r = 0; r < program.registers.size(); ++r)
      if (value_kind_bits(program.registers[r].properties.kind) >= used[r] + bits) {
        chosen = static_cast<int64_t>(r);
        break;
      }
    if (chosen < 0) chosen = allocate(Value_Properties{Value_Kind::UVEC4, std::nullopt, std::nullopt}, program.registers, used);
    u->register_index = chosen;
    u->offset = used[size_t(chosen)];
    used[size_t(chosen)] += bits;
  }
  // Narrowing waits until all uniforms are placed, because the search measures free room by the
  // register's kind. 65 used bits become UVEC3, two BOOLs become UINT, and offsets stay as they
  // are.
  for (size_t r = 0; r < program.registers.size(); ++r) {
    Value_Properties& p = program.registers[r].properties;
    if (used[r] >= value_kind_bits(p.kind)) continue;
    p.kind = used[r] == 1 ? Value_Kind::BOOL
             : used[r] <= 32 ? Value_Kind::UINT
             : used[r] <= 64 ? Value_Kind::UVEC2
             : used[r] <= 96 ? Value_Kind::UVEC3
                             : Value_Kind::UVEC4;
  }
}

// The record and all it owns stay alive after this call. It takes command_lock itself.
void destroy_program(Program* program) {
  if (!program) return;
  Context& ctx = *program->context;
  std::lock_guard guard(ctx.command_lock);
  auto* c = push_command<Command_Destroy>(ctx, Command_Kind::DESTROY, std::source_location::current());
  if (!c) return;
  c->resource = {program, Resource_Tag::PROGRAM};
  ctx.destroy_list.push_back(c->resource);
  count(ctx, Statistic::DESTRUCTIONS);
}

void program_fini(Program* program) {
  if (!program) return;
  // Fetched up front because the guard below unlocks after pool_delete has ended the program, and
  // must not reach the lock through it.
  Context& ctx = *program->context;
  shader_fini(program->shaders[0]);
  shader_fini(program->shaders[1]);
  for (Uniform_Register& r : program->registers) ::operator delete[](r.data, std::align_val_t{16});
  destroy_label(program->label);
  std::lock_guard guard(ctx.command_lock);
  pool_delete(ctx.program_pool, program);
}

namespace {

// Writes a uniform's initial value into its register: one bit for a BOOL,
// otherwise the 32 bits at its offset.
void write_initial(Program& p, const Program_Uniform& u, const Technique_Uniform_Variant& value) {
  uint8_t* block = p.registers[size_t(u.register_index)].data;
  const auto offset = static_cast<size_t>(u.offset);
  if (u.properties.kind == Value_Kind::BOOL) {
    // A value other than its type's zero sets the bit. Offset 65 gives byte 8 and mask 2; the
    // other bits of that byte can belong to other uniforms and are kept.
    const bool on = std::visit([](auto v) { return v != decltype(v){}; }, value);
    const uint8_t bit = uint8_t(1u << (offset % 8));
    block[offset / 8] = on ? uint8_t(block[offset / 8] | bit) : uint8_t(block[offset / 8] & ~bit);
  } else {
    uint32_t bits = 0;
    std::visit([&](auto v) {
      static_assert(sizeof(v) <= 4);
      // A bool is widened to a full 0 or 1; other types are copied bit for bit, so a float keeps
      // its pattern.
      if constexpr (std::is_same_v<decltype(v), bool>)
        bits = v ? 1u : 0u;
      else
        std::memcpy(&bits, &v, sizeof v);
    }, value);
    // The offset is a multiple of 32 here, so the division is exact: offset 96 is byte 12.
    std::memcpy(block + offset / 8, &bits, 4);
  }
  p.dirty.set(size_t(u.register_index));
}

// Creation of a program from the technique program; false leaves nothing
// taken.
bool create_program(Context& ctx, Technique_Program& tp) {
  Program* p;
  {
    std::lock_guard guard(ctx.command_lock);
    p = pool_new<Program>(ctx.program_pool);
  }
  if (!p) return false;
  p->context = &ctx;
  for (int64_t i = 0; i < tp.uniform_count; ++i) {
    const Technique_Program_Uniform& u = tp.uniforms[size_t(i)];
    // Disabled uniforms are kept, with -1, so that index i means the same uniform here and in
    // tp.uniforms when the initial values are written. The 0 just marks the uniform as enabled
    // until assign_registers stores the real index.
    p->uniforms.push_back({p, u.uniform.name, u.disabled ? -1 : 0, 0, u.uniform.properties});
  }
  p->storage_buffers.resize(size_t(tp.storage_buffer_count));
  for (int64_t i = 0; i < tp.storage_buffer_count; ++i) {
    const Technique_Storage_Buffer_Definition& b = tp.storage_buffers[size_t(i)].storage_buffer;
    // Positions follow the declaration index; compilation keeps indices
    // below the bound.
    const auto at = static_cast<size_t>(b.index) < p->storage_buffers.size() ? size_t(b.index) : size_t(i);
    p->storage_buffers[at] = {b.name, b.definition.kind, b.definition.extent, b.index};
  }
  for (size_t s = 0; s < 2; ++s) {
    const Shader& from = tp.shaders[s];
    shader_init(p->shaders[s], from.kind, from.source, from.inputs, from.outputs, from.local_size, from.features);
    p->features.bits |= from.features.bits;
  }
  p->registers.reserve(16);
  p->label = create_label(ctx, tp.name, Label_Type::PROGRAM);
  p->description = tp.description;
  assign_registers(*p);
  if (p->shaders[0].kind == Shader_Kind::COMPUTE) {
    p->kind = Program_Kind::COMPUTE;
    p->local_size = p->shaders[0].local_size;
  }
  Promise* promise = nullptr;
  {
    // Promise and command are taken under one lock, and a promise without a command goes straight
    // back to its pool. Otherwise it would stay PENDING with nothing queued to settle it.
    std::lock_guard guard(ctx.command_lock);
    promise = take_promise(ctx);
    auto* c = promise ? push_command<Command_Initialize>(ctx, Command_Kind::INITIALIZE, std::source_location::current())
                      : nullptr;
    if (c) {
      c->resource = {p, Resource_Tag::PROGRAM};
      c->completion = promise;
      count(ctx, Statistic::INITIALIZATIONS);
    } else if (promise) {
      pool_free(ctx.promise_pool, promise);
      promise = nullptr;
    }
  }
  if (!promise) {
    // The record already owns stage copies, register blocks and a label:
    // release them before the slot goes back, or every retry would leak.
    program_fini(p);
    return false;
  }
  for (int64_t i = 0; i < tp.uniform_count; ++i) {
    const Technique_Program_Uniform& u = tp.uniforms[size_t(i)];
    const Program_Uniform& pu = p->uniforms[size_t(i)];
    if (u.disabled || !u.uniform.initial || pu.register_index == -1) continue;
    write_initial(*p, pu, *u.uniform.initial);
  }
  // Reached on success alone. After a failed start tp has no pending program, so the next
  // evaluation tries again.
  tp.pending = p;
  tp.promise = promise;
  tp.failed = false;
  return true;
}

// The values the application wrote into the old program reappear in the
// new one: same layout, copied register by register.
void copy_registers(const Program& from, Program& to) {
  // Counts and sizes are clamped, so a mismatch cannot overrun a block. Bits round up to bytes: a
  // BOOL copies (1 + 7) / 8 = 1 byte, a MAT3X3 36.
  const size_t n = std::min(from.registers.size(), to.registers.size());
  for (size_t i = 0; i < n; ++i) {
    const size_t bytes = std::min<size_t>((value_kind_bits(from.registers[i].properties.kind) + 7) / 8, REGISTER_BYTES);
    std::memcpy(to.registers[i].data, from.registers[i].data, bytes);
    to.dirty.set(i);
  }
}

}  // namespace

// In a first build the calls return (null, false) as creation starts, (pending, false) until the
// promise settles, and (program, true) once it completes. While a replacement builds, the old
// program is still returned as ready, and it stays in use if the replacement fails, since
// tp.program is tested before tp.failed.
std::pair<Program*, bool> technique_program_evaluate(Context& ctx, Technique_Program& tp) {
  std::lock_guard guard(tp.lock);
  if (tp.promise) {
    // Each exchange has its own expected value because a failed compare_exchange overwrites it
    // with the state it found.
    uint8_t failed = static_cast<uint8_t>(Promise_State::FAILED);
    uint8_t done = static_cast<uint8_t>(Promise_State::COMPLETE);
    const auto taken = static_cast<uint8_t>(Promise_State::RELEASED);
    // Once RELEASED, the promise's slot may be freed by reclaim_released_promises, so the pointer
    // is dropped and not read again.
    if (tp.promise->compare_exchange_strong(failed, taken)) {
      destroy_program(tp.pending);
      tp.pending = nullptr;
      tp.promise = nullptr;
      tp.failed = true;
    } else if (tp.promise->compare_exchange_strong(done, taken)) {
      if (tp.program) {
        // Must come before destroy_program, after which the old blocks may be freed at any time.
        copy_registers(*tp.program, *tp.pending);
        destroy_program(tp.program);
      }
      tp.program = tp.pending;
      tp.pending = nullptr;
      tp.promise = nullptr;
    }
  }
  if (tp.program) return {tp.program, true};
  if (tp.failed) return {nullptr, false};
  if (tp.pending) return {tp.pending, false};
  create_program(ctx, tp);
  return {nullptr, false};
}

}  // namespace qri
