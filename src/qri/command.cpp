/*
 * Allocates fixed-size command buffers and appends records to the last one in the context's list.
 * Growth happens inside push_command, which opens another buffer when a record does not fit, so
 * records keep their order across the list.
 */
#include "qri/command.h"

#include <array>

#include "qri/context.h"

namespace qri {

std::string_view command_kind_name(Command_Kind kind) {
  static constexpr std::array<std::string_view, COMMAND_KIND_COUNT> NAMES = {
      "Initialize", "Destroy", "Upload", "Download", "Debug", "Profile", "Caputre", "Dispatch", "Dispatch Indirect",
      "Draw", "Draw Indirect", "Blit", "Clear", "Record", "Replay", "Belt", "Generate Mipmaps",
  };
  const auto i = static_cast<size_t>(kind);
  return i < NAMES.size() ? NAMES[i] : std::string_view{};
}

bool command_buffer_init(Command_Buffer& buffer, Allocator allocator) {
  buffer = Command_Buffer{};
  buffer.data = static_cast<uint8_t*>(allocator.alloc(COMMAND_BUFFER_SIZE, 16));
  if (!buffer.data) {
    // Leaves the entry empty with capacity 0, so the next push_command finds no room in it and
    // tries another buffer.
    command_buffer_fini(buffer, allocator);
    return false;
  }
  std::memset(buffer.data, 0, COMMAND_BUFFER_SIZE);
  buffer.capacity = COMMAND_BUFFER_SIZE;
  return true;
}

void command_buffer_fini(Command_Buffer& buffer, Allocator allocator) {
  if (buffer.data) allocator.free(buffer.data, static_cast<size_t>(buffer.capacity));
  buffer = Command_Buffer{};
}

bool push_command_buffer(Context& ctx, Allocator allocator) {
  // The first allocator given is kept, and push_command uses it for later buffers.
  if (!ctx.command_allocator.procedure) ctx.command_allocator = allocator;
  ctx.command_buffers.emplace_back();
  return command_buffer_init(ctx.command_buffers.back(), allocator);
}

void* push_command(Context& ctx, Command_Kind kind, size_t payload_size, const std::source_location& location) {
  // The size is rounded up to a multiple of 16, which keeps every header aligned in a buffer
  // allocated at 16.
  const int64_t size = command_record_size(payload_size);
  if (ctx.command_buffers.empty() || ctx.command_buffers.back().used + size > ctx.command_buffers.back().capacity) {
    // A record larger than a whole buffer would not fit a new one either.
    if (size > COMMAND_BUFFER_SIZE) return nullptr;
    if (!push_command_buffer(ctx, ctx.command_allocator.procedure ? ctx.command_allocator : heap_allocator()))
      return nullptr;
  }
  Command_Buffer& b = ctx.command_buffers.back();
  uint8_t* p = b.data + b.used;
  std::memset(p, 0, static_cast<size_t>(size));
  auto* c = new (p) Command{kind, size, location};
  b.used += size;
  return reinterpret_cast<uint8_t*>(c) + sizeof(Command);
}

}  // namespace qri
