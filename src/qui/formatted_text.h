#pragma once
// Styled, flowing text with links: a small inline markup language ("$b{...}",
// "$color=#RRGGBB{...}", "$link=URL{...}"...) and a line-oriented markdown
// subset, both laid out word by word in the next layout cell.
//
// Text from files users share (project and graph notes) is untrusted: its
// links can open web pages only after the checks of `is_openable_url`, and
// its command links ask before they run.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qui/context.h"

namespace qui {

struct Formatted_Text_Non_Breaking {
  std::string_view text;
};
struct Formatted_Text_Link {
  std::string_view text;
  std::string_view url;
};
struct Formatted_Text_Inline_Box {
  Unit width, height;
};

struct Formatted_Text_State;
using Formatted_Text_Callback = void (*)(Context* ctx, Formatted_Text_State* state, Rect rect);

// The variant's index is the item's tag: 1 plain text, 2 non-breaking run,
// 3 link, 4 font, 5 colour, 6 user integer, 7 user pointer, 8 inline box,
// 9 callback.
using Formatted_Text_Item =
    std::variant<std::monostate, std::string_view, Formatted_Text_Non_Breaking, Formatted_Text_Link,
                 qui_renderer::Font*, Color, uint64_t, void*, Formatted_Text_Inline_Box, Formatted_Text_Callback>;

// The layout state handed to callbacks.
struct Formatted_Text_State {
  Color color;
  qui_renderer::Font* font = nullptr;
  uint64_t user_int = 0;
  const void* user_ptr = nullptr;  // during a link run: its url (a std::string_view)
  Formatted_Text_Callback callback = nullptr;
  Vec2i offset{};   // pen position relative to the text area's origin
  float baseline = 0;  // from the top of the current line
  int32_t max_y = 0;   // bottom of the last drawn run, relative to the origin
  bool trusted = true;  // whether command links run without asking
};

struct Markup_Parser {
  std::vector<Formatted_Text_Item> items;
  std::string_view text;
  size_t position = 0;
  qui_renderer::Font* font = nullptr;
  Color color;
};

// Parses from `parser.position` to the end of the current block (its
// matching "}" or the end of the text), appending items.
void process_block(Context* ctx, Markup_Parser* parser);
void process_block_with_font(Context* ctx, Markup_Parser* parser, qui_renderer::Font* font);
void process_block_with_color(Context* ctx, Markup_Parser* parser, Color color);

// Lays out the items in the next layout cell, wrapping at its width; the
// enclosing layout grows by the text's height.
void formatted_text(Context* ctx, const std::vector<Formatted_Text_Item>& items, bool trusted = true);
// Measures, wraps and draws one unbreakable run.
void formatted_text_draw_run(Context* ctx, Formatted_Text_State* state, Vec2i origin, int32_t width,
                             std::string_view text);
// The callback in force during link runs: underline on hover, act on click.
void formatted_text_link_callback(Context* ctx, Formatted_Text_State* state, Rect rect);

void markup_text(Context* ctx, std::string_view text, bool trusted = true);
// Draws the markdown text; returns the target of a "project://" link clicked
// this frame, or "".
std::string markdown_text(Context* ctx, std::string_view text, bool trusted = true);

// ---- links

// Whether a link may be handed to the desktop: http or https, "://", a host,
// no white space or control bytes (so never an option-like or multi-line
// argument).
bool is_openable_url(std::string_view url);
// Acts on a clicked link: "shortcut://X" performs the command X (in untrusted
// text only through `Context::confirm_command`), an openable URL starts
// `xdg-open` with it as the one argument without waiting; anything else is
// refused with a warning.
void open_link(Context* ctx, std::string_view url, bool trusted);

}  // namespace qui
