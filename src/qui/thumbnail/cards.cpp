/*
 * Draws a list of items as a grid of cards, afresh in each call, and reports a clicked item, while
 * a clicked video opens its link instead. item_grid drops the items that fail the search or the
 * selected tags and passes those near the visible area to project_card or media_card. Both ask the
 * thumbnail cache for a picture, where the first request starts the load, and show an icon until
 * it is Loaded. draw_thumbnail picks the animation frames by the clock through thumbnail_frames
 * and draws them through home->atlas. Each function pops what it pushed on the UI stacks, in
 * reverse order.
 */
#include "qui/thumbnail/cards.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "qts/utf8.h"
#include "qui/common.h"
#include "qui/formatted_text.h"
#include "qui/home_screen/endpoints/endpoints.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/thumbnail/fl2_atlas.h"
#include "qui/thumbnail/thumbnail.h"

namespace qui_thumbnail {

namespace hs = qui_home_screen;
using qui::Rect;
using qui::Unit;
using qui::Widget_Opt;
using qui::Widget_Opts;

namespace {

constexpr uint64_t FNV64_PRIME = 1099511628211ull;
// Cards this far outside the visible area are drawn, so their images start
// loading before they scroll into view.
constexpr int32_t PRELOAD_MARGIN = 320;

bool is_project_kind(hs::Item_Type t) {
  return t == hs::Item_Type::Project || t == hs::Item_Type::Preset || t == hs::Item_Type::Template;
}

// The system clock, not ctx->current_time, because the result is compared with the modification
// times of files.
int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool is_video_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}


// What item_grid passes for one card. It only borrows: the item and the match ranges must outlive
// the call that draws the card.
struct Card_Input {
  const hs::Item* item;
  std::span<const qui::Text_Range> matches;
  bool badge;
  int64_t now_ns;
};

// Draws one project, preset or template card and returns whether its picture was clicked this
// frame. Only projects have the age line, which is why item_grid makes their cells 20 units taller
// (254 against 234): the picture keeps the same height on all three kinds.
bool project_card(qui::Context* ctx, hs::Context* home, const Card_Input& in) {
  const hs::Item& item = *in.item;
  const bool with_age = item.type == hs::Item_Type::Project;
  std::string age;
  if (with_age) age = qui::time_distance_to_string(in.now_ns, item.modification_time);

  const Rect cell = qui::layout_next(ctx);
  qui::push_layout(ctx, cell, {0, 0});
  qui::push_size(ctx, qui::Size_Id::Spacing_Y, 0);
  qui::push_size(ctx, qui::Size_Id::Padding_X, 0);
  const Unit widths[] = {Unit(0)};
  const Unit heights_age[] = {Unit(0), Unit(5), Unit(20), Unit(20)};
  const Unit heights_plain[] = {Unit(0), Unit(5), Unit(20)};
  qui::layout_row(ctx, widths, with_age ? std::span<const Unit>(heights_age) : std::span<const Unit>(heights_plain),
                  true);

  // The first row of the layout, the picture, is the widget, so a click on the name or the age
  // below it does not count.
  const qui::Next_Widget w = qui::next_widget(ctx, item.name, {Widget_Opt::Hand_Cursor});
  const bool clicked = w.result.has(qui::Widget_Result_Flag::Left_Released);
  qui::push_clip_rect(ctx, w.rect, true, {Widget_Opt::Wide_Round_Corners});
  // The first call for a path queues the load, later ones find the cached entry. The entry is
  // returned while it is loading and after it failed too, so the Loaded flag decides between
  // picture and logo.
  const Thumbnail* t = home->thumbnails != nullptr ? project(home->thumbnails, item.path) : nullptr;
  if (t != nullptr && t->flags.has(Thumbnail_Flag::Loaded)) {
    // A project's picture shows whole, whatever its shape (an imported 4:3
    // thumbnail keeps its top and bottom).
    draw_thumbnail(ctx, home, t, w.rect, uint16_t(w.id & 0xffff), {Widget_Opt::Wide_Round_Corners},
                   qui::Crop_Mode::Fit);
  } else {
    qui::draw_rect(ctx, w.rect, ctx->style.color(qui::Color_Id::Background4));
    qui::draw_widget_icon(ctx, w.id, w.rect, "file_logo_large", {});
  }
  qui::draw_widget_frame(ctx, w.id, w.rect, {Widget_Opt::Wide_Round_Corners});
  qui::pop_clip_rect(ctx);

  qui::layout_next(ctx);  // the gap
  // Drawn after the clip rect is popped and over the frame, in the bottom right corner of the
  // picture: a square of 42 units whose far edges meet those of the picture.
  if (in.badge) {
    const int32_t b = qui::resolve_unit(ctx, 42);
    qui::draw_icon(ctx, {w.rect.x + w.rect.w - b, w.rect.y + w.rect.h - b, b, b}, "home_screen_24gb",
                   ctx->style.color(qui::Color_Id::White));
  }
  qui::draw_text_highlighted(ctx, qui::layout_next(ctx), item.name, in.matches, {});
  if (with_age)
    qui::draw_text_clipped(ctx, qui::layout_next(ctx), age, ctx->style.color(qui::Color_Id::Text_Dim),
                           qui::Font_Id::Font, {});
  qui::pop_size(ctx);
  qui::pop_size(ctx);
  qui::pop_layout(ctx);
  return clicked;
}

// The address of a video's still picture. It is empty when no host is configured or the link had
// no id, which media_card takes as having no picture, so it shows the icon and starts no load.
std::string video_thumbnail_link(std::string_view video_id) {
  const std::string& host = hs::endpoints().video_thumbnail_host;
  if (host.empty() || video_id.empty()) return {};
  return "https://" + host + "/vi/" + std::string(video_id) + "/hqdefault.jpg";
}

}  // namespace

