/*
 * Lays out and draws styled text from two notations. Markup is parsed recursively into a flat list
 * of items, where font and colour changes stand between the text runs; a second pass walks that
 * list with one running state, wraps the runs and draws them. The markdown path builds no list: it
 * turns each line into widgets directly. Links from both paths end in the same opener, which
 * decides by scheme and by the caller's `trusted` flag. The items are views into the source text,
 * which must outlive them.
 */
#include "qui/formatted_text.h"

#include <fmt/format.h>

#include "qio/desktop.h"
#include "qts/utf8.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/window.h"

namespace qui {

namespace qr = qui_renderer;

namespace {

// Cut to whole pixels: a character height of 15 at line height 1.5 gives 22. Without a font it is
// 0.
int32_t line_pitch(const Context* ctx, const qr::Font* font) {
  return int32_t((font ? font->character_height : 0.0f) * ctx->style.line_height);
}

// The baseline is taken from the font current at the break. A font change within a line leaves it
// alone, so runs of different fonts share one baseline.
void new_line(const Context* ctx, Formatted_Text_State* state) {
  const float ch = state->font ? state->font->character_height : 0.0f;
  state->offset[0] = 0;
  state->offset[1] += line_pitch(ctx, state->font);
  state->baseline = ch;
}

// The body of a literal block ("nb", "code", "link"): up to the "}" that
// matches, braces inside counted; the whole rest when there is none.
std::string_view literal_body(Markup_Parser* p) {
  // Starts just past the opening brace. For "a{b}c} d" the body is "a{b}c" and the position ends
  // up before " d".
  const std::string_view t = p->text;
  int open = 0;
  for (size_t i = p->position; i < t.size(); i++) {
    if (t[i] == '{') {
      open++;
    } else if (t[i] == '}') {
      if (open == 0) {
        const std::string_view body = t.substr(p->position, i - p->position);
        p->position = i + 1;
        return body;
      }
      open--;
    }
  }
  const std::string_view body = t.substr(p->position);
  p->position = t.size();
  return body;
}

// "#RRGGBB" as an opaque colour; anything else keeps `fallback`.
Color parse_color(std::string_view arg, Color fallback) {
  // For example "#FF8000" gives 255, 128, 0. Digits may be of either case.
  if (arg.size() != 7 || arg[0] != '#') return fallback;
  uint32_t v = 0;
  for (char c : arg.substr(1)) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return fallback;
    v = v * 16 + uint32_t(d);
  }
  return {uint8_t((v >> 16) & 255), uint8_t((v >> 8) & 255), uint8_t(v & 255), 255};
}

// Called with the position just past the "{" of the block. Each branch must consume the body and
// its closing brace, because process_block resumes from the position it finds afterwards.
void handle_block(Context* ctx, Markup_Parser* p, std::string_view name, std::string_view arg) {
  Style& st = ctx->style;
  if (name == "h1") return process_block_with_font(ctx, p, st.font(Font_Id::Font_Huge));
  if (name == "h2") return process_block_with_font(ctx, p, st.font(Font_Id::Font_Large));
  if (name == "h3") return process_block_with_font(ctx, p, st.font(Font_Id::Font2));
  if (name == "b" || name == "bold") return process_block_with_font(ctx, p, st.font(Font_Id::Font_Bold));
  // A malformed colour falls back to the enclosing one, so the text is still shown, only not
  // recoloured.
  if (name == "color") return process_block_with_color(ctx, p, parse_color(arg, p->color));
  if (name == "dim") return process_block_with_color(ctx, p, st.color(Color_Id::Text_Dim));
  if (name == "dimmer") return process_block_with_color(ctx, p, st.color(Color_Id::Dimmer));
  if (name == "nb") {
    p->items.emplace_back(Formatted_Text_Non_Breaking{literal_body(p)});
    return;
  }
  if (name == "code") {
    // The body is not parsed, so no nested block can see the mono font; `p->font` can stay as it
    // is and serves as the value to return to.
    p->items.emplace_back(st.font(Font_Id::Font_Mono));
    p->items.emplace_back(Formatted_Text_Non_Breaking{literal_body(p)});
    p->items.emplace_back(p->font);
    return;
  }
  if (name == "link") {
    p->items.emplace_back(Formatted_Text_Link{literal_body(p), arg});
    return;
  }
  // An unknown name loses only its header: the body is parsed and shown in the current style.
  process_block(ctx, p);
}

void spawn_opener(Context* ctx, std::string_view url) {
  if (!qio::spawn_desktop_opener(ctx->qio_ctx, url)) qlog::warn("Could not open link: {}", url);
}

}  // namespace

