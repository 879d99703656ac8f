#pragma once
// Building blocks of the diagnostics window. The open state of its section
// headers survives restarts in "exe://.debug_ui": 64 bytes, one per header
// in drawing order.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/printf.h>

#include "qui/context.h"

namespace qui_debug_panel {

inline constexpr int MAX_HEADERS = 64;
inline constexpr std::string_view STATE_FILE = "exe://.debug_ui";

// The retained state "#debug_obj" (zeroed when made).
struct Debug_Panel_State {
  std::array<uint8_t, MAX_HEADERS> expanded;
  int64_t header_index;  // of the next header drawn this frame
  std::array<char, 32> path;  // where the flags are written back
  double previous_time;       // UI clock at the end of the panel's previous frame (s)
};

// Opens the panel "#debug" over the rest of the layout with the small fonts and
// returns its state (read from the state file when it was just made).
// Every `begin` is followed by `end`.
Debug_Panel_State* begin(qui::Context* ctx);
void end(qui::Context* ctx);

// A full-width section header; a click anywhere on its row toggles it.
// Returns whether the section is open. Headers past the 64th are closed and
// do not react.
bool debug_panel_header(qui::Context* ctx, Debug_Panel_State* state, std::string_view label);
void debug_panel_separator(qui::Context* ctx);
void debug_panel_value_text(qui::Context* ctx, std::string_view label, std::string_view value);
// A label and a printf-style formatted value ("%.1f fps (%.1f ms)").
template <typename... Args>
void debug_panel_value_row(qui::Context* ctx, std::string_view label, std::string_view format, const Args&... args) {
  debug_panel_value_text(ctx, label, fmt::sprintf(format, args...));
}
// A label and a checkbox that negates *value when clicked.
void debug_panel_checkbox_row(qui::Context* ctx, std::string_view label, bool* value);

// "1.50 KiB": two decimals cut (not rounded), units up to "TiB".
std::string human_size_bytes(uint64_t count);

}  // namespace qui_debug_panel
