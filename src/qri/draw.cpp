/*
 * Checks draws and dispatches, then records them as commands, each followed by the uniform data
 * that changed since the program was last recorded. set_register stores a value and marks its
 * register dirty; record_draw and record_dispatch turn the dirty set into a mask, pack the marked
 * registers behind the command and clear the set. Recording and the swapchain resize run under the
 * context's command_lock. The checks come before it and report at the caller's source location, so
 * a refused call records nothing and keeps its dirty registers.
 */
#include "qri/draw.h"

#include <cstring>
#include <mutex>
#include <string_view>

#include "qri/context.h"
#include "qri/program.h"
#include "qri/texture.h"
#include "qri/validate.h"

namespace qri {

namespace {

// Register i sits in word i / 64 at bit i % 64; register 70 is bit 6 of the second word.
bool mask_has(const std::array<uint64_t, 2>& mask, size_t i) { return (mask[i / 64] >> (i % 64)) & 1u; }

std::string_view program_kind_name(Program_Kind kind) { return kind == Program_Kind::RASTER ? "RASTER" : "COMPUTE"; }

std::string_view texture_kind_suffix(Texture_Kind kind) {
  switch (kind) {
    case Texture_Kind::TEXTURE_1D:
      return "1D";
    case Texture_Kind::TEXTURE_2D:
      return "2D";
    case Texture_Kind::TEXTURE_3D:
      return "3D";
    case Texture_Kind::TEXTURE_CM:
      return "CM";
  }
  return "";
}

// The texture kind a sampler or image uniform of this value kind reads.
Texture_Kind texture_kind_of(Value_Kind kind) {
  switch (kind) {
    case Value_Kind::SAMPLER1D:
    case Value_Kind::IMAGE1D:
      return Texture_Kind::TEXTURE_1D;
    case Value_Kind::SAMPLER3D:
    case Value_Kind::IMAGE3D:
      return Texture_Kind::TEXTURE_3D;
    case Value_Kind::SAMPLERCM:
    case Value_Kind::IMAGECM:
      return Texture_Kind::TEXTURE_CM;
    // Takes in the 2D kinds and every kind that is no sampler or image, so callers have to filter
    // with is_sampler or is_image first.
    default:
      return Texture_Kind::TEXTURE_2D;
  }
}

// The unit a sampler or image uniform's register holds.
int32_t unit_of(const Program& program, const Program_Uniform& u) {
  // A uniform without a register yields -1, which equals no binding index, so the checks pass over
  // it.
  if (u.register_index < 0 || size_t(u.register_index) >= program.registers.size()) return -1;
  int32_t unit = -1;
  // The offset counts bits, so 32 means byte 4 of the register. The value comes from the program's
  // own copy, so units have to be set before the draw or dispatch is recorded.
  std::memcpy(&unit, program.registers[size_t(u.register_index)].data + u.offset / 8, 4);
  return unit;
}

bool check_buffers(const std::array<Buffer_Binding, MAX_BINDINGS>& buffers, uint32_t count,
                   const std::source_location& location) {
  for (uint32_t i = 0; i < count && i < MAX_BINDINGS; ++i) {
    const Buffer_Binding& b = buffers[i];
    if (!b.buffer) {
      error_at(location, fmt::format("buffer descriptor '{}' contains nil buffer", i));
      return false;
    }
    if (b.access == 0) {
      error_at(location, fmt::format("buffer descriptor '{}' contains nil access", i));
      return false;
    }
    // The signs are tested before the casts, which would turn a negative number into a huge one.
    // Two non-negative values cannot wrap the unsigned 64-bit sum. An empty region at the very end
    // of the buffer passes.
    if (b.offset < 0 || b.length < 0 || uint64_t(b.offset) + uint64_t(b.length) > b.buffer->size) {
      error_at(location,
               fmt::format("buffer descriptor '{}' contains out of bounds subregion (offset = {}, length = {})", i,
                           b.offset, b.length));
      return false;
    }
  }
  return true;
}

// Texture and image bindings are checked alike: every unit holds a texture,
// of the format and kind each uniform reading that unit declares. `what`
// names the descriptors in the messages ("texture", "image"), `uniform` the
// uniforms ("sampler", "image").
template <typename Binding>
bool check_bound_textures(const Program& program, const std::array<Binding, MAX_BINDINGS>& bindings, uint32_t count,
                          bool (*reads_units)(Value_Kind), std::string_view what, std::string_view uniform,
                          const std::source_location& location) {
  for (uint32_t i = 0; i < count && i < MAX_BINDINGS; ++i) {
    const Texture* t = bindings[i].texture;
    if (!t) {
      error_at(location, fmt::format("{} descriptor '{}' contains nil texture", what, i));
      return false;
    }
    for (const Program_Uniform& u : program.uniforms) {
      // Several uniforms may read the same unit, and each of them has to agree with the texture
      // bound there.
      if (!reads_units(u.properties.kind) || unit_of(program, u) != int32_t(i)) continue;
      // Formats are compared only when the uniform declares one; the kind is compared in every
      // case.
      if (u.properties.format && *u.properties.format != t->format) {
        error_at(location,
                 fmt::format("{} descriptor '{}' contains texture with format '{}', expected format '{}' for {} '{}'",
                             what, i, texture_format_name(t->format), texture_format_name(*u.properties.format),
                             uniform, u.name));
        return false;
      }
      if (texture_kind_of(u.properties.kind) != t->kind) {
        error_at(location, fmt::format("{} descriptor '{}' is a ^Texture{}, expected ^Texture{} for {} '{}'", what, i,
                                       texture_kind_suffix(t->kind),
                                       texture_kind_suffix(texture_kind_of(u.properties.kind)), uniform, u.name));
        return false;
      }
    }
  }
  return true;
}

bool check_textures(const Program& program, const std::array<Texture_Binding, MAX_BINDINGS>& textures, uint32_t count,
                    const std::source_location& location) {
  return check_bound_textures(program, textures, count, is_sampler, "texture", "sampler", location);
}

bool check_images(const Program& program, const std::array<Image_Binding, MAX_BINDINGS>& images, uint32_t count,
                  const std::source_location& location) {
  return check_bound_textures(program, images, count, is_image, "image", "image", location);
}

// Turns the dirty set into the two-word mask that travels with the command. Only the first 128
// registers fit in it, which is why the loops over registers here stop at 128.
std::array<uint64_t, 2> changed_registers(const Program& program) {
  std::array<uint64_t, 2> mask{};
  for (size_t i = 0; i < 128 && i < program.registers.size(); ++i)
    if (program.dirty.test(i)) mask[i / 64] |= uint64_t{1} << (i % 64);
  return mask;
}

// Appends the payload with room for the uniform data behind it; the caller
// holds `command_lock`.
template <typename Payload>
Payload* push_with_uniforms(Context& ctx, Command_Kind kind, size_t uniform_bytes,
                            const std::source_location& location) {
  // Payload and uniform data share one allocation, so the data starts right behind the payload, at
  // c + 1 in the callers. A null result means the command was not recorded.
  void* p = push_command(ctx, kind, sizeof(Payload) + uniform_bytes, location);
  return p ? new (p) Payload{} : nullptr;
}

}  // namespace

// Bytes a register of this kind takes in the packed data. uniform_data_size and pack_uniform_data
// both rely on it, so the size reserved and the size written agree.
size_t uniform_step(Value_Kind kind) { return (size_t(value_kind_bits(kind)) + 31) / 8; }

size_t uniform_data_size(const Program& program, const std::array<uint64_t, 2>& mask) {
  size_t n = 0;
  for (size_t i = 0; i < 128 && i < program.registers.size(); ++i)
    if (mask_has(mask, i)) n += uniform_step(program.registers[i].properties.kind);
  return n;
}

// Writes the marked registers in ascending order with no index or header; a reader needs the same
// mask and the same steps to find them. The output must have room for uniform_data_size bytes of
// that mask.
void pack_uniform_data(const Program& program, const std::array<uint64_t, 2>& mask, uint8_t* out) {
  for (size_t i = 0; i < 128 && i < program.registers.size(); ++i) {
    if (!mask_has(mask, i)) continue;
    const size_t step = uniform_step(program.registers[i].properties.kind);
    // The copy is capped at what a register holds, while the output still moves on by the full
    // step.
    std::memcpy(out, program.registers[i].data, std::min(step, REGISTER_BYTES));
    out += step;
  }
}

// An index past the end is ignored, and bytes beyond REGISTER_BYTES are dropped.
void set_register(Program& program, size_t index, std::span<const uint8_t> bytes) {
  if (index >= program.registers.size()) return;
  const size_t n = std::min(bytes.size(), REGISTER_BYTES);
  uint8_t* data = program.registers[index].data;
  // Writing the value already held does not mark the register, so repeated sets add no data to the
  // next command.
  if (std::memcmp(data, bytes.data(), n) == 0) return;
  std::memcpy(data, bytes.data(), n);
  if (index < 128) program.dirty.set(index);
}

// Validates, records one command and updates the statistics, in that order; false means that
// nothing was recorded and nothing counted.
bool record_draw(Context& ctx, const Draw_Binding& binding, const Draw_Counts& counts,
                 const std::source_location& location) {
  Program* program = binding.program;
  if (!program) {
    error_at(location, "nil program");
    return false;
  }
  if (program->kind != Program_Kind::RASTER) {
    error_at(location, fmt::format("expected '{}' program, got {} instead", program_kind_name(Program_Kind::RASTER),
                                   program_kind_name(program->kind)));
    return false;
  }
  const Target* target = binding.target;
  if (!target) {
    error_at(location, "nil target");
    return false;
  }
  if (binding.attachment_count == 0) {
    error_at(location, "missing draw buffers");
    return false;
  }
  for (uint32_t i = 0; i < binding.attachment_count && i < 8; ++i) {
    const uint32_t a = binding.attachments[i];
    // Attachments index the target's color textures, so this test has to come before the access to
    // colors[a] below.
    if (a >= target->color_count) {
      error_at(location, fmt::format("out of bounds draw buffer {} (attachment {}), target only has {} attachments", i,
                                     a, target->color_count));
      return false;
    }
    const Texture* t = target->colors[a].texture;
    if (binding.state.blend[i].srgb && t && t->format != Texture_Format::RGBA_UNORM8) {
      error_at(location, fmt::format("srgb in draw buffer {} (attachment {}) blend state can only be applied to a "
                                     "RGBA_UNORM8 attachment, got {} attachment instead",
                                     i, a, texture_format_name(t->format)));
      return false;
    }
  }
  if (!check_buffers(binding.buffers, binding.buffer_count, location)) return false;
  if (!check_textures(*program, binding.textures, binding.texture_count, location)) return false;
  if (!check_images(*program, binding.images, binding.image_count, location)) return false;

  // Held from building the mask to clearing the dirty set, because the size, the packed data and
  // the cleared registers must all describe the same state.
  std::lock_guard guard(ctx.command_lock);
  const std::array<uint64_t, 2> mask = changed_registers(*program);
  const size_t bytes = uniform_data_size(*program, mask);
  auto* c = push_with_uniforms<Command_Draw>(ctx, Command_Kind::DRAW, bytes, location);
  // Leaves before the dirty set is cleared, so the changed registers go out with the next command
  // that succeeds.
  if (!c) return false;
  c->binding = binding;
  // Must follow the copy of the binding, which would otherwise overwrite the mask with the
  // caller's.
  c->binding.mask = mask;
  c->count = counts.count;
  c->first = counts.first;
  c->instance_count = counts.instance_count;
  c->base_vertex = counts.base_vertex;
  c->base_instance = counts.base_instance;
  pack_uniform_data(*program, mask, reinterpret_cast<uint8_t*>(c + 1));
  program->dirty.reset();

  // An instance count of 0 is counted as one instance. The command itself keeps the 0.
  const uint64_t instances = counts.instance_count ? counts.instance_count : 1;
  const uint64_t vertices = uint64_t{counts.count} * instances;
  count(ctx, Statistic::DRAWS);
  count(ctx, Statistic::VERTICES, vertices);
  switch (binding.primitive) {
    case Primitive::TRIANGLES:
      // Leftover vertices form no triangle: 7 vertices in 2 instances count 7 / 3 * 2 = 4.
      count(ctx, Statistic::TRIANGLES, counts.count / 3 * instances);
      break;
    case Primitive::TRIANGLE_STRIP:
      // Each vertex after the second adds a triangle, so 5 vertices give 3. The test keeps the
      // unsigned subtraction from wrapping below 2.
      count(ctx, Statistic::TRIANGLES, counts.count >= 3 ? (counts.count - 2) * instances : 0);
      break;
    case Primitive::LINES:
      count(ctx, Statistic::LINES, counts.count / 2 * instances);
      break;
    case Primitive::POINTS:
      count(ctx, Statistic::POINTS, vertices);
      break;
  }
  return true;
}

// Follows the same path as record_draw, without target and attachments: checks, lock, mask,
// command, packed registers, cleared dirty set.
bool record_dispatch(Context& ctx, const Dispatch_Binding& binding, std::array<uint32_t, 3> groups,
                     const std::source_location& location) {
  Program* program = binding.program;
  if (!program) {
    error_at(location, "nil program");
    return false;
  }
  if (program->kind != Program_Kind::COMPUTE) {
    error_at(location, fmt::format("expected '{}' program, got {} instead", program_kind_name(Program_Kind::COMPUTE),
                                   program_kind_name(program->kind)));
    return false;
  }
  if (!check_buffers(binding.buffers, binding.buffer_count, location)) return false;
  if (!check_textures(*program, binding.textures, binding.texture_count, location)) return false;
  if (!check_images(*program, binding.images, binding.image_count, location)) return false;

  std::lock_guard guard(ctx.command_lock);
  const std::array<uint64_t, 2> mask = changed_registers(*program);
  const size_t bytes = uniform_data_size(*program, mask);
  auto* c = push_with_uniforms<Command_Dispatch>(ctx, Command_Kind::DISPATCH, bytes, location);
  if (!c) return false;
  c->binding = binding;
  c->binding.mask = mask;
  c->groups = groups;
  pack_uniform_data(*program, mask, reinterpret_cast<uint8_t*>(c + 1));
  // Cleared only once the values are in the command; clearing earlier would lose them if the push
  // failed.
  program->dirty.reset();
  count(ctx, Statistic::DISPATCHES);
  return true;
}

// Updates the records of the swapchain texture and target in place, so pointers to them stay
// valid. Returns false and changes nothing when either is absent.
bool resize_swapchain(Context& ctx, uint32_t width, uint32_t height) {
  std::lock_guard guard(ctx.command_lock);
  Texture* texture = ctx.swapchain_texture;
  Target* target = ctx.swapchain_target;
  if (!texture || !target) return false;
  // Widened before multiplying so that large sizes do not overflow 32 bits; 1920 by 1080 at 32
  // bits per texel gives 8,294,400 bytes.
  const uint64_t bytes = uint64_t{width} * height * bits_per_texel(texture->format) / 8;
  // The old size is taken off before texture->bytes is overwritten below, which keeps the
  // statistic equal to what is in use.
  uncount(ctx, Statistic::TARGET_BYTES, texture->bytes);
  count(ctx, Statistic::TARGET_BYTES, bytes);
  texture->size = {width, height};
  texture->levels[0] = {0, bytes, width, height, 1};
  texture->bytes = bytes;
  target->size = {width, height};
  ctx.swapchain_resized = true;
  return true;
}

}  // namespace qri