// Collects plain text as one run from `run_start` and flushes it when a block begins or the text
// ends. In "a $b{c} d" it emits "a ", lets handle_block emit the bold font, "c" and the former
// font, then goes on with " d". The nested call returns at its own closing brace, which is how the
// recursion unwinds.
void process_block(Context* ctx, Markup_Parser* p) {
  const std::string_view t = p->text;
  size_t run_start = p->position;
  int open = 0;
  size_t i = p->position;
  auto append_run = [&](size_t end) {
    if (end > run_start) p->items.emplace_back(t.substr(run_start, end - run_start));
  };
  while (true) {
    if (i >= t.size()) {
      append_run(t.size());
      p->position = t.size();
      return;
    }
    const char c = t[i];
    if (c == '}') {
      if (open > 0) {
        open--;
        i++;
        continue;
      }
      append_run(i);
      p->position = i + 1;
      return;
    }
    // Plain braces stay in the text; they are counted so that their partner does not close the
    // block.
    if (c == '{') {
      open++;
      i++;
      continue;
    }
    if (c == '$') {
      // A "$" with no "{" after it is ordinary text.
      const size_t brace = t.find('{', i + 1);
      if (brace != std::string_view::npos) {
        append_run(i);
        // "color = #FF8000" splits into the name "color" and the argument "#FF8000". Without "="
        // the whole header is the name.
        const std::string_view header = t.substr(i + 1, brace - i - 1);
        const size_t eq = header.find('=');
        const std::string_view name = qts::trim_white_space(header.substr(0, eq));
        const std::string_view arg =
            eq == std::string_view::npos ? std::string_view{} : qts::trim_white_space(header.substr(eq + 1));
        // Must be set before the call, as the handler starts reading here.
        p->position = brace + 1;
        handle_block(ctx, p, name, arg);
        i = run_start = p->position;
        open = 0;
        continue;
      }
    }
    i++;
  }
}

// The drawing pass keeps no stack, so the return to the former font is an item of its own. For
// code inside a heading the list reads: heading font, mono font, body, heading font, former font.
// `p->font` must follow along, or inner blocks would return to the wrong one.
void process_block_with_font(Context* ctx, Markup_Parser* p, qr::Font* font) {
  qr::Font* saved = p->font;
  p->font = font;
  p->items.emplace_back(font);
  process_block(ctx, p);
  p->items.emplace_back(saved);
  p->font = saved;
}

// Works as the font version does; `p->color` is also what an inner block with a malformed colour
// keeps.
void process_block_with_color(Context* ctx, Markup_Parser* p, Color color) {
  const Color saved = p->color;
  p->color = color;
  p->items.emplace_back(color);
  process_block(ctx, p);
  p->items.emplace_back(saved);
  p->color = saved;
}

