#pragma once
// Windows, popups, tooltips and the scrollable panels inside them.
#include <string_view>

#include "qui/context.h"

namespace qui {

Window* get_window_by_id(Context* ctx, uint64_t id, Widget_Opts opts);
Window* get_window(Context* ctx, std::string_view label, Widget_Opts opts);
// Begins the window of the label (rect: its first rectangle); false when it
// does not exist or is closed. When true, draw the content, then `end_window`.
// With `No_Interact` the window only shows: it is never the window under the
// pointer, nor a hole in the drag region.
bool begin_window(Context* ctx, std::string_view label, Rect rect, Widget_Opts opts);
void end_window(Context* ctx);
// The window the pointer is over among those the last frame drew and that
// are still open (tooltips aside): a modal one wherever the pointer is, else the one in front
// whose rectangle or resize grip holds the pointer; null when none does.
// Right at a frame's start, before any window is begun.
Window* window_under_pointer(const Context* ctx);
// The window a lone Escape of this frame closes, when no widget holds the
// keys and no modal window is open (which answers Escape itself): of the last
// frame's windows the front-most open popup (a drop-down's list, a menu: the
// innermost of nested ones), else the front-most window that has a close
// button; null when there is none. Right at a frame's start, like
// `window_under_pointer`.
Window* window_closed_by_escape(const Context* ctx);

// ---- the drag region
//
// The window system asks whether a press moves the window when it reports
// the press, before any frame takes it, and on a slow frame (or between the
// passes of a long render step) that is long after the last frame ran. So a
// press is judged by where it is over what the last frame drew, never by
// where the pointer was while that frame ran: a press on a tab next to the
// strip is the tab's, wherever the pointer rested before.
//
// Between the two calls, in the current window: the rect (inside the clip)
// is the frame's drag region, less every widget that takes input drawn in it
// meanwhile; the windows in front of it at the frame's end are no part of
// it, nor is any of it while a modal window is open. A frame that begins
// none has none.
void begin_drag_region(Context* ctx, Rect rect);
void end_drag_region(Context* ctx);
// Whether a press at `point` (window pixels) lands on the drag region as
// the last frame left it.
bool in_drag_region(const Context* ctx, Vec2i point);
// Called by the widget interaction for each widget that takes input, with
// its bounds: one drawn in the region makes a hole in it.
void record_drag_region_widget(Context* ctx, Rect rect);
// Called by `end_frame`: the drawn region becomes the one presses are
// judged by.
void finish_drag_region(Context* ctx);

void open_popup(Context* ctx, std::string_view name);
bool begin_popup(Context* ctx, std::string_view name);
void end_popup(Context* ctx, bool open);
bool begin_attached_popup(Context* ctx, std::string_view name);
// Opens the tooltip window of the widget drawn last when due (hovered for
// 0.45 s, or `force`), beside or above it. A note that must show whatever
// tooltip the widgets after it open names a window of its own. A tooltip
// never takes the pointer (`No_Interact`): what lies under it does, unless
// `takes_input` says it holds widgets of its own (a tutorial's step box).
bool begin_tooltip(Context* ctx, Rect rect, bool force, bool beside, std::string_view window = "#tooltip",
                   bool takes_input = false);
void end_tooltip(Context* ctx, bool open);
void tooltip(Context* ctx, std::string_view text, std::string_view icon, bool force, bool beside);

// ---- panels

Panel* get_panel_by_id(Context* ctx, uint64_t id);
void begin_panel_raw(Context* ctx, Panel* panel, uint64_t id, Rect rect, Widget_Opts opts);
void end_panel(Context* ctx, Widget_Opts opts);

struct Scrollbar_Rects {
  Rect track, thumb, arrow1, arrow2, divider;
};
Scrollbar_Rects get_scrollbar_rects(Context* ctx, const Panel* panel, int32_t range, Rect rect, Vec2i content,
                                    bool vertical, Widget_Opts opts);
void panel_scrollbars(Context* ctx, Panel* panel, Rect rect, Vec2i content, bool horizontal, int axis,
                      Widget_Opts opts);

}  // namespace qui
