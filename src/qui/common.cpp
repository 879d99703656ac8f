/*
 * Provides the text work behind the widgets: wrapping, shortening, searching, durations and
 * clipped drawing. Measuring is kept apart from drawing: `format_to_lines` and `truncate_string`
 * only need a font and a width, and the drawing functions pass their results on to `draw_text`.
 * Wrapping returns views into the caller's text, which must outlive them, while shortening returns
 * an owned string. Text is walked by UTF-8 code point, so a cut never falls inside a valid
 * character.
 */
#include "qui/common.h"

#include <algorithm>

#include <fmt/format.h>

#include "graph/names.h"
#include "qts/utf8.h"
#include "qui/draw.h"
#include "qui/icons.h"
#include "qui/layout.h"

namespace qui {

namespace qr = qui_renderer;

namespace {

// Used both to find wrap points and to trim line ends. The no-break spaces 0xA0 and 0x202F count
// too, so a line can wrap at them.
bool is_wrap_space(char32_t c) {
  return (c >= 9 && c <= 13) || c == ' ' || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) ||
         c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0xFEFF;
}

// Without a font every width is 0, so text then wraps only at newlines and is not shortened for a
// width of 0 or more.
float width_of(qr::Font* font, std::string_view s) { return font ? qr::measure_text_width(font, s) : 0.0f; }

// Bytes of the form 10xxxxxx continue a code point, so the inner loop skips back over them. For
// "a" followed by U+3000 (E3 80 80) it stops at E3, decodes the space and leaves "a".
std::string_view trim_right(std::string_view s) {
  while (!s.empty()) {
    // Step back to the last code point's start.
    size_t i = s.size() - 1;
    while (i > 0 && (uint8_t(s[i]) & 0xC0) == 0x80) i--;
    const qts::Decoded_Rune d = qts::decode_utf8(s.substr(i));
    if (!is_wrap_space(d.rune)) break;
    s = s.substr(0, i);
  }
  return s;
}

}  // namespace

std::vector<std::string_view> format_to_lines(qr::Font* font, std::string_view text, int32_t width) {
  std::vector<std::string_view> lines;
  size_t line_start = 0, word_start = 0;
  float w = 0;
  size_t i = 0;
  while (i < text.size()) {
    const qts::Decoded_Rune d = qts::decode_utf8(text.substr(i));
    // Advances at least one byte, so a decode that reports width 0 cannot stall the loop.
    const size_t n = std::max<size_t>(d.width, 1);
    if (is_wrap_space(d.rune)) {
      // A word is measured together with the blank that ends it. At 10 pixels a character and
      // width 60, "aa bb cc" reaches exactly 60 after "bb ", which still fits; "cc" would make 80,
      // so the lines are "aa bb " and "cc".
      const float ww = width_of(font, text.substr(word_start, i + n - word_start));
      // The second test stops an empty line from being emitted when the line's first word is
      // itself too wide; that word stays whole and overflows.
      if (int32_t(w + ww) > width && line_start < word_start) {
        lines.push_back(text.substr(line_start, word_start - line_start));
        line_start = word_start;
        w = ww;
      } else {
        w += ww;
      }
      if (d.rune == '\n') {
        // The newline stays at the end of its line, so the views still join up to the whole text.
        lines.push_back(text.substr(line_start, i + 1 - line_start));
        line_start = i + 1;
        w = 0;
      }
      word_start = i + n;
    }
    i += n;
  }
  // The last word has no blank after it to trigger the wrap test, so it is tested here. Text
  // ending in a newline gives a final empty line, while empty text gives no lines at all.
  if (!text.empty()) {
    const float ww = width_of(font, text.substr(word_start));
    if (int32_t(w + ww) > width && line_start < word_start) {
      lines.push_back(text.substr(line_start, word_start - line_start));
      lines.push_back(text.substr(word_start));
    } else {
      lines.push_back(text.substr(line_start));
    }
  }
  return lines;
}

std::string truncate_string(qr::Font* font, std::string_view text, int32_t width) {
  if (width >= int32_t(width_of(font, text))) return std::string(text);
  const int32_t e = int32_t(width_of(font, "..."));
  size_t best = 0;
  size_t b = 0;
  while (b < text.size()) {
    // Each prefix is measured with room kept for the dots. At 10 pixels a character and width 60,
    // "abcdefgh" keeps "abc" (30 + 30) and stops at "abcd" (70), giving "abc...". If the dots
    // alone are too wide, the result is still "...".
    if (int32_t(width_of(font, text.substr(0, b))) + e > width) break;
    best = b;
    b += std::max<size_t>(qts::decode_utf8(text.substr(b)).width, 1);
  }
  std::string out(trim_right(text.substr(0, best)));
  out += "...";
  return out;
}

