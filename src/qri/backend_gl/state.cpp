// The GL state cache: every binding and enable goes through a compare with
// the cached value, so an unchanged state costs no GL call.
#include "qri/backend_gl/backend_gl.h"

namespace qri {

namespace {

// Indexed by the blend factor values in Blend_State, so the order is part of the contract: 6 gives
// GL_SRC_ALPHA and 7 GL_ONE_MINUS_SRC_ALPHA. Among the constant factors, both alpha entries sit
// between the two color ones.
constexpr GLenum BLEND_FACTORS[] = {
    GL_ZERO,           GL_ONE,           GL_SRC_COLOR,           GL_ONE_MINUS_SRC_COLOR,     GL_DST_COLOR,
    GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA,              GL_ONE_MINUS_DST_ALPHA,
    GL_CONSTANT_COLOR, GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_COLOR,
    GL_SRC_ALPHA_SATURATE,
};
constexpr GLenum BLEND_OPS[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
constexpr GLenum DEPTH_COMPARE[] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
// The order differs from DEPTH_COMPARE: value 2 means GL_LEQUAL here but GL_EQUAL there. The two
// tables cannot be swapped or merged without changing the stored values.
constexpr GLenum STENCIL_COMPARE[] = {GL_NEVER, GL_LESS, GL_LEQUAL, GL_GREATER, GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS};
constexpr GLenum STENCIL_OPS[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_INCR_WRAP, GL_DECR, GL_DECR_WRAP, GL_INVERT};

// The table length is deduced from the array, so the bound follows when a table grows. A value
// outside it falls back to the first entry; 9 looked up in the eight compare functions gives
// GL_NEVER.
template <size_t N>
GLenum pick(const GLenum (&table)[N], uint8_t value) {
  return value < N ? table[value] : table[0];
}

void set_enabled(GLenum cap, bool on) {
  if (on) gl::api.Enable(cap);
  else gl::api.Disable(cap);
}

// The position is the slot number taken by bind_buffer. The two indirect targets must stay at 0
// and 1, because bind_buffer finds the partner of one as 1 - slot.
constexpr GLenum BUFFER_TARGETS[] = {GL_DISPATCH_INDIRECT_BUFFER, GL_DRAW_INDIRECT_BUFFER, GL_PIXEL_PACK_BUFFER,
                                     GL_PIXEL_UNPACK_BUFFER};
// Rows match the indices of ctx.pixel_store, unpack values first and pack values after them.
// set_pixel_store checks its index against that array, so it must not be longer than this table.
constexpr GLenum PIXEL_STORE[] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_IMAGE_HEIGHT,
                                  GL_PACK_ALIGNMENT,   GL_PACK_ROW_LENGTH,   GL_PACK_IMAGE_HEIGHT};

}  // namespace

// The fields are compared in three groups, one for each GL call, since a call sets its whole group
// at once: a new reference value also resends the compare function and mask. The cache keeps the
// raw values, not the GL enums they map to.
void apply_stencil_face(Stencil_Face& cached, const Stencil_Face& wanted, GLenum face) {
  if (cached.write_mask != wanted.write_mask) {
    gl::api.StencilMaskSeparate(face, wanted.write_mask);
    cached.write_mask = wanted.write_mask;
  }
  if (cached.compare != wanted.compare || cached.reference != wanted.reference ||
      cached.compare_mask != wanted.compare_mask) {
    gl::api.StencilFuncSeparate(face, pick(STENCIL_COMPARE, wanted.compare), wanted.reference, wanted.compare_mask);
    cached.compare = wanted.compare;
    cached.reference = wanted.reference;
    cached.compare_mask = wanted.compare_mask;
  }
  if (cached.fail != wanted.fail || cached.depth_fail != wanted.depth_fail || cached.pass != wanted.pass) {
    gl::api.StencilOpSeparate(face, pick(STENCIL_OPS, wanted.fail), pick(STENCIL_OPS, wanted.depth_fail),
                              pick(STENCIL_OPS, wanted.pass));
    cached.fail = wanted.fail;
    cached.depth_fail = wanted.depth_fail;
    cached.pass = wanted.pass;
  }
}

// Brings GL from ctx.render_state to the wanted state and records just what was sent. A cached
// field thus always tells what GL holds, even where it differs from the last requested state, so a
// new field must be stored only together with its GL call.
void apply_render_state(GL_Context& ctx, const Render_State& state, uint32_t attachment_count) {
  Render_State& c = ctx.render_state;
  if (!(c.scissor == state.scissor)) {
    if (c.scissor.enabled != state.scissor.enabled) {
      set_enabled(GL_SCISSOR_TEST, state.scissor.enabled);
      c.scissor.enabled = state.scissor.enabled;
    }
    // The rectangle is neither compared nor kept while the test is off.
    if (state.scissor.enabled) {
      const Scissor_State& s = state.scissor;
      // Say the cached rectangle is 800 by 600 and a state turns the test off while naming 50 by
      // 50. Only the disable is sent and the cache keeps 800 by 600, so turning the test on again
      // with 800 by 600 needs no Scissor call.
      if (c.scissor.x != s.x || c.scissor.y != s.y || c.scissor.width != s.width || c.scissor.height != s.height) {
        gl::api.Scissor(GLint(s.x), GLint(s.y), GLsizei(s.width), GLsizei(s.height));
        c.scissor = s;
      }
    }
  }
  // Attachments from attachment_count on are left alone, in GL and in the cache. Their differences
  // are picked up when a later call covers them.
  for (uint32_t i = 0; i < attachment_count && i < 8; ++i) {
    Blend_State& cb = c.blend[i];
    const Blend_State& b = state.blend[i];
    if (cb == b) continue;
    if (cb.enabled != b.enabled) {
      if (b.enabled) gl::api.Enablei(GL_BLEND, i);
      else gl::api.Disablei(GL_BLEND, i);
      cb.enabled = b.enabled;
    }
    // Checked outside the enabled block because the color mask applies to writes with blending off
    // too. Bit 0 is red and bit 3 alpha: a mask of 7 writes red, green and blue and leaves alpha
    // untouched.
    if (cb.write_mask != b.write_mask) {
      gl::api.ColorMaski(i, b.write_mask & 1, (b.write_mask >> 1) & 1, (b.write_mask >> 2) & 1, (b.write_mask >> 3) & 1);
      cb.write_mask = b.write_mask;
    }
    // Factors and equations have no effect while blending is off, so they are neither sent nor
    // stored then. The struct comparison above may keep failing for such an attachment, which
    // costs a few compares but no GL call.
    if (b.enabled) {
      if (cb.src_color != b.src_color || cb.dst_color != b.dst_color || cb.src_alpha != b.src_alpha ||
          cb.dst_alpha != b.dst_alpha) {
        gl::api.BlendFuncSeparatei(i, pick(BLEND_FACTORS, b.src_color), pick(BLEND_FACTORS, b.dst_color),
                                   pick(BLEND_FACTORS, b.src_alpha), pick(BLEND_FACTORS, b.dst_alpha));
        cb.src_color = b.src_color, cb.dst_color = b.dst_color, cb.src_alpha = b.src_alpha, cb.dst_alpha = b.dst_alpha;
      }
      if (cb.color_op != b.color_op || cb.alpha_op != b.alpha_op) {
        gl::api.BlendEquationSeparatei(i, pick(BLEND_OPS, b.color_op), pick(BLEND_OPS, b.alpha_op));
        cb.color_op = b.color_op, cb.alpha_op = b.alpha_op;
      }
    }
  }
  if (!(c.depth == state.depth)) {
    if (c.depth.test != state.depth.test) {
      set_enabled(GL_DEPTH_TEST, state.depth.test);
      c.depth.test = state.depth.test;
    }
    // As with the scissor, write flag, compare function and range are sent only while the test is
    // on, and the cache keeps their last sent values in the meantime.
    if (state.depth.test) {
      if (c.depth.write != state.depth.write) {
        gl::api.DepthMask(state.depth.write ? GL_TRUE : GL_FALSE);
        c.depth.write = state.depth.write;
      }
      if (c.depth.compare != state.depth.compare) {
        gl::api.DepthFunc(pick(DEPTH_COMPARE, state.depth.compare));
        c.depth.compare = state.depth.compare;
      }
      if (c.depth.range_near != state.depth.range_near || c.depth.range_far != state.depth.range_far) {
        gl::api.DepthRangef(state.depth.range_near, state.depth.range_far);
        c.depth.range_near = state.depth.range_near;
        c.depth.range_far = state.depth.range_far;
      }
    }
  }
  if (!(c.cull == state.cull)) {
    if (c.cull.enabled != state.cull.enabled) {
      set_enabled(GL_CULL_FACE, state.cull.enabled);
      c.cull.enabled = state.cull.enabled;
    }
    if (state.cull.enabled) {
      if (c.cull.front_face != state.cull.front_face) {
        // Value 0 means clockwise, and anything else counter-clockwise.
        gl::api.FrontFace(state.cull.front_face == 0 ? GL_CW : GL_CCW);
        c.cull.front_face = state.cull.front_face;
      }
      if (c.cull.cull_face != state.cull.cull_face) {
        // Value 0 culls front faces, and anything else back faces.
        gl::api.CullFace(state.cull.cull_face == 0 ? GL_FRONT : GL_BACK);
        c.cull.cull_face = state.cull.cull_face;
      }
    }
  }
  if (!(c.stencil_enabled == state.stencil_enabled && c.stencil_front == state.stencil_front &&
        c.stencil_back == state.stencil_back)) {
    if (c.stencil_enabled != state.stencil_enabled) {
      set_enabled(GL_STENCIL_TEST, state.stencil_enabled);
      c.stencil_enabled = state.stencil_enabled;
    }
    // One enable covers both faces, but their masks, functions and operations are tracked apart,
    // so a change to the front face sends nothing for the back.
    if (state.stencil_enabled) {
      apply_stencil_face(c.stencil_front, state.stencil_front, GL_FRONT);
      apply_stencil_face(c.stencil_back, state.stencil_back, GL_BACK);
    }
  }
  // The viewport has no enable flag, so a difference in any compared field resends the whole
  // rectangle.
  if (!(c.viewport == state.viewport)) {
    const Viewport_State& v = state.viewport;
    gl::api.Viewport(GLint(v.x), GLint(v.y), GLsizei(v.width), GLsizei(v.height));
    c.viewport = v;
  }
}

void bind_buffer(GL_Context& ctx, uint32_t name, uint32_t slot) {
  // Slots outside BUFFER_TARGETS are ignored, as is a buffer that the slot already holds.
  if (slot >= 4 || ctx.buffer_bindings[slot] == name) return;
  // Some debuggers misreport a buffer bound to both indirect targets.
  if (ctx.debugger == GL_Debugger::NSIGHT && name != 0 && slot <= 1) {
    // With buffer 7 in slot 0 and a request for it in slot 1, slot 0 is unbound first and its
    // cache entry set to 0. A later request for slot 0 then binds again instead of being skipped.
    // Name 0 is exempt, since both slots may be empty together.
    const uint32_t other = 1 - slot;
    if (ctx.buffer_bindings[other] == name) {
      gl::api.BindBuffer(BUFFER_TARGETS[other], 0);
      ctx.buffer_bindings[other] = 0;
    }
  }
  gl::api.BindBuffer(BUFFER_TARGETS[slot], name);
  ctx.buffer_bindings[slot] = name;
}

// Like the other bind functions here, this relies on the cached name being what GL has bound. Code
// that calls GL directly must update the cached field too, or a needed bind is skipped.
void use_program(GL_Context& ctx, uint32_t program) {
  if (ctx.current_program == program) return;
  gl::api.UseProgram(program);
  ctx.current_program = program;
}

// Draw and read framebuffers are cached separately, so binding to GL_FRAMEBUFFER, which sets both,
// would leave the two fields out of step.
void bind_draw_framebuffer(GL_Context& ctx, uint32_t framebuffer) {
  if (ctx.draw_framebuffer == framebuffer) return;
  gl::api.BindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
  ctx.draw_framebuffer = framebuffer;
}

void bind_read_framebuffer(GL_Context& ctx, uint32_t framebuffer) {
  if (ctx.read_framebuffer == framebuffer) return;
  gl::api.BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  ctx.read_framebuffer = framebuffer;
}

void bind_vertex_array(GL_Context& ctx, uint32_t vertex_array) {
  if (ctx.vertex_array_binding == vertex_array) return;
  gl::api.BindVertexArray(vertex_array);
  ctx.vertex_array_binding = vertex_array;
}

void set_pixel_store(GL_Context& ctx, size_t index, int32_t value) {
  // An index outside the cached array is ignored without a GL call.
  if (index >= ctx.pixel_store.size() || ctx.pixel_store[index] == value) return;
  gl::api.PixelStorei(PIXEL_STORE[index], value);
  ctx.pixel_store[index] = value;
}

// ---------------------------------------------------------------- LRU caches

std::optional<uint32_t> lru_lookup(Lru_Cache& cache, std::string_view key) {
  // The list holds key and name pairs with the most recently used in front, and the index maps a
  // key to its list node.
  auto it = cache.index.find(std::string(key));
  if (it == cache.index.end()) return std::nullopt;
  // splice relinks the node without copying it, so the iterators stored in the index remain valid.
  cache.order.splice(cache.order.begin(), cache.order, it->second);
  return it->second->second;
}

// With a capacity of 2, inserting A and B, looking up A and then inserting C evicts B: the lookup
// moved A to the front and left B at the back.
void lru_insert(Lru_Cache& cache, std::string_view key, uint32_t name) {
  // A capacity of 0 turns caching off. The name is neither stored nor passed to the evicted
  // callback.
  if (cache.capacity == 0) return;
  if (auto it = cache.index.find(std::string(key)); it != cache.index.end()) {
    it->second->second = name;
    cache.order.splice(cache.order.begin(), cache.order, it->second);
    return;
  }
  if (cache.order.size() >= cache.capacity) {
    auto& last = cache.order.back();
    // The name is copied and the index entry erased while the node still exists, because last
    // refers into it and dangles after pop_back. The callback runs once both containers agree
    // again.
    const uint32_t evicted = last.second;
    cache.index.erase(last.first);
    cache.order.pop_back();
    if (cache.evicted) cache.evicted(evicted, cache.user);
  }
  cache.order.emplace_front(std::string(key), name);
  // The index is filled from the new front node, so this has to follow emplace_front.
  cache.index.emplace(cache.order.front().first, cache.order.begin());
}

void lru_clear(Lru_Cache& cache) {
  // The callback runs while the list is being walked, so it must not insert into or remove from
  // this cache.
  for (auto& [key, name] : cache.order)
    if (cache.evicted) cache.evicted(name, cache.user);
  cache.order.clear();
  cache.index.clear();
}

// The untyped pointer must be the GL_Context whose units are tracked; it arrives as the user value
// of the cache.
void sampler_evicted(uint32_t sampler, void* gl_context) {
  auto& ctx = *static_cast<GL_Context*>(gl_context);
  gl::api.DeleteSamplers(1, &sampler);
  // GL unbinds a deleted sampler from the units of the current context, and the cache follows. GL
  // may hand out the same name again; a stale entry would then look like a match and the new
  // sampler would not be bound.
  for (uint32_t& unit : ctx.sampler_units)
    if (unit == sampler) unit = 0;
}

void vertex_array_evicted(uint32_t vertex_array, void* gl_context) {
  auto& ctx = *static_cast<GL_Context*>(gl_context);
  gl::api.DeleteVertexArrays(1, &vertex_array);
  // Deleting the bound vertex array reverts GL's binding to 0. Clearing the cached name keeps
  // bind_vertex_array from skipping a new array that gets the same name.
  if (ctx.vertex_array_binding == vertex_array) ctx.vertex_array_binding = 0;
}

}  // namespace qri
