/*
 * Gives drawing tests a Context with a renderer and one window on its stack, and reads back what
 * they drew. Drawing fills the renderer's draw list; quads() decodes its vertices and records()
 * copies out the primitives of one kind, in buffer order. SetUp loads no fonts, so a test that
 * needs them calls load_fonts() first.
 */
#pragma once
// A UI context at the default style (scale 1) over a renderer on the null
// back end, with its draw list reset for a frame.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "qui/draw.h"
#include "qui/renderer/builtin_fonts.h"

namespace ui_test {

using namespace qui;
namespace qr = qui_renderer;

struct Ui : testing::Test {
  std::unique_ptr<Context> ctx = std::make_unique<Context>();
  Window window;

  void SetUp() override {
    ctx->style = ctx->default_style = default_style();
    ASSERT_TRUE(qr::init_renderer(&ctx->renderer, &qr::null_backend, {}, heap_allocator()));
    qr::reset_draw_list(dl());
    window.z_index = 7;
    ctx->window_stack.push_back(&window);
  }
  void TearDown() override { qr::fini_renderer(&ctx->renderer); }

  qr::Draw_List* dl() { return ctx->renderer.draw_list; }
  void load_fonts() {
    for (int i = 0; i < int(Font_Id::COUNT); i++) {
      auto name = font_file_name(Font_Id(i));
      ctx->style.fonts[size_t(i)] = qr::internal_load_font(&ctx->renderer, qr::BUILTIN_FONT_DIRECTORY, name,
                                                           ctx->style.font_sizes[size_t(i)],
                                                           qr::builtin_font_data(name));
    }
  }

  struct Quad {
    qr::Prim_Kind kind;
    uint32_t at;
  };
  std::vector<Quad> quads() {
    std::vector<Quad> out;
    // A quad takes six vertices, and the first one is enough to identify it. The low 6 bits are
    // the kind and the bits from 8 up are an offset in 4-byte units: 0x0203 gives kind 3 at byte
    // 8.
    for (int i = 0; i + 6 <= dl()->vertex_len; i += 6) {
      qr::Vertex v = dl()->vertex_buffer[size_t(i)];
      out.push_back({qr::Prim_Kind(v & 63), (v >> 8) * 4});
    }
    return out;
  }
  template <typename T>
  std::vector<T> records(qr::Prim_Kind kind) {
    std::vector<T> out;
    for (const Quad& q : quads())
      if (q.kind == kind) {
        T t;
        // The bytes are copied out, not cast, which avoids alignment and aliasing trouble. T must
        // be trivially copyable and be the record type that belongs to kind.
        std::memcpy(&t, &dl()->primitive_buffer[q.at], sizeof(T));
        out.push_back(t);
      }
    return out;
  }
};

}  // namespace ui_test
