#pragma once
// The running guided tutorial: its steps and how far the user got. The
// tutorial panel that walks the steps reads and advances it; starting a
// tutorial replaces the whole record.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qui/context.h"

namespace qui {

// One step of a tutorial: a command to wait for, a procedure to run, a
// named screen area to click, or an item to explain (area, title, text).
struct Tutorial_Entry {
  enum class Kind : uint8_t { Shortcut, Callback, Click, Item };
  Kind kind = Kind::Shortcut;
  std::string command;                 // Shortcut
  void (*callback)(void*) = nullptr;   // Callback
  void* user_data = nullptr;           // Callback
  std::string area;                    // Click, Item
  std::string title;                   // Item
  std::string text;                    // Item
};

struct Onboarding_State {
  std::vector<Tutorial_Entry> steps;  // empty: no tutorial runs
  int64_t step = 0;                   // index of the step shown
  double step_start_time = 0;         // UI time the step was first shown
};

inline Onboarding_State onboarding_state;

// The named screen rectangles the tour steps point at, refilled by the
// panels every frame; null: nobody collects them.
inline std::unordered_map<std::string, Rect>* onboarding_rects = nullptr;

// Records the rectangle under the name; with `keep_first` a name already
// recorded keeps its first rectangle.
inline void add_rect_rect(std::string_view name, Rect rect, bool keep_first) {
  if (onboarding_rects == nullptr) return;
  if (keep_first) {
    onboarding_rects->try_emplace(std::string(name), rect);
  } else {
    (*onboarding_rects)[std::string(name)] = rect;
  }
}

}  // namespace qui