// Draws one unbreakable run, moving it to the next line first if it does not fit: at offset 70 in
// a width of 100, a run of 40 wraps. A run wider than the whole width is not split and overhangs.
void formatted_text_draw_run(Context* ctx, Formatted_Text_State* state, Vec2i origin, int32_t width,
                             std::string_view text) {
  if (text.empty()) return;
  const int32_t e = qr::measure_text(text, state->font);
  if (state->offset[0] + e > width) new_line(ctx, state);
  // add_text goes straight to the renderer, so the command has to be opened here.
  open_window_command(ctx);
  qr::add_text(&ctx->renderer, state->font, text, state->color,
               {float(origin[0] + state->offset[0]), float(origin[1] + state->offset[1]) + state->baseline});
  // Kept because the callback needs the run's left edge after the offset has moved on.
  const int32_t x0 = state->offset[0];
  state->offset[0] += e;
  const int32_t ch = int32_t(state->font ? state->font->character_height : 0.0f);
  if (state->callback != nullptr)
    state->callback(ctx, state, {origin[0] + x0, origin[1] + state->offset[1], e, ch});
  // An empty run returns before this, so a newline at the very end adds no height.
  state->max_y = ch + state->offset[1];
}

void formatted_text(Context* ctx, const std::vector<Formatted_Text_Item>& items, bool trusted) {
  const Rect cell = layout_next(ctx, true);
  push_layout(ctx, cell, {0, 0});
  const Vec2i origin{cell.x, cell.y};
  const int32_t width = cell.w;
  Formatted_Text_State state;
  state.color = ctx->style.color(Color_Id::Text);
  state.font = ctx->style.font(Font_Id::Font);
  state.baseline = state.font ? state.font->character_height : 0.0f;
  state.trusted = trusted;

  // Style items change the state for all items after them until another replaces them; text and
  // boxes use up space.
  for (const Formatted_Text_Item& item : items) {
    if (const auto* s = std::get_if<std::string_view>(&item)) {
      // Words keep their trailing space; a newline starts a new line.
      std::string_view rest = *s;
      while (!rest.empty()) {
        // The trailing space counts in the wrap test. "one two" is drawn as "one " and "two".
        const size_t sp = rest.find(' ');
        const std::string_view word = sp == std::string_view::npos ? rest : rest.substr(0, sp + 1);
        rest.remove_prefix(word.size());
        std::string_view part = word;
        bool first = true;
        while (true) {
          // A word may hold newlines: "x\ny" draws "x", breaks, and draws "y". Two newlines in a
          // row break twice and leave an empty line.
          const size_t nl = part.find('\n');
          if (!first) new_line(ctx, &state);
          first = false;
          formatted_text_draw_run(ctx, &state, origin, width, part.substr(0, nl));
          if (nl == std::string_view::npos) break;
          part.remove_prefix(nl + 1);
        }
      }
    } else if (const auto* nb = std::get_if<Formatted_Text_Non_Breaking>(&item)) {
      // Drawn as a single run, without the split at spaces and newlines above.
      formatted_text_draw_run(ctx, &state, origin, width, nb->text);
    } else if (const auto* link = std::get_if<Formatted_Text_Link>(&item)) {
      // A link borrows the colour, pointer and callback for one run, then gives them back, so a
      // caller's own callback still covers the text after the link.
      const Color color = state.color;
      const void* ptr = state.user_ptr;
      const Formatted_Text_Callback cb = state.callback;
      state.color = ctx->style.color(Color_Id::Accent);
      // Points into `items`, which outlives the callback's use of it.
      state.user_ptr = &link->url;
      state.callback = formatted_text_link_callback;
      formatted_text_draw_run(ctx, &state, origin, width, link->text);
      state.color = color;
      state.user_ptr = ptr;
      state.callback = cb;
    } else if (const auto* font = std::get_if<qr::Font*>(&item)) {
      state.font = *font;
    } else if (const auto* color = std::get_if<Color>(&item)) {
      state.color = *color;
    } else if (const auto* u = std::get_if<uint64_t>(&item)) {
      state.user_int = *u;
    } else if (const auto* ptr = std::get_if<void*>(&item)) {
      state.user_ptr = *ptr;
    } else if (const auto* box = std::get_if<Formatted_Text_Inline_Box>(&item)) {
      // The item only reserves space; the callback has to draw the content, so a box without one
      // is a caller's error.
      if (state.callback == nullptr)
        qts::fatal(fmt::format("Got inline box {{{}, {}}} without callback", box->width.value, box->height.value));
      const int32_t w = resolve_unit(ctx, box->width), h = resolve_unit(ctx, box->height);
      if (state.offset[0] + w > width) new_line(ctx, &state);
      const qr::Font* base_font = ctx->style.font(Font_Id::Font);
      const float c = base_font ? base_font->character_height : 0.0f;
      // Distance from the box's top to the baseline, centring the box on a line of the default
      // font. With character height 20, line height 1.5 and h = 40 it is 24 + 5 = 29: the line
      // spans 24 above to 6 below the baseline, and the box overhangs it by 5 on both sides.
      const int32_t a = int32_t(0.8 * c * ctx->style.line_height) + (h - int32_t(c * ctx->style.line_height)) / 2;
      state.callback(ctx, &state,
                     {origin[0] + state.offset[0], origin[1] + state.offset[1] + int32_t(state.baseline) - a, w, h});
      // A space's width is added so that following text does not touch the box.
      state.offset[0] += w + (state.font ? qr::measure_text(" ", state.font) : 0);
    } else if (const auto* cb = std::get_if<Formatted_Text_Callback>(&item)) {
      state.callback = *cb;
    }
  }
  // Claims the drawn area in the inner layout before that layout is popped.
  layout_queue_rect(ctx, {origin[0], origin[1], width, state.max_y});
  layout_next(ctx, true);
  pop_layout(ctx);
}

