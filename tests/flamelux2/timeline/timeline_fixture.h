#pragma once
// The timeline panel on the headless UI harness over a project of real
// nodes: the panel fills a 1000 x 400 window; helpers find what it drew.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "flamelux2/config.h"
#include "flamelux2/project.h"
#include "flamelux2/project_fixture.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_timeline.h"
#include "graph/automation.h"
#include "graph/overrides.h"
#include "qui/app_hooks.h"
#include "qui/layout.h"
#include "qui/onboarding/onboarding.h"
#include "qui/shortcuts.h"
#include "support/ui/ui_harness.h"

class Timeline_Test : public Project_Test {
 protected:
  static constexpr int32_t W = 1000, H = 400;
  ui_harness::Harness h{{.window_size = {W, H}}};
  // The tour runner's registry, which the panels fill.
  std::unordered_map<std::string, qui::Rect>& rects = qui_onboarding::onboarding_state.rects;

  void SetUp() override {
    Project_Test::SetUp();
    flamelux2::current_project = project;
    flamelux2::config::preferences = {};
    flamelux2::follow_playhead = false;
    rects.clear();
    qui::parameter_reveal_request = {};
  }
  void TearDown() override {
    flamelux2::current_project = nullptr;
    flamelux2::config::preferences = {};
    rects.clear();
    Project_Test::TearDown();
  }

  // One frame of the panel; `before` runs first inside the frame.
  void frame(const std::function<void()>& before = {}) {
    rects.clear();
    h.frame([&] {
      if (before) before();
      qui::push_layout(h.ctx, {0, 0, W, H}, {0, 0});
      qui::push_layout(h.ctx, {0, 0, W, H}, {0, 0});
      flamelux2::ui_timeline(h.ctx);
      qui::pop_layout(h.ctx);
      qui::drop_layout(h.ctx);
    });
  }
  // The commands still pending after a frame, among `names`.
  std::vector<std::string> pending(const std::vector<std::string>& names) {
    std::vector<std::string> left;
    for (const std::string& n : names)
      if (qui::consume_shortcut(h.ctx, n)) left.push_back(n);
    return left;
  }
  flamelux2::Timeline_State* state() { return flamelux2::timeline_state(h.ctx); }

  nodes::Node_Simulation* add_sim(double timestep) {
    auto* sim = add<nodes::Node_Simulation>();
    sim->on = true;
    sim->timestep = timestep;
    return sim;
  }
  // An automation on the node's first plain number parameter with keys at
  // the given times; returns the parameter index.
  int64_t automate(graph::Node* node, std::vector<double> times, int64_t index = -1);

  static qui::Vec2i centre(qui::Rect r) { return {r.x + r.w / 2, r.y + r.h / 2}; }
  // The playhead's line: its x and the lanes area's top.
  std::optional<qui::Vec2i> playhead() const;
  // Where the last frame drew the text.
  std::optional<qui::Vec2i> text_at(std::string_view text, int nth = 0) const;
  void click_at(qui::Vec2i p, qui::Mouse_Button b = qui::Mouse_Button::Left) {
    h.move(p);
    // A popup opened last frame takes its size, then the hover window, then
    // its item the hover.
    frame();
    frame();
    frame();
    h.press(b);
    frame();
    h.release(b);
    frame();
  }
};