// Walks back from the end to the first character that cannot be part of an id: "watch?v=a_1-b"
// stops at "=" and gives "a_1-b", and a link ending in "/" gives an empty view. The result points
// into link and lives no longer than it.
std::string_view video_id_of_link(std::string_view link) {
  size_t start = link.size();
  while (start > 0 && is_video_id_char(link[start - 1])) start--;
  return link.substr(start);
}

// Compares character by character, as decoded from UTF-8, so the two strings may be walked at
// different widths.
bool thumbnail_tag_match(std::span<const std::string> tags, std::string_view tag) {
  for (const std::string& t : tags) {
    std::string_view a = t, b = tag;
    bool equal = true;
    while (!a.empty() && !b.empty()) {
      const qts::Decoded_Rune ra = qts::decode_utf8(a), rb = qts::decode_utf8(b);
      a.remove_prefix(ra.width);
      b.remove_prefix(rb.width);
      if (ra.rune == rb.rune) continue;
      // Only A to Z are folded: "24-GB" equals "24-gb", while accented letters must match exactly.
      const auto lower = [](char32_t c) { return c >= U'A' && c <= U'Z' ? char32_t(c + 32) : c; };
      if (ra.rune < 128 && rb.rune < 128 && lower(ra.rune) == lower(rb.rune)) continue;
      equal = false;
      break;
    }
    // Both must be used up, or a mere prefix would match: "24" against "24-gb" leaves the loop
    // with equal still true and "-gb" left over.
    if (equal && a.empty() && b.empty()) return true;
  }
  return false;
}