void formatted_text_link_callback(Context* ctx, Formatted_Text_State* state, Rect rect) {
  // The widget reaches three units below the text to take in the underline, which starts two units
  // down and is one thick.
  const int32_t p = resolve_unit(ctx, 1);
  layout_queue_rect(ctx, {rect.x, rect.y, rect.w, rect.h + 3 * p});
  // Two lines of one link are two widgets: the id comes from the position.
  push_id_value(ctx, get_id_of_value(ctx, uint64_t(int64_t(rect.y) * 100000 + rect.x)));
  const Next_Widget w = next_widget(ctx, "#link", {Widget_Opt::Hand_Cursor});
  // Valid only while formatted_text has the link's url in `user_ptr`.
  const std::string_view url = *static_cast<const std::string_view*>(state->user_ptr);
  if (ctx->hover_id == w.id || ctx->active_id == w.id) {
    draw_rect(ctx, {rect.x, rect.y + rect.h + 2 * p, rect.w, p}, state->color);
    tooltip(ctx, url, "", false, false);
  }
  if (w.result.has(Widget_Result_Flag::Left_Released)) open_link(ctx, url, state->trusted);
  pop_id(ctx);
}

void markup_text(Context* ctx, std::string_view text, bool trusted) {
  Markup_Parser parser;
  parser.text = text;
  // The start font and colour must equal those formatted_text begins with, since the outermost
  // blocks return to them.
  parser.font = ctx->style.font(Font_Id::Font);
  parser.color = ctx->style.color(Color_Id::Text);
  process_block(ctx, &parser);
  formatted_text(ctx, parser.items, trusted);
}

