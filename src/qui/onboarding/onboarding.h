#pragma once
// Guided tutorials over the main window. A tutorial is a list of steps: some
// act on their own (a command, a procedure, a click on a named control),
// others show a box next to a named part of the window until the user
// presses Next. Panels register the rectangles of their controls by name
// every frame; the runner looks those names up.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qui/context.h"

namespace qui_onboarding {

enum class Entry_Tag : uint64_t { None = 0, Shortcut = 1, Callback = 2, Click = 3, Item = 4 };

// One step; the fields of other tags stay empty.
struct Entry {
  Entry_Tag tag = Entry_Tag::None;
  std::string shortcut;           // Shortcut: the command performed
  void* udata = nullptr;          // Callback
  void (*fn)(void*) = nullptr;    // Callback
  std::string rect;               // Click, Item: a registered name; empty for no area
  std::string title;              // Item
  std::string text;               // Item, in the markup of `markup_text`
};

Entry shortcut_step(std::string_view command);
Entry callback_step(void (*fn)(void*), void* udata = nullptr);
Entry click_step(std::string_view rect);
Entry item_step(std::string_view rect, std::string_view title, std::string_view text);

using Registry = std::unordered_map<std::string, qui::Rect>;

struct Saved_Mouse {
  qui::Mouse_Buttons pressed;
  qui::Mouse_Buttons released;
  qui::Mouse_Buttons held;
};

// The box's request: 0 none, 1 next, 2 skip.
inline constexpr uint64_t ACTION_NONE = 0, ACTION_NEXT = 1, ACTION_SKIP = 2;
// Consecutive failed lookups after which a tutorial is abandoned.
inline constexpr int64_t FAILURE_LIMIT = 16;

struct Onboarding_State {
  std::vector<Entry> steps;  // the running tutorial; empty when none was started
  uint64_t action = ACTION_NONE;
  int64_t current = 0;
  int64_t failures = 0;
  std::array<int32_t, 2> pending_click{0, 0};  // (0, 0): none
  double last_outside_click = -1e9;
  Saved_Mouse saved_mouse;
  Registry rects;
};

// The one state of the process.
extern Onboarding_State onboarding_state;

bool tutorial_running(const Onboarding_State& s = onboarding_state);

// Records rect under name; with keep_first a name registered already this
// frame keeps its first rectangle.
void add_rect_rect(Registry& registry, std::string_view name, qui::Rect rect, bool keep_first);
// The same in the process's registry.
void add_rect_rect(std::string_view name, qui::Rect rect, bool keep_first);

// This frame's rectangle of a name: an empty name is a zero rectangle; a
// missing one counts a failure, and more than `FAILURE_LIMIT` in a row end
// the tutorial.
std::optional<qui::Rect> get_rect(Onboarding_State& s, std::string_view name);

// Runs steps from the first, keeping the registry.
void start_tutorial(std::span<const Entry> steps);

// The runner's halves: `tutorial_begin_frame` when the main window's root
// has begun (withholds the mouse from the application and performs a Click
// step's click), `tutorial_end_frame` after every panel was drawn (gives the
// mouse back and acts on the current step).
void tutorial_begin_frame(qui::Context* ctx, Onboarding_State& s = onboarding_state);
void tutorial_end_frame(qui::Context* ctx, Onboarding_State& s = onboarding_state);

// The content of the step box; records Next or Skip in `action`.
void tutorial_overlay(qui::Context* ctx, Onboarding_State& s, std::string_view title, std::string_view text,
                      qui_renderer::Font* regular_font, qui_renderer::Font* bold_font);

// One of the four pulse rings around a highlighted rectangle at UI time now.
struct Pulse_Ring {
  qui::Rect rect;
  qui::Color color;
  float rounding = 0;
  float thickness = 0;
};
Pulse_Ring pulse_ring(double now, int j, qui::Rect r, double scale);

// "1/21": the Item steps up to the current one, of all Item steps.
std::string step_counter(std::span<const Entry> steps, int64_t current);

// ---- the built-in tutorials, built on first use

const std::vector<Entry>& basic_overview_steps();
const std::vector<Entry>& export_image_steps();
// The link markup of the documentation's getting-started page on a host, or
// the plain word without one.
std::string documentation_link(std::string_view host);

}  // namespace qui_onboarding
