#pragma once
// Text utilities shared by the widgets: wrapping, shortening with "...",
// search matching, display names, owned-string replacement, durations, and
// three drawing helpers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qui/context.h"
#include "qui/draw.h"

namespace qui {

// Lines of text wrapped at width pixels; views into text, which together are
// the whole text in order. Words are never split.
std::vector<std::string_view> format_to_lines(qui_renderer::Font* font, std::string_view text, int32_t width);
// The text when it fits, else its longest fitting prefix (trailing blanks
// removed) followed by "...".
std::string truncate_string(qui_renderer::Font* font, std::string_view text, int32_t width);

struct Search_Result {
  bool matched = false;
  std::vector<Text_Range> ranges;  // byte ranges, sorted, not overlapping
};
// Every query word (ASCII case-insensitive; punctuation separates words)
// must occur in the text.
Search_Result search_match(std::string_view text, std::string_view query);
// "fuel_amount" -> "Fuel Amount"; "_" and "-" separate words.
std::string prettify_name(std::string_view name);
// Stores an owned copy of `text` in *target; text may view the old value.
void replace_string(std::string* target, std::string_view text);
// "1 hour 2 minutes": at most max_parts non-zero units of |seconds|.
std::string time_remaining_to_string(int64_t seconds, int max_parts);
// "just now", "2 hours ago", "1 minute from now".
std::string time_distance_to_string(int64_t now_ns, int64_t then_ns);

// The advance width of a one-line text in a style font; 0 while the font
// is not loaded.
int32_t text_width(Context* ctx, std::string_view text, Font_Id font);
// One line of text in rect, cut with "..." unless `No_Ellipses`; returns the
// drawn width.
int32_t draw_text_clipped(Context* ctx, Rect rect, std::string_view text, Color color, Font_Id font,
                          Widget_Opts opts);
// The same for a text that is not a label (a text box's content): drawn
// whole, "##" included.
int32_t draw_text_clipped_raw(Context* ctx, Rect rect, std::string_view text, Color color, Font_Id font,
                              Widget_Opts opts);
// An icon square followed by the text, aligned together in rect.
void draw_icon_text(Context* ctx, uint64_t id, Rect rect, std::string_view text, std::string_view icon, Color color,
                    Font_Id font, Widget_Opts opts);
// A paragraph in the next cell, wrapped to its width; the layout advances by
// its height.
void text_block(Context* ctx, std::string_view text, Font_Id font);

}  // namespace qui
