// What `update` collects once a frame: GPU timer results, programs the
// driver compiled and linked in its own threads, and whole-level downloads
// whose pixel buffers have waited long enough.
#include <SDL2/SDL_timer.h>

#include <cstring>

#include "qri/backend_gl/backend_gl.h"
#include "qri/timer.h"

namespace qri {

namespace {

GL_Context& gl_context_of(void* state) { return *static_cast<GL_Context*>(state); }

// The timer record a query part follows.
Timer* timer_of(GL_Timer* part) {
  // Both records share one pool element: context_pools_init sizes it as the stride of the Timer
  // plus the back end's bytes, so this step back must use the same record_stride.
  return reinterpret_cast<Timer*>(reinterpret_cast<uint8_t*>(part) - record_stride(sizeof(Timer)));
}

// Finishes an entry: detaches (when linking) and deletes its shaders.
void drop_shaders(Pending_Program& p) {
  for (GL_Shader& s : p.shaders) {
    if (s.shader == 0) continue;
    // Shaders are attached only as the entry enters LINKING, so one that failed while compiling
    // has nothing to detach.
    if (p.state == Pending_State::LINKING) gl::api.DetachShader(p.program, s.shader);
    shader_destroy(s);
  }
}

// Answers whether the entry is finished (and may be removed).
bool poll_pending(GL_Context& ctx, Pending_Program& p) {
  // An entry moves from COMPILING to LINKING to finished, and one call can take it the whole way
  // if the driver is already done.
  if (p.state == Pending_State::COMPILING) {
    bool complete = true;
    for (GL_Shader& s : p.shaders) {
      if (s.shader == 0) continue;
      GLint status = 0;
      // The completion query returns at once, whereas asking for the compile result itself would
      // wait for the driver's thread.
      gl::api.GetShaderiv(s.shader, GL_COMPLETION_STATUS_ARB, &status);
      if (status == 0) complete = false;
    }
    if (!complete) return false;
    for (GL_Shader& s : p.shaders) {
      if (s.shader == 0 || validate_shader(ctx, p.label, p.name, s)) continue;
      drop_shaders(p);
      set_status(p.status, Promise_State::FAILED);
      return true;
    }
    for (GL_Shader& s : p.shaders)
      if (s.shader != 0) gl::api.AttachShader(p.program, s.shader);
    gl::api.LinkProgram(p.program);
    // The new state lets the link check below run in this same call and tells drop_shaders to
    // detach.
    p.state = Pending_State::LINKING;
  }
  if (p.state != Pending_State::LINKING) return false;
  GLint linked = 0;
  gl::api.GetProgramiv(p.program, GL_COMPLETION_STATUS_ARB, &linked);
  if (linked == 0) return false;
  if (validate_program(ctx, p.program, p.label, p.name)) {
    // Only a program that passed validation enters the cache, under both halves of its key.
    cache_program(ctx, p.program, {p.key[0], p.key[1]});
    if (ctx.debug_output) object_label(GL_PROGRAM, p.program, p.label);
    set_status(p.status, Promise_State::COMPLETE);
  } else {
    set_status(p.status, Promise_State::FAILED);
  }
  drop_shaders(p);
  return true;
}

}  // namespace

void update_timers(GL_Context& ctx) {
  const uint32_t s = ctx.timer_slot & 3;
  for (GL_Timer* t : ctx.timers) {
    // Bit s of `pending` says that this timer has queries outstanding in slot s.
    if (!((t->pending >> s) & 1u)) continue;
    GL_Timer_Slot& slot = t->slots[s];
    // The begin and end were issued in one frame four frames ago: both
    // results come.
    while ((slot.available & 3u) != 3u) {
      for (uint64_t bit = 0; bit < 2; ++bit) {
        if ((slot.available >> bit) & 1u) continue;
        GLuint available = 0;
        gl::api.GetQueryObjectuiv(bit == 0 ? slot.begin : slot.end, GL_QUERY_RESULT_AVAILABLE, &available);
        // Bit 0 stands for the begin query and bit 1 for the end, so the loop leaves at 3 and does
        // not ask again for a result already seen.
        if (available == 1) slot.available |= uint64_t{1} << bit;
      }
    }
    GLuint64 begin = 0, end = 0;
    gl::api.GetQueryObjectui64v(slot.begin, GL_QUERY_RESULT, &begin);
    gl::api.GetQueryObjectui64v(slot.end, GL_QUERY_RESULT, &end);
    // Query results are in nanoseconds and samples in milliseconds: a difference of 2500000
    // becomes 2.5.
    const double value = std::max(0.0, double(uint64_t(end - begin)) * 0.000001);
    t->pending &= ~(uint64_t{1} << s);
    const double time = double(SDL_GetPerformanceCounter()) * (1.0 / double(SDL_GetPerformanceFrequency()));
    timer_add_sample(*timer_of(t), {time, value});
    // Cleared so that the slot's next pair of queries is polled afresh.
    slot.available = 0;
  }
}

void update_pending_programs(GL_Context& ctx) {
  // The index moves on only past a kept entry, because an erase shifts the next one into place i.
  for (size_t i = 0; i < ctx.pending_programs.size();) {
    if (poll_pending(ctx, ctx.pending_programs[i]))
      ctx.pending_programs.erase(ctx.pending_programs.begin() + i);
    else
      ++i;
  }
}

void update_pending_downloads(GL_Context& ctx) {
  for (size_t i = 0; i < ctx.pending_downloads.size();) {
    Pending_Download& d = ctx.pending_downloads[i];
    const Transfer* transfer = d.transfer;
    bool finished = true;
    if (!transfer || transfer->size == 0) {
      if (transfer) set_status(transfer->promise, Promise_State::FAILED);
      release_buffer(ctx, d.buffer);
    } else if (--d.countdown >= 0) {
      // A countdown of 2 waits through two calls and maps the buffer on the third, when it drops
      // to -1.
      finished = false;
    } else if (const void* bytes = gl::api.MapNamedBuffer(d.buffer, GL_READ_ONLY); !bytes) {
      release_buffer(ctx, d.buffer);
      set_status(transfer->promise, Promise_State::FAILED);
    } else {
      if (d.resource.tag == Resource_Tag::TEXTURE && d.region.tag == Region_Tag::TEXTURE) {
        const auto& t = *static_cast<const Texture*>(d.resource.object);
        const Texture_Level& l = t.levels[d.region.texture.level];
        uint8_t* dst = transfer_memory(*transfer);
        // The level lands at its own offset in the transfer memory, which must therefore reach at
        // least l.offset + l.size bytes.
        if (l.size > 0 && dst) std::memcpy(dst + l.offset, bytes, l.size);
      }
      release_buffer(ctx, d.buffer);
      // The promise completes after the copy, since the bytes must be in place before anyone is
      // told so.
      set_status(transfer->promise, Promise_State::COMPLETE);
    }
    if (finished)
      ctx.pending_downloads.erase(ctx.pending_downloads.begin() + i);
    else
      ++i;
  }
}

bool gl_update(void* state, Allocator allocator) {
  (void)allocator;
  auto& ctx = gl_context_of(state);
  if (!ctx.gl_context) return false;
  // The slot advances first, so update_timers reads the oldest of the four, 3 being followed by 0.
  ctx.timer_slot = (ctx.timer_slot + 1) % 4;
  update_timers(ctx);
  update_pending_programs(ctx);
  update_pending_downloads(ctx);
  history_reset(ctx);
  return !ctx.device_lost.load();
}

}  // namespace qri
