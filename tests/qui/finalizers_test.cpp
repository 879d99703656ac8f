// Window finalizers release exactly what their state holds, once.
#include <gtest/gtest.h>

#include "gl/gl.h"
#include "qui/finalizers.h"
#include "support/gl/gl_fixture.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
namespace qr = qui_renderer;

// The backend's destroy hook is set from a lambda without captures, so it can only record into a
// global. The tests share the list, and `SetUp` clears it.
std::vector<qr::Texture*> g_destroyed;

struct Recording : testing::Test {
  ui_harness::Harness h;
  qr::Backend backend = qr::null_backend;
  // Read from `h`, which therefore has to be declared first.
  const qr::Backend* saved = h.ctx->renderer.backend;

  void SetUp() override {
    g_destroyed.clear();
    backend.texture_destroy = [](void*, qr::Texture* t) { g_destroyed.push_back(t); };
    h.ctx->renderer.backend = &backend;
  }
  // `backend` is destroyed before `h`, so the context must stop pointing at it before the harness
  // is torn down.
  void TearDown() override { h.ctx->renderer.backend = saved; }
  // Distinct non-null values that are only compared, never dereferenced.
  static qr::Texture* fake(uintptr_t n) { return reinterpret_cast<qr::Texture*>(n * 16); }
};

struct One_Texture {
  qr::Texture* texture;
  int other;
};
// The handle comes second here, unlike in `One_Texture`, which is why it needs its own finalizer.
struct Viewer {
  int own;
  qr::Texture* texture;
};

TEST_F(Recording, EachTextureOnceAndEmptyHandlesSkipped) {
  auto a = get_state_object_by_id<One_Texture>(h.ctx, 1, finalize_texture).object;
  get_state_object_by_id<One_Texture>(h.ctx, 2, finalize_texture);  // never made its texture
  auto v = get_state_object_by_id<Viewer>(h.ctx, 3, finalize_second_texture).object;
  auto cache = get_state_object_by_id<Gradient_Texture_Cache>(h.ctx, 4, finalize_texture_array).object;
  a->texture = fake(1);
  v->texture = fake(2);
  cache->slots[0].texture = fake(3);
  cache->slots[17].texture = fake(4);
  cache->slots[31].texture = fake(5);
  fini_context(h.ctx);
  // The order is part of the check: states in order of creation, then the cache's slots from the
  // first to the last, with empty ones passed over.
  EXPECT_EQ(g_destroyed, (std::vector<qr::Texture*>{fake(1), fake(2), fake(3), fake(4), fake(5)}));
  fini_context(h.ctx);  // finalizers run once
  EXPECT_EQ(g_destroyed.size(), 5u);
}

struct Buffer_State {
  uint32_t buffer;
};

class GlBuffer : public test_support::Gl_Context_Test {};

TEST_F(GlBuffer, DeletedAndCleared) {
  ui_harness::Harness h;
  auto s = get_state_object_by_id<Buffer_State>(h.ctx, 9, finalize_gl_buffer).object;
  gl::api.CreateBuffers(1, &s->buffer);
  // Kept aside because the finalizer sets the field to 0, and the old name is still needed to ask
  // GL about it.
  const uint32_t name = s->buffer;
  ASSERT_TRUE(gl::api.IsBuffer(name));
  finalize_gl_buffer(h.ctx, s);  // as `fini_context` calls it; the state is freed after
  EXPECT_FALSE(gl::api.IsBuffer(name));
  EXPECT_EQ(s->buffer, 0u);
  finalize_gl_buffer(h.ctx, s);  // an empty name deletes nothing
}

}  // namespace