Search_Result search_match(std::string_view text, std::string_view query) {
  // Lowering only ASCII letters keeps the byte length, so offsets found in `lower` are valid in
  // `text`.
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  std::string q(query);
  for (char& c : q) {
    const auto u = uint8_t(c);
    // Bytes above 126 are kept so that UTF-8 letters survive; other punctuation becomes a
    // separator, so "fuel_amount" searches for "fuel" and "amount".
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
    else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || u > 126))
      c = ' ';
  }
  std::vector<std::string_view> words;
  // Runs of spaces give empty pieces, which are skipped. The words are views into `q`, so it must
  // not change from here on.
  for (size_t s = 0; s <= q.size();) {
    size_t e = q.find(' ', s);
    if (e == std::string::npos) e = q.size();
    if (e > s) words.push_back(std::string_view(q).substr(s, e - s));
    s = e + 1;
  }
  Search_Result r;
  // A query without words, blank or all punctuation, matches everything and marks no ranges.
  if (words.empty()) {
    r.matched = true;
    return r;
  }
  // Longer words claim their ranges first, so a short word cannot break up a longer hit. For "a
  // ab" in "ab a", "ab" takes 0 to 2 and "a" then takes 3 to 4.
  std::stable_sort(words.begin(), words.end(), [](auto a, auto b) { return a.size() > b.size(); });
  for (std::string_view word : words) {
    size_t at = lower.find(word);
    // Returns a fresh result, dropping ranges already collected for earlier words.
    if (at == std::string::npos) return {};
    while (at != std::string::npos) {
      const size_t end = at + word.size();
      auto hit = std::find_if(r.ranges.begin(), r.ranges.end(),
                              [&](const Text_Range& t) { return at < t.end && t.start < end; });
      // A word found only inside existing ranges still counts as present; it just adds no range.
      // Resuming at the end of the hit keeps the search moving forward.
      if (hit != r.ranges.end()) {
        at = lower.find(word, hit->end);
        continue;
      }
      r.ranges.push_back({at, end});
      at = lower.find(word, end);
    }
  }
  // Ranges were gathered word by word, so they need sorting into text order.
  std::sort(r.ranges.begin(), r.ranges.end(), [](const Text_Range& a, const Text_Range& b) { return a.start < b.start; });
  r.matched = true;
  return r;
}

std::string prettify_name(std::string_view name) { return graph::prettify_name(name, "_-"); }

void replace_string(std::string* target, std::string_view text) {
  std::string copy(text);  // made before the old value goes: text may view it
  *target = std::move(copy);
}

// Takes units greedily from the largest down and drops the remainder without rounding. With
// max_parts 2, 3725 seconds gives "1 hour 2 minutes" and loses 5 seconds. Units with a zero count
// are skipped and use up no part, so 3605 gives "1 hour 5 seconds".
std::string time_remaining_to_string(int64_t seconds, int max_parts) {
  if (seconds == 0) return "0 seconds";
  // |INT64_MIN| does not fit; one second less changes nothing readable.
  uint64_t rest = seconds < 0 ? uint64_t(-(seconds + 1)) + 1 : uint64_t(seconds);
  struct Unit_Name {
    const char* name;
    uint64_t seconds;
  };
  static constexpr Unit_Name units[] = {{"day", 86400}, {"hour", 3600}, {"minute", 60}, {"second", 1}};
  std::string out;
  int parts = 0;
  for (const Unit_Name& u : units) {
    if (parts >= max_parts) break;
    const uint64_t n = rest / u.seconds;
    if (n == 0) continue;
    out += fmt::format("{} {}{} ", n, u.name, n == 1 ? "" : "s");
    rest -= n * u.seconds;
    parts++;
  }
  return std::string(qts::trim_white_space(out));
}

std::string time_distance_to_string(int64_t now_ns, int64_t then_ns) {
  // Integer division truncates toward zero, so anything less than a second away in either
  // direction is "just now". A positive result means `then_ns` lies in the past; 90 seconds gives
  // "1 minute ago".
  const int64_t s = (now_ns - then_ns) / 1000000000;
  if (s == 0) return "just now";
  return fmt::format("{} {}", time_remaining_to_string(s, 1), s > 0 ? "ago" : "from now");
}

int32_t text_width(Context* ctx, std::string_view text, Font_Id font) {
  qr::Font* f = ctx->style.font(font);
  return f ? qr::measure_text(text, f) : 0;
}

