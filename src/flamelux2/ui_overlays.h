#pragma once
// The overlays the main window draws over its root window after the
// sections: the screen shake of a typed key sequence, the software cursor
// and the input feedback (mouse buttons, modifiers and the last key strokes
// with the commands they performed). Main thread only.
#include <cstdint>

namespace qui {
struct Context;
}

namespace flamelux2 {

// The shake: the UI time of the last press and the number of presses while
// it is on (its parity turns the bar).
extern double shake_time;
extern int64_t shake_count;
// The shake's random source: uniform in [0, 1). Tests set their own.
extern double (*shake_random)();

// At most this many key strokes are listed, newest first.
inline constexpr int INPUT_FEEDBACK_ENTRIES = 6;

// While `shake_effect` is on: every press shakes the root panel and draws a
// bar through the pointer for 0.2 s.
void ui_screen_shake(qui::Context* ctx);
// The "software_cursor" icon at the pointer, above every window, unless the
// pointer is hidden.
void ui_software_cursor(qui::Context* ctx);
// Mouse buttons and modifiers held, and the last key strokes with their
// commands, fading out, at the right of the area below the menu bar.
void ui_input_feedback(qui::Context* ctx);

}  // namespace flamelux2
