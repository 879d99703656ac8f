#pragma once
// Widgets driven through the UI harness inside one layout over `area`
// (default row: full width, `Height` tall, `Spacing_Y` apart).
#include <functional>
#include <optional>

#include "qui/layout.h"
#include "qui/widgets.h"
#include "qui/window.h"
#include "support/ui/ui_harness.h"

namespace widget_test {

using namespace qui;
using ui_harness::FRect;
using ui_harness::Harness;
using F = Widget_Result_Flag;
namespace qr = qui_renderer;

constexpr uint32_t ICONS = uint32_t(Texture_Id::Icons);

struct Ui {
  Harness h;
  Rect area{0, 0, 300, 400};

  explicit Ui(ui_harness::Options o = {}) : h(o) {}

  void frame(const std::function<void()>& body, std::optional<double> time = std::nullopt) {
    h.frame(
        [&] {
          push_layout(h.ctx, area, {0, 0});
          body();
          drop_layout(h.ctx);
        },
        time);
  }
  Context* ctx() { return h.ctx; }
  Color color(Color_Id id) { return h.ctx->style.color(id); }
  // Press and release at p over three frames (hover, press, release).
  Widget_Result click_at(Vec2i p, const std::function<Widget_Result()>& widget) {
    Widget_Result all;
    auto run = [&] { frame([&] { all = all | widget(); }); };
    h.move(p);
    run();
    h.press();
    run();
    h.release();
    run();
    return all;
  }
};

// Whether the last frame drew no characters (an empty label may still make
// an empty text call).
inline bool no_visible_text(const Harness& h) {
  for (const auto& t : h.texts)
    if (!t.text.empty()) return false;
  return true;
}

}  // namespace widget_test