std::string markdown_text(Context* ctx, std::string_view text, bool trusted) {
  std::string clicked;
  size_t line_index = 0;
  while (true) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    // A blank line finds no such character; the minimum turns that into the line's size and
    // `stripped` becomes empty.
    const std::string_view stripped = line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
    if (line.starts_with("# ")) {
      text_block(ctx, line.substr(2), Font_Id::Font_Huge);
    } else if (line.starts_with("## ")) {
      text_block(ctx, line.substr(3), Font_Id::Font_Large);
    } else if (line.starts_with("### ")) {
      text_block(ctx, line.substr(4), Font_Id::Font2_Bold);
    } else if (stripped.starts_with("- ")) {
      // Two characters of indentation make one level of 22 units, and a tab counts as one
      // character. Four spaces give a first column of 45.
      const int32_t k = int32_t(line.size() - stripped.size());
      const Rect cell = layout_next(ctx, true);
      push_layout(ctx, cell, {0, 0});
      push_size(ctx, Size_Id::Spacing_X, 0);
      const Unit widths[] = {Unit((k / 2) * 22 + 1), Unit(16), Unit(0)};
      layout_row(ctx, widths, {}, true);
      // Skips the indentation column, so the bullet and the text land in the next two.
      layout_next(ctx, true);
      text_block(ctx, " \u2022", Font_Id::Font2);
      text_block(ctx, stripped.substr(2), Font_Id::Font2);
      pop_size(ctx);
      pop_layout(ctx);
    } else if (line.starts_with("---")) {
      const Rect cell = layout_next(ctx, true);
      const int32_t d = ctx->style.size(Size_Id::Divider);
      draw_rect(ctx, {cell.x, cell.y + (cell.h - d) / 2, cell.w, d}, ctx->style.color(Color_Id::Dimmer));
    } else if (line.starts_with("http://") || line.starts_with("https://") || line.starts_with("project://") ||
               line.starts_with("shortcut://")) {
      std::string_view link = qts::trim_white_space(line), label = link;
      if (const size_t hash = link.find("##"); hash != std::string_view::npos) {
        label = link.substr(hash + 2);
        link = link.substr(0, hash);
      }
      push_color(ctx, Color_Id::Text, ctx->style.color(Color_Id::Accent));
      text_block(ctx, label, Font_Id::Font2);
      pop_color(ctx);
      // Read right after the text block, before another widget can replace it.
      const Rect block = ctx->last_rect;
      // The line index keeps two identical links on different lines apart.
      const uint64_t id = get_id(ctx, fmt::format("#link:{}", line_index));
      const Widget_Result r = update_widget_interaction(ctx, id, block, {Widget_Opt::Hand_Cursor});
      if (ctx->hover_id == id || ctx->active_id == id) {
        const int32_t p = resolve_unit(ctx, 1);
        // The underline is as long as the label, while the whole block takes the click.
        const int32_t w = qr::measure_text(label, ctx->style.font(Font_Id::Font2));
        draw_rect(ctx, {block.x, block.y + block.h - p, w, p}, ctx->style.color(Color_Id::Accent));
        tooltip(ctx, link, "", false, false);
      }
      if (r.has(Widget_Result_Flag::Left_Released)) {
        if (link.starts_with("project://"))
          clicked = std::string(link.substr(10));
        else
          open_link(ctx, link, trusted);
      }
    } else {
      text_block(ctx, line, Font_Id::Font2);
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
    line_index++;
  }
  return clicked;
}

bool is_openable_url(std::string_view url) {
  // The cast keeps bytes of 0x80 and above out of the control range where char is signed, so UTF-8
  // text passes.
  for (const char c : url)
    if (uint8_t(c) <= 0x20 || c == 0x7f) return false;
  std::string_view rest;
  if (url.starts_with("https://"))
    rest = url.substr(8);
  else if (url.starts_with("http://"))
    rest = url.substr(7);
  else
    return false;
  const size_t end = rest.find_first_of("/?#");
  return end != 0 && !rest.empty();
}

// Command links never reach the desktop opener. With `trusted` the command runs at once, otherwise
// the context's confirmation hook gets it, and without a hook it is only logged.
void open_link(Context* ctx, std::string_view url, bool trusted) {
  const size_t colon = url.find(':');
  const std::string_view scheme = url.substr(0, colon);
  if (scheme == "shortcut") {
    const size_t sep = url.find("://");
    // Without "://" the command is empty, but it still takes the same path.
    const std::string_view command = sep == std::string_view::npos ? std::string_view{} : url.substr(sep + 3);
    if (trusted) {
      perform_shortcut(ctx, command);
    } else if (ctx->confirm_command != nullptr) {
      ctx->confirm_command(ctx, command);
    } else {
      qlog::warn("Ignored the command link \"{}\": it needs a confirmation nobody can give", command);
    }
    return;
  }
  if (!is_openable_url(url)) {
    qlog::warn("Refused to open the link \"{}\": only http and https addresses open", url);
    return;
  }
  spawn_opener(ctx, url);
}

}  // namespace qui