int32_t draw_text_clipped(Context* ctx, Rect rect, std::string_view text, Color color, Font_Id font,
                          Widget_Opts opts) {
  // A label is shown up to its first "##".
  if (const size_t hide = text.find("##"); hide != std::string_view::npos) text = text.substr(0, hide);
  return draw_text_clipped_raw(ctx, rect, text, color, font, opts);
}

int32_t draw_text_clipped_raw(Context* ctx, Rect rect, std::string_view text, Color color, Font_Id font,
                              Widget_Opts opts) {
  // Declared outside the block because `text` becomes a view of it and is used until the end of
  // the function.
  std::string shortened;
  if (!opts.has(Widget_Opt::No_Ellipses)) {
    shortened = truncate_string(ctx->style.font(font), text, rect.w - 2 * ctx->style.size(Size_Id::Padding_X));
    text = shortened;
  }
  if (opts.has(Widget_Opt::No_Interact)) color = ctx->style.color(Color_Id::Text_Dim);
  const Vec2i pen = align_text(ctx, rect, text, 0, font, opts);
  qr::push_draw_clip_rect(&ctx->renderer, true, {float(rect.x), float(rect.y)}, {float(rect.w), float(rect.h)});
  const int32_t w = draw_text(ctx, pen, text, color, font);
  qr::pop_draw_clip_rect(&ctx->renderer);
  return w;
}

void draw_icon_text(Context* ctx, uint64_t id, Rect rect, std::string_view text, std::string_view icon, Color color,
                    Font_Id font, Widget_Opts opts) {
  if (icon.empty()) {
    draw_text_clipped(ctx, rect, text, color, font, opts);
    return;
  }
  if (opts.has(Widget_Opt::No_Interact)) color = ctx->style.color(Color_Id::Text_Dim);
  // The padding is read before it is overridden with 0, since the shortening below still needs the
  // real value. The return for an empty icon comes before the push, so push and pop stay paired.
  const int32_t p = ctx->style.size(Size_Id::Padding_X);
  push_size(ctx, Size_Id::Padding_X, 0);
  Vec2i pen = align_text(ctx, rect, text, rect.h, font, opts);
  // An icon and a text wider than the rect start at its left edge: centred
  // or aligned right they would start outside, where the clip cuts the icon
  // in half, while the text is shortened to the rect anyway. An icon alone
  // stays centred on its cell, however narrow.
  if (!text.empty()) pen[0] = std::max(pen[0], rect.x);
  qr::push_draw_clip_rect(&ctx->renderer, true, {float(rect.x), float(rect.y)}, {float(rect.w), float(rect.h)});
  std::string shortened;
  if (!opts.has(Widget_Opt::No_Ellipses) && !text.empty()) {
    // What remains for the text is the rect's right edge less the padding, the icon square and the
    // start position. With x 0, w 100, h 20, padding 5 and the pen at 0, that is 75 pixels.
    shortened = truncate_string(ctx->style.font(font), text, rect.x + rect.w - p - rect.h - pen[0]);
    text = shortened;
  }
  draw_text(ctx, {pen[0] + rect.h, pen[1]}, text, color, font);
  draw_widget_icon(ctx, id, {pen[0], rect.y, rect.h, rect.h}, icon, opts);
  qr::pop_draw_clip_rect(&ctx->renderer);
  pop_size(ctx);
}

void text_block(Context* ctx, std::string_view text, Font_Id font_id) {
  // Two steps are needed because the height depends on the width: this cell supplies the width,
  // then a rect of the wrapped height is queued and taken as the real block.
  const Rect cell = layout_next(ctx, true);
  if (cell.w <= 0) return;
  qr::Font* font = ctx->style.font(font_id);
  const std::vector<std::string_view> lines = format_to_lines(font, text, cell.w);
  const double ch = font ? font->character_height : 0.0;
  const int32_t pitch = int32_t(ch * ctx->style.line_height);
  layout_queue_rect(ctx, {cell.x, cell.y, cell.w, pitch * int32_t(lines.size())});
  const Rect block = layout_next(ctx, true);
  // With character height 20 and line height 1.5 the pitch is 30 and the first line is drawn at
  // 24, so three lines sit at 24, 54 and 84 in a block 90 high.
  const int32_t base = int32_t(ch * 0.8 * ctx->style.line_height);
  const Color color = ctx->style.color(Color_Id::Text);
  for (size_t i = 0; i < lines.size(); i++)
    draw_text(ctx, {block.x, block.y + base + int32_t(i) * pitch}, trim_right(lines[i]), color, font_id);
}

}  // namespace qui