// Turns the clock into a step count and wraps it into the loop. With 48 frames the loop has 32
// steps: step 20 shows frame 36 with frame 4 over it at 4/16 = 0.25, the last step, 31, shows
// frame 47 with frame 15 at 15/16, and step 0 follows with frame 16, so the picture does not jump.
Thumbnail_Frames thumbnail_frames(double clock, uint16_t phase, double fps, int64_t frame_count, int64_t columns,
                                  int64_t rows) {
  Thumbnail_Frames f;
  const int64_t cells = std::max<int64_t>(columns, 1) * std::max<int64_t>(rows, 1);
  // The stored frame count may exceed what the image has cells for, or be zero or negative. After
  // this n is between 1 and the number of cells, so the wraps below never divide by zero.
  const int64_t n = std::min(std::max<int64_t>(frame_count, 1), cells);
  // The clock minus the phase is negative for the first minutes of a run,
  // so the step is floored and wrapped, never converted from a negative.
  const double steps = std::floor((clock - phase * 0.01) * fps);
  int64_t c = 0;
  // A clock or rate that is not finite leaves the step at 0, so the first frame of the loop is
  // shown.
  if (std::isfinite(steps)) {
    // Just under the largest int64_t (about 9.22e18), since converting a double outside the
    // integer's range is undefined.
    constexpr double limit = 9.0e18;
    c = int64_t(std::clamp(steps, -limit, limit));
  }
  // The remainder in C++ takes the sign of the dividend, so m is added and the remainder taken
  // again: step -1 of 48 gives 47, not -1.
  const auto wrap = [](int64_t v, int64_t m) { return ((v % m) + m) % m; };
  // Short animations loop plainly over all their frames. From 40 on, m is at least 24 and so
  // greater than the 16 faded frames, which the test j < k below relies on.
  if (n < 40) {
    f.frame = wrap(c, n);
    return f;
  }
  const int64_t m = n - 16;
  const int64_t k = wrap(c, m);
  f.frame = k + 16;
  const int64_t j = (k + 16) % m;
  // k + 16 passes the end of the loop only in the last 16 steps. Before that j is k + 16 itself,
  // greater than k, and nothing is faded.
  if (j < k) {
    f.fade_frame = j;
    f.fade_alpha = double(j) / 16.0;
  }
  return f;
}

void draw_thumbnail(qui::Context* ctx, hs::Context* home, const Thumbnail* t, Rect rect, uint16_t phase,
                    Widget_Opts rounding, qui::Crop_Mode mode) {
  qui::push_clip_rect(ctx, rect, true, rounding);
  // The shape is that of one frame, not of the whole sheet: 1280 x 720 in 4 columns and 4 rows
  // gives frames of 320 x 180. An image without height falls back to a square.
  const double fw = double(std::max(t->width, 0)) / std::max(t->columns, 1);
  const double fh = double(std::max(t->height, 0)) / std::max(t->rows, 1);
  const double aspect = fh > 0 ? fw / fh : 1.0;
  const Rect image = qui::fit_rect_aspect(rect, mode, std::isfinite(aspect) && aspect > 0 ? aspect : 1.0);
  // A fitted picture of another shape leaves bars of the card's own colour.
  if (mode == qui::Crop_Mode::Fit) qui::draw_rect(ctx, rect, ctx->style.color(qui::Color_Id::Background4));
  const Thumbnail_Frames f = thumbnail_frames(ctx->current_time, phase, t->fps, t->frame_count, t->columns, t->rows);
  atlas_draw_frame(&home->atlas, image, t, f.frame, 1.0);
  // Must come after the main frame, as it is blended over it. During the fade a card therefore
  // takes two regions of the atlas.
  if (f.fade_frame >= 0) atlas_draw_frame(&home->atlas, image, t, f.fade_frame, f.fade_alpha);
  qui::pop_clip_rect(ctx);
}

