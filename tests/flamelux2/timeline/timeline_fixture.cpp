/*
 * Puts automation keys on a node's parameter, and searches what the last frame drew for the play
 * head and for a given text, so that tests can press where the panel put them.
 */
#include "timeline_fixture.h"

#include <cmath>

#include "graph/registry.h"

int64_t Timeline_Test::automate(graph::Node* node, std::vector<double> times, int64_t index) {
  if (index < 0) {
    for (int64_t i = 0; i < node->info->parameter_count; ++i)
      if (flamelux2::parameter_component_count(node, i) == 1) {
        index = i;
        break;
      }
  }
  EXPECT_GE(index, 0);
  graph::add_parameter_automation(node, index);
  for (double t : times) graph::add_automation_key(node, index, 0, t);
  return index;
}

std::optional<qui::Vec2i> Timeline_Test::playhead() const {
  const qui_renderer::Color accent = h.ctx->style.color(qui::Color_Id::Accent);
  for (const ui_harness::Record& r : h.records)
    if (r.color == accent && std::lround(r.rect.h) == 1000000)
      return qui::Vec2i{int32_t(std::lround(r.rect.x + r.rect.w / 2)), int32_t(std::lround(r.rect.y))};
  return std::nullopt;
}

std::optional<qui::Vec2i> Timeline_Test::text_at(std::string_view text, int nth) const {
  // nth counts down on matching texts alone, so 1 skips the first match and returns the second.
  // The offset moves the point from the pen position onto the text.
  for (const ui_harness::Text_Record& t : h.texts)
    if (t.text == text && nth-- == 0) return qui::Vec2i{int32_t(t.pen.x) + 2, int32_t(t.pen.y) - 4};
  return std::nullopt;
}