// Draws a video or tour card: a picture 200 units high with the title and one line of text below.
// The id is made from the image and then the title, so cards with equal titles and different
// images stay apart. Unlike on a project card, a click anywhere in the cell counts.
qui::Widget_Result media_card(qui::Context* ctx, hs::Context* home, std::string_view icon, std::string_view image,
                              std::string_view title, std::string_view description,
                              std::span<const qui::Text_Range> matches) {
  qui::Widget_Result result{};
  const Rect cell = qui::layout_next(ctx);
  qui::layout_queue_rect(ctx, cell);
  qui::push_clip_rect(ctx, cell, true, {Widget_Opt::Wide_Round_Corners});
  qui::push_id_raw(ctx, image);
  // The faint white ground is moved down by the corner radius. It then runs past the bottom of the
  // cell by as much, where the clip rect cuts it off.
  const int32_t shift = ctx->style.size(qui::Size_Id::Corner_Radius2);
  qui::draw_rect(ctx, {cell.x, cell.y + shift, cell.w, cell.h}, {255, 255, 255, 8});

  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  qui::push_size(ctx, qui::Size_Id::Spacing_Y, 0);
  qui::push_size(ctx, qui::Size_Id::Padding_X, 0);
  const Unit widths[] = {Unit(0)};
  const Unit heights[] = {Unit(200), Unit(0)};
  qui::layout_row(ctx, widths, heights, true);

  const Rect image_cell = qui::layout_next(ctx);
  const uint64_t id = qui::get_id(ctx, title);
  // An empty image must not reach the cache, where it would become an entry for an empty path.
  // file() gives null for a cached picture that is not ready, but the first call returns the new
  // entry itself, so Loaded is still tested below.
  const Thumbnail* t = home->thumbnails != nullptr && !image.empty() ? file(home->thumbnails, image, true) : nullptr;
  if (t != nullptr && t->flags.has(Thumbnail_Flag::Loaded)) {
    draw_thumbnail(ctx, home, t, image_cell, uint16_t(id & 0xffff),
                   {Widget_Opt::Round_Top_Corners_Only, Widget_Opt::Wide_Round_Corners}, qui::Crop_Mode::Crop);
  } else {
    qui::draw_rect(ctx, image_cell, ctx->style.color(qui::Color_Id::Background4));
    qui::draw_widget_icon(ctx, id, image_cell, icon, {});
  }

  const Rect text_cell = qui::layout_next(ctx);
  const int32_t ix = qui::resolve_unit(ctx, 20), iy = qui::resolve_unit(ctx, 16);
  qui::push_layout(ctx, {text_cell.x + ix, text_cell.y + iy, text_cell.w - 2 * ix, text_cell.h - 2 * iy}, {0, 0});
  const Unit text_heights[] = {Unit(28), Unit(0)};
  qui::layout_row(ctx, widths, text_heights, true);
  // The plain and the bold font are both replaced by the same bold one, so the title is bold
  // throughout, whichever of the two a part of it is drawn with.
  qui_renderer::Font* bold = ctx->style.font(qui::Font_Id::Font2_Bold);
  qui::push_font(ctx, qui::Font_Id::Font, bold);
  qui::push_font(ctx, qui::Font_Id::Font_Bold, bold);
  qui::draw_text_highlighted(ctx, qui::layout_next(ctx), title, matches, {});
  qui::pop_font(ctx);
  qui::pop_font(ctx);
  qui::push_color(ctx, qui::Color_Id::Text, ctx->style.color(qui::Color_Id::Text_Dim));
  // Without a line break find gives npos, and substr then keeps the whole description.
  const std::string_view first_line = description.substr(0, description.find('\n'));
  const int32_t room = text_cell.w - 2 * ix - 2 * ctx->style.size(qui::Size_Id::Padding_X);
  qui_renderer::Font* font = ctx->style.font(qui::Font_Id::Font);
  // Cutting needs a font to measure with, so without one the line is passed on whole.
  const std::string shown = font != nullptr ? qui::truncate_string(font, first_line, room) : std::string(first_line);
  qui::text_block(ctx, shown, qui::Font_Id::Font);
  qui::pop_color(ctx);
  qui::pop_layout(ctx);

  // Handled over the whole cell with the id the icon was drawn with. Only the release of the left
  // button is passed on to the caller.
  const qui::Widget_Result w = qui::update_widget_interaction(ctx, id, cell, {Widget_Opt::Hand_Cursor});
  if (w.has(qui::Widget_Result_Flag::Left_Released)) result.add(qui::Widget_Result_Flag::Left_Released);
  qui::draw_widget_frame(ctx, id, cell, {Widget_Opt::Wide_Round_Corners});
  qui::pop_size(ctx);
  qui::pop_size(ctx);
  qui::pop_layout(ctx);
  qui::pop_id(ctx);
  qui::pop_clip_rect(ctx);
  return result;
}

hs::Home_Screen_Result item_grid(qui::Context* ctx, hs::Context* home, std::span<const hs::Item> items, int rows) {
  hs::Home_Screen_Result result;
  if (items.empty()) return result;
  qui::push_size(ctx, qui::Size_Id::Spacing_X, 40);
  qui::push_size(ctx, qui::Size_Id::Spacing_Y, 40);
  // The first item sets the height of every cell, so a list should hold items of one height.
  int32_t height = 300;
  if (items[0].type == hs::Item_Type::Preset || items[0].type == hs::Item_Type::Template) height = 234;
  if (items[0].type == hs::Item_Type::Project) height = 254;
  const int64_t columns = qui::layout_adaptive_grid(ctx, 340, height);
  // The number of items to go through: 3 columns and 2 rows give 6. With rows at -1 it is
  // negative, and the countdown at the end of the loop never stops it.
  int64_t budget = columns * int64_t(rows);
  // Read once, so that all ages in the grid are counted from the same moment.
  const int64_t now = wall_clock_ns();

  for (size_t i = 0; i < items.size(); i++) {
    const hs::Item& item = items[i];
    const uint64_t top = ctx->id_stack.empty() ? qui::ID_SEED : ctx->id_stack.back();
    // The index is mixed with the enclosing id, so two items with the same name still get
    // different widget ids. The id is popped at the end of every round, before the loop can break.
    qui::push_id_value(ctx, (uint64_t(i) ^ top) * FNV64_PRIME);
    const qui::Search_Result match = qui::search_match(item.name, home->search);
    std::span<const std::string> tags;
    // Only files have tags. For videos and tours the span stays empty, so selecting any known tag
    // hides them.
    if (is_project_kind(item.type)) {
      const meta_cache::Get_Result got = meta_cache::get_item(&home->meta_cache, item.path);
      if (got.found) tags = *got.tags;
    }
    bool hidden = !match.matched;
    // An item must carry every selected tag: a mask of 5 selects tags 0 and 2, and an item lacking
    // either one is hidden.
    if (home->tag_mask != 0) {
      for (size_t k = 0; k < home->tags.size() && k < 32; k++)
        if ((home->tag_mask >> k & 1u) != 0 && !thumbnail_tag_match(tags, home->tags[k].tag)) hidden = true;
    }
    const bool badge = thumbnail_tag_match(tags, "24-gb");
    // A filtered item never gets as far as the layout, so it takes no cell and the next card moves
    // up into its place.
    if (!hidden && qui::layout_next_is_visible(ctx, 0, PRELOAD_MARGIN)) {
      const Card_Input in{&item, match.ranges, badge, now};
      switch (item.type) {
        case hs::Item_Type::Project:
        case hs::Item_Type::Preset:
        case hs::Item_Type::Template:
          // The card is drawn before the result is tested, so the order of the two conditions
          // matters: turned round, the cards after a clicked one would not be drawn in that frame.
          if (project_card(ctx, home, in) && result.tag == hs::Home_Screen_Result_Tag::None)
            result = {hs::Home_Screen_Result_Tag::Open_Item, item};
          break;
        case hs::Item_Type::Video: {
          const std::string image = video_thumbnail_link(video_id_of_link(item.path));
          const qui::Widget_Result r = media_card(ctx, home, "home_screen_play", image, item.name, item.description,
                                                  match.ranges);
          // Only https links reach the desktop: a downloaded list decides
          // what they are.
          if (r.has(qui::Widget_Result_Flag::Left_Released) && hs::is_https_link(item.path))
            qui::open_link(ctx, item.path, false);
          break;
        }
        case hs::Item_Type::Guided_Tour: {
          const qui::Widget_Result r =
              media_card(ctx, home, "tutorial", item.path, item.name, item.description, match.ranges);
          if (r.has(qui::Widget_Result_Flag::Left_Released) && result.tag == hs::Home_Screen_Result_Tag::None)
            result = {hs::Home_Screen_Result_Tag::Open_Item, item};
          break;
        }
      }
    }
    qui::pop_id(ctx);
    if (budget > 0 && --budget == 0) break;
  }
  qui::pop_size(ctx);
  qui::pop_size(ctx);
  return result;
}

}  // namespace qui_thumbnail
