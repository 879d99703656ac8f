// The home screen's page: the navigation column, the sections and their
// card grids.
#include "qui/home_screen/home_screen.h"

#include <fmt/format.h>

#include "qui/common.h"
#include "qui/formatted_text.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/plots.h"
#include "qui/textbox.h"
#include "qui/thumbnail/cards.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_home_screen {

using qui::Rect;
using qui::Unit;
using qui::Widget_Opt;
using Tag = Home_Screen_Result_Tag;

namespace {

constexpr qui::Color TRANSPARENT{0, 0, 0, 0};
constexpr uint64_t FNV64_PRIME = 1099511628211ull;

// The first result offered in a frame wins and later ones are dropped, so the order of the calls
// is the order of precedence.
void offer(Home_Screen_Result* frame, const Home_Screen_Result& r) {
  if (frame->tag == Tag::None) *frame = r;
}
void offer(Home_Screen_Result* frame, Tag t) { offer(frame, Home_Screen_Result{t, {}}); }

// The sections' helpers finish with this at height 32, so what follows starts from a single column
// whatever rows they laid out themselves.
void one_column_rows(qui::Context* ctx, Unit height) {
  const Unit widths[] = {Unit(0)};
  const Unit heights[] = {height};
  qui::layout_row(ctx, widths, heights, true);
}

void section_header(qui::Context* ctx, std::string_view title) {
  qui::push_size(ctx, qui::Size_Id::Padding_X, 0);
  qui::push_size(ctx, qui::Size_Id::Spacing_Y, 8);
  // The bold face takes the place of Font until the pop, so the draw call below asks for Font and
  // gets bold.
  qui::push_font(ctx, qui::Font_Id::Font, ctx->style.font(qui::Font_Id::Font2_Bold));
  one_column_rows(ctx, 32);
  qui::draw_text_clipped(ctx, qui::layout_next(ctx), title, ctx->style.color(qui::Color_Id::Text), qui::Font_Id::Font,
                         {});
  qui::pop_font(ctx);
  qui::pop_size(ctx);
  qui::pop_size(ctx);
  one_column_rows(ctx, 32);
}

void spacer(qui::Context* ctx) {
  qui::push_size(ctx, qui::Size_Id::Spacing_Y, 0);
  one_column_rows(ctx, 10);
  // Takes the empty 10-unit row; without this call the next widget would land in it.
  qui::layout_next(ctx);
  qui::pop_size(ctx);
  one_column_rows(ctx, 32);
}

// The box edits `home->search` itself, so the Learn, Presets and My Projects sections share one
// search text.
void search_row(qui::Context* ctx, Context* home) {
  const Unit widths[] = {Unit(0), Unit(362)};
  const Unit heights[] = {Unit(32)};
  qui::layout_row(ctx, widths, heights, true);
  // Skips the first cell, so the box lands in the 362-unit one on the right.
  qui::layout_next(ctx);
  const Rect box = qui::layout_next(ctx);
  const uint64_t top = ctx->id_stack.empty() ? qui::ID_SEED : ctx->id_stack.back();
  // Derives the id from the enclosing id and the address of the edited string rather than from a
  // label. It stays the same from frame to frame as long as the context is not moved and the id
  // scope does not change.
  const uint64_t id = (top ^ uint64_t(reinterpret_cast<uintptr_t>(&home->search))) * FNV64_PRIME;
  qui::textbox_raw(ctx, id, box, &home->search, "Search",
                   {Widget_Opt::Update_On_Change, Widget_Opt::Search_Icon, Widget_Opt::Clear_Icon});
  one_column_rows(ctx, 32);
}

void grid(qui::Context* ctx, Context* home, std::span<const Item> items, int rows, Home_Screen_Result* frame) {
  offer(frame, qui_thumbnail::item_grid(ctx, home, items, rows));
  one_column_rows(ctx, 32);
}

// Each of the three groups appears only when it has items; an empty one leaves out its heading
// too. Recent projects are limited to one row, latest modification first.
void home_section(qui::Context* ctx, Context* home, Home_Screen_Result* frame) {
  const std::vector<Item> recent = get_items_of_type(home, Item_Type::Project);
  if (!recent.empty()) {
    section_header(ctx, "Recent Projects");
    grid(ctx, home, sorted_items(recent, Item_Sort_Field::Modified_Date, true), 1, frame);
  }
  const std::vector<Item> templates = get_items_of_type(home, Item_Type::Template);
  if (!templates.empty()) {
    spacer(ctx);
    section_header(ctx, "Start From");
    grid(ctx, home, templates, -1, frame);
  }
  const std::vector<Item> videos = get_items_of_type(home, Item_Type::Video);
  if (!videos.empty()) {
    spacer(ctx);
    section_header(ctx, "What's New");
    grid(ctx, home, videos, -1, frame);
  }
}

void learn_section(qui::Context* ctx, Context* home, Home_Screen_Result* frame) {
  qui::push_size(ctx, qui::Size_Id::Spacing_X, 20);
  bool pressed = false;
  // The results are combined with |=, which does not short-circuit, so every tab is still drawn in
  // the frame in which one is pressed.
  for (const Learn_Section s : {Learn_Section::Guided_Tours, Learn_Section::Tutorials, Learn_Section::Live_Streams})
    pressed |= learn_section_tab(ctx, home, s).has(qui::Widget_Result_Flag::Change);
  qui::pop_size(ctx);
  one_column_rows(ctx, 32);
  search_row(ctx, home);
  // Offered before the grid is drawn, so a tab press wins over a click on a card of the list that
  // is about to be cleared.
  if (pressed) offer(frame, Tag::Refresh);
  grid(ctx, home, home->items, -1, frame);
}

void presets_section(qui::Context* ctx, Context* home, Home_Screen_Result* frame) {
  section_header(ctx, "Presets");
  const Unit widths[] = {Unit(0), Unit(362)};
  const Unit heights[] = {Unit(32)};
  qui::layout_row(ctx, widths, heights, true);
  const Rect cell = qui::layout_next(ctx);
  // The tag buttons flow inside the left cell through a layout of their own; the 362-unit cell
  // beside it stays empty and is consumed after the pop.
  qui::push_layout(ctx, cell, {0, 0});
  qui::push_size(ctx, qui::Size_Id::Spacing_Y, 8);
  one_column_rows(ctx, 32);
  // A mask of 0 means no tag filter, which is why "All" is lit then and why clicking it clears the
  // mask.
  if (tag_button(ctx, "All", "home_screen_all", home->tag_mask == 0).has(qui::Widget_Result_Flag::Left_Released))
    home->tag_mask = 0;
  // An exact comparison: Ctrl together with another modifier counts as a plain click.
  const bool ctrl_only = ctx->io.modifiers == qui::Modifier_Keys{qui::Modifier_Key::Ctrl};
  for (size_t i = 0; i < home->tags.size(); i++) {
    const Tag_Entry& t = home->tags[i];
    // The mask has 32 bits, so the index is tested first to keep the shift in range; a tag past
    // the 32nd is never shown as selected.
    const bool selected = i < 32 && (home->tag_mask >> i & 1u) != 0;
    if (tag_button(ctx, t.label, t.icon, selected).has(qui::Widget_Result_Flag::Left_Released))
      home->tag_mask = tag_mask_after_click(home->tag_mask, i, ctrl_only);
  }
  qui::pop_size(ctx);
  qui::pop_layout(ctx);
  qui::layout_next(ctx);
  one_column_rows(ctx, 32);
  search_row(ctx, home);
  grid(ctx, home, home->items, -1, frame);
}

void my_projects_section(qui::Context* ctx, Context* home, Home_Screen_Result* frame) {
  section_header(ctx, "My Projects");
  const Unit widths[] = {Unit(250)};
  const Unit heights[] = {Unit(32)};
  qui::layout_row(ctx, widths, heights, true);
  const Rect cell = qui::layout_next(ctx);
  // Gives the sorting controls an id scope of their own, so "#field" and the direction button
  // cannot clash with equal labels elsewhere on the page.
  qui::push_id_raw(ctx, "#item_sorting");
  qui::push_layout(ctx, cell, {0, 0});
  qui::push_size(ctx, qui::Size_Id::Spacing_X, 0);
  const Unit sort_widths[] = {Unit(0), Unit(32)};
  const Unit sort_heights[] = {Unit(0)};
  qui::layout_row(ctx, sort_widths, sort_heights, true);
  // The order must follow Item_Sort_Field, because the index is converted to and from that enum by
  // a plain cast.
  static constexpr std::string_view FIELDS[] = {"Name", "Modified_Date", "Creation_Date"};
  int64_t field = int64_t(home->sort_field);
  const int64_t before = field;
  qui::dropdown_enum_index(ctx, &field, FIELDS, "#field");
  // Choosing the field already in use changes nothing, so a direction set by hand survives it.
  if (field != before && field >= 0 && field < 3) {
    home->sort_field = Item_Sort_Field(field);
    // A newly chosen field starts in its own direction: names ascending, both dates descending.
    home->descending = home->sort_field != Item_Sort_Field::Name;
  }
  const std::string label = fmt::format("###{}", "descending");
  if (qui::button(ctx, label, home->descending ? "sort_arrow_big_descending" : "sort_arrow_big_ascending",
                  {Widget_Opt::Text_Align_Center, Widget_Opt::No_Highlight, Widget_Opt::No_Frame,
                   Widget_Opt::No_Ellipses, Widget_Opt::Hand_Cursor})
          .has(qui::Widget_Result_Flag::Left_Released))
    home->descending = !home->descending;
  qui::pop_size(ctx);
  qui::pop_layout(ctx);
  qui::pop_id(ctx);
  one_column_rows(ctx, 32);
  search_row(ctx, home);
  // Sorted after the controls have run, so a new field or direction already shows in this frame.
  grid(ctx, home, sorted_items(home->items, home->sort_field, home->descending), -1, frame);
}

}  // namespace

std::string_view empty_section_text(const Context* home) {
  // None is listed and there is no default, so a compiler that checks enum switches can point out
  // a section added without a text.
  switch (home->section) {
    case Home_Section::Home:
      return "No recent projects or templates: the projects you open or save appear here, and the templates of "
             "the \"templates\" folder beside the program.";
    case Home_Section::Learn: return "Nothing to show: the list could not be downloaded.";
    case Home_Section::Presets:
      return "No presets: presets are the project files of the \"presets_1_0_0\" folder beside the program.";
    case Home_Section::My_Projects: return "No projects yet: the projects you open or save appear here.";
    case Home_Section::None: break;
  }
  return {};
}

namespace {

void main_panel(qui::Context* ctx, Context* home, Rect cell, Home_Screen_Result* frame) {
  // Taken in the caller's id scope, so the panel found by this id, and with it the scroll
  // position, is the same one in every frame and for every section.
  const uint64_t id = qui::get_id(ctx, "#main_panel");
  qui::Panel* panel = qui::get_panel_by_id(ctx, id);
  if (frame->tag == Tag::Refresh) {
    panel->scroll = {0, 0};
    panel->scroll_target = {0, 0};
  }
  const qui::Widget_Opts opts{Widget_Opt::Always_Scrollbar_Y, Widget_Opt::Alt_Scrollbars, Widget_Opt::No_Shadow};
  qui::begin_panel_raw(ctx, panel, id, cell, opts);
  // Applies to whichever section is drawn; the sections and their helpers must pop all they push,
  // or the pop at the end would remove the wrong entry.
  qui::push_size(ctx, qui::Size_Id::Spacing_Y, 30);
  one_column_rows(ctx, 32);
  switch (home->section) {
    case Home_Section::Home: home_section(ctx, home, frame); break;
    case Home_Section::Learn: learn_section(ctx, home, frame); break;
    case Home_Section::Presets: presets_section(ctx, home, frame); break;
    case Home_Section::My_Projects: my_projects_section(ctx, home, frame); break;
    case Home_Section::None: break;
  }
  // Nothing listed and nothing on its way: say so, and where the items come
  // from. (A refreshing frame is skipped: the section is refilled after it.)
  if (home->items.empty() && home->pending.empty() && frame->tag != Tag::Refresh) {
    const Rect body = qui::current_layout(ctx).body;
    const int32_t pad = ctx->style.size(qui::Size_Id::Content_Padding_X);
    // Wraps the text to the width inside the padding. The lines are views, which stay valid
    // because the texts are string literals.
    const std::vector<std::string_view> lines =
        qui::format_to_lines(ctx->style.font(qui::Font_Id::Font), empty_section_text(home), body.w - 2 * pad);
    const int32_t h = qui::resolve_unit(ctx, 24);
    // Centres the block vertically: two lines of 24 in a body 400 high start (400 - 48) / 2 = 176
    // below its top.
    int32_t y = body.y + (body.h - h * int32_t(lines.size())) / 2;
    // Trailing blanks left by the wrapping are cut, since they would count in the centring and
    // shift the line to the left.
    for (std::string_view line : lines) {
      while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
      qui::draw_text_clipped(ctx, {body.x, y, body.w, h}, line, ctx->style.color(qui::Color_Id::Text_Dim),
                             qui::Font_Id::Font, {Widget_Opt::Text_Align_Center});
      y += h;
    }
  }
  qui::pop_size(ctx);
  // Must get the same options as begin_panel_raw, hence the shared constant.
  qui::end_panel(ctx, opts);
}

// Draws the column from top to bottom: the section tabs, the community links, the project buttons,
// the social links and the version. It runs after the main panel, so its results count only when
// the panel reported none.
void navigation_column(qui::Context* ctx, Context* home, Rect cell, Home_Screen_Result* frame) {
  const int32_t px = ctx->style.size(qui::Size_Id::Content_Padding_X);
  const int32_t py = ctx->style.size(qui::Size_Id::Content_Padding_Y);
  qui::push_layout(ctx, {cell.x + px, cell.y + py, cell.w - 2 * px, cell.h - 2 * py}, {0, 0});
  one_column_rows(ctx, 8);
  qui::layout_next(ctx);

  struct Tab {
    std::string_view label, icon;
    Home_Section section;
  };
  static constexpr Tab TABS[] = {
      {" Home", "nav_tab_home", Home_Section::Home},
      {" Learn", "nav_tab_learn", Home_Section::Learn},
      {" Presets", "nav_tab_presets", Home_Section::Presets},
      {" My Projects", "nav_tab_files", Home_Section::My_Projects},
  };
  // Opens a layout that is closed by the pop_layout after the loop; the argument must equal the
  // number of tabs for the background to fit.
  nav_group(ctx, 4);
  bool pressed = false;
  for (const Tab& t : TABS) {
    // The current section's tab gets a faint white, alpha 16 of 255; the others have no background
    // of their own.
    qui::push_color(ctx, qui::Color_Id::Widget, t.section == home->section ? qui::Color{255, 255, 255, 16} : TRANSPARENT);
    const qui::Widget_Result r = qui::button(ctx, t.label, t.icon, {Widget_Opt::Hand_Cursor});
    qui::pop_color(ctx);
    // Tabs answer to Active_In, whereas the project and link buttons below wait for Left_Released.
    if (r.has(qui::Widget_Result_Flag::Active_In)) {
      // The main panel has already been drawn in this frame, so the new section first appears in
      // the next one, after the Refresh offered below has emptied the item list.
      home->section = t.section;
      pressed = true;
    }
  }
  qui::pop_layout(ctx);
  if (pressed) offer(frame, Tag::Refresh);

  one_column_rows(ctx, 8);
  qui::layout_next(ctx);
  nav_group(ctx, 2);
  external_link_button(ctx, " Discord", "nav_tab_discord_community", endpoints().community_link);
  external_link_button(ctx, " Forum", "nav_tab_forums", endpoints().forum_link);
  qui::pop_layout(ctx);

  qui::push_size(ctx, qui::Size_Id::Spacing_Y, 16);
  const Unit widths[] = {Unit(0)};
  // Every layout_next and every widget below takes the next of these heights, so the calls must
  // keep this order: an empty row, the two project buttons, the gap of 10, the social links, the
  // version.
  const Unit heights[] = {Unit(0), Unit(32), Unit(32), Unit(10), Unit(32), Unit(16), Unit(16)};
  qui::layout_row(ctx, widths, heights, true);
  qui::layout_next(ctx);
  qui::push_font(ctx, qui::Font_Id::Font, ctx->style.font(qui::Font_Id::Font_Bold));
  qui::push_color(ctx, qui::Color_Id::Widget, ctx->style.color(qui::Color_Id::Accent));
  // The click is kept in a variable so that the colour and the font are popped before anything
  // else is drawn.
  const bool new_project = qui::button(ctx, "New Project", "btn_field_plus",
                                       {Widget_Opt::Text_Align_Center, Widget_Opt::Hand_Cursor})
                               .has(qui::Widget_Result_Flag::Left_Released);
  qui::pop_color(ctx);
  qui::pop_font(ctx);
  if (new_project) offer(frame, Tag::New_Project);
  if (qui::button(ctx, "Open Project", {}, {Widget_Opt::Text_Align_Center, Widget_Opt::Hand_Cursor})
          .has(qui::Widget_Result_Flag::Left_Released))
    offer(frame, Tag::Open_Project);
  // Consumes the 10-unit gap row.
  qui::layout_next(ctx);
  const Rect socials = qui::layout_next(ctx);
  // The four icons share one cell of the column, so they get a nested layout with 36-unit columns;
  // a further link needs another width in the array.
  qui::push_layout(ctx, socials, {0, 0});
  qui::push_size(ctx, qui::Size_Id::Spacing_X, 16);
  const Unit social_widths[] = {Unit(36), Unit(36), Unit(36), Unit(36)};
  const Unit social_heights[] = {Unit(0)};
  qui::layout_row(ctx, social_widths, social_heights, true);
  social_button(ctx, "Facebook", "socials_facebook", endpoints().facebook_link);
  social_button(ctx, "Twitter", "socials_twitter", endpoints().twitter_link);
  social_button(ctx, "YouTube", "socials_youtube", endpoints().youtube_link);
  social_button(ctx, "LinkedIn", "socials_linkedin", endpoints().linkedin_link);
  qui::pop_size(ctx);
  qui::pop_layout(ctx);
  qui::push_font(ctx, qui::Font_Id::Font, ctx->style.font(qui::Font_Id::Font_Small));
  qui::push_color(ctx, qui::Color_Id::Text, ctx->style.color(qui::Color_Id::Text_Dim));
  qui::text_block(ctx, fmt::format("Version {}", home->version), qui::Font_Id::Font);
  qui::pop_color(ctx);
  qui::pop_font(ctx);
  qui::pop_size(ctx);
  qui::pop_layout(ctx);
}

}  // namespace

// Ctrl toggles one tag and keeps the others; a plain click selects that tag alone, or clears the
// filter when the tag was already set. From mask 0b101, clicking tag 2 gives 0b001 with Ctrl and 0
// without, and a plain click on tag 1 gives 0b010. Past index 31 the bit is 0: Ctrl leaves the
// mask as it is, a plain click clears it.
uint32_t tag_mask_after_click(uint32_t mask, size_t i, bool ctrl_only) {
  const uint32_t bit = i < 32 ? uint32_t(1) << i : 0;
  if (ctrl_only) return mask ^ bit;
  return (mask & bit) != 0 || bit == 0 ? 0 : bit;
}

// The community and social buttons open their links through here. An address that is not
// configured is empty, fails the check, and the click does nothing.
void open_web_link(qui::Context* ctx, std::string_view link) {
  if (!is_https_link(link)) return;
  qui::open_link(ctx, link, false);
}

// Draws the rounded background for n buttons and leaves a layout pushed inside it, which the
// caller must pop after drawing them.
void nav_group(qui::Context* ctx, int n) {
  const int32_t row = qui::resolve_unit(ctx, 32);
  // At a scale of 1 and a spacing of 4, four rows need 4 * 32 + 3 * 4 + 16 = 156 pixels.
  const int32_t height = n * row + (n - 1) * ctx->style.size(qui::Size_Id::Spacing_Y) + qui::resolve_unit(ctx, 16);
  // The height is already resolved to pixels and is passed negated, as is the row height below;
  // elsewhere on the page Unit takes unscaled sizes.
  one_column_rows(ctx, Unit(-height));
  const Rect r = qui::layout_next(ctx);
  qui::draw_rounded_rect(ctx, r, {255, 255, 255, 8}, {Widget_Opt::Wide_Round_Corners});
  // Eight units on each side make up the 16 added to the height above, so the rows exactly fill
  // what is left. The two numbers must change together.
  const int32_t inset = qui::resolve_unit(ctx, 8);
  qui::push_layout(ctx, {r.x + inset, r.y + inset, r.w - 2 * inset, r.h - 2 * inset}, {0, 0});
  one_column_rows(ctx, Unit(-row));
}

qui::Widget_Result learn_section_tab(qui::Context* ctx, Context* home, Learn_Section section) {
  // Indexed by the enum's value, so the order must match Learn_Section.
  static constexpr std::string_view NAMES[] = {"Guided_Tours", "Tutorials", "Live_Streams"};
  const std::string label = qui::prettify_name(NAMES[size_t(section)]);
  // Computed before the button exists, because the text colour depends on hovering. It has to be
  // the id the button derives from the same label, so no id may be pushed between the two.
  const uint64_t id = qui::get_id(ctx, label);
  const bool current = section == home->learn_section;
  const bool highlighted = current || id == ctx->hover_id;
  const std::string_view labels[] = {label};
  qui::layout_row_fit_labels(ctx, labels, false, 0);
  qui::push_font(ctx, qui::Font_Id::Font, ctx->style.font(qui::Font_Id::Font2_Bold));
  qui::push_size(ctx, qui::Size_Id::Padding_X, 0);
  qui::push_color(ctx, qui::Color_Id::Text,
                  ctx->style.color(highlighted ? qui::Color_Id::Text : qui::Color_Id::Text_Dim));
  qui::Widget_Result r =
      qui::button(ctx, label, {}, {Widget_Opt::No_Highlight, Widget_Opt::No_Frame, Widget_Opt::Hand_Cursor});
  const Rect b = ctx->last_rect;
  // Pressing the current tab reports a change as well, so it reloads the list.
  if (r.has(qui::Widget_Result_Flag::Active_In)) {
    home->learn_section = section;
    r.add(qui::Widget_Result_Flag::Change);
  }
  if (highlighted) {
    // Read while Padding_X is still pushed as 0, so the underline spans the button's whole width;
    // after the pop it would be inset.
    const int32_t pad = ctx->style.size(qui::Size_Id::Padding_X);
    const int32_t h = qui::resolve_unit(ctx, 2);
    // `current` dates from before the press, so a newly chosen tab gets its accent line in the
    // next frame, while a tab that is only hovered gets the dimmer one.
    qui::draw_rect(ctx, {b.x + pad, b.y + b.h - h, b.w - 2 * pad, h},
                   ctx->style.color(current ? qui::Color_Id::Accent : qui::Color_Id::Dimmer));
  }
  qui::pop_color(ctx);
  qui::pop_size(ctx);
  qui::pop_font(ctx);
  return r;
}

qui::Widget_Result tag_button(qui::Context* ctx, std::string_view label, std::string_view icon, bool selected) {
  const std::string_view labels[] = {label};
  qui::layout_row_fit_labels(ctx, labels, true, qui::resolve_unit(ctx, 26));
  qui::Color c = ctx->style.color(qui::Color_Id::Widget);
  if (selected) {
    c = ctx->style.color(qui::Color_Id::Accent);
    // A tint at a fifth of the accent's opacity: alpha 255 becomes 51.
    c.a = uint8_t(c.a * 0.2);
  }
  qui::push_color(ctx, qui::Color_Id::Widget, c);
  const qui::Widget_Result r = qui::button(ctx, label, icon, {Widget_Opt::Hand_Cursor});
  qui::pop_color(ctx);
  return r;
}

void external_link_button(qui::Context* ctx, std::string_view label, std::string_view icon, std::string_view link) {
  qui::push_color(ctx, qui::Color_Id::Widget, TRANSPARENT);
  const qui::Widget_Result r = qui::button(ctx, label, icon, {Widget_Opt::Hand_Cursor});
  qui::pop_color(ctx);
  const Rect b = ctx->last_rect;
  // A square as wide as the button is high, flush with its right edge: for a 200 by 32 button it
  // starts 168 from the left. last_id and last_rect still describe the button here, so no other
  // widget may come in between.
  qui::draw_widget_icon(ctx, ctx->last_id, {b.x + b.w - b.h, b.y, b.h, b.h}, "btn_field_eternal_link", {});
  if (r.has(qui::Widget_Result_Flag::Left_Released)) open_web_link(ctx, link);
}

void social_button(qui::Context* ctx, std::string_view label, std::string_view icon, std::string_view link) {
  // Alpha 0: an icon without an entry in the colour table gets an invisible background.
  qui::Color c{255, 255, 255, 0};
  if (const auto it = ctx->icons.colors.find(icon); it != ctx->icons.colors.end()) {
    c = ctx->style.color(it->second[0]);
    // Alpha 255 becomes 38, the fraction being cut off.
    c.a = uint8_t(c.a * 0.15);
  }
  const Rect cell = qui::layout_next(ctx);
  // The cell was taken only to paint the background beneath the button; queueing it again makes
  // the button land on the same rectangle instead of the next cell.
  qui::layout_queue_rect(ctx, cell);
  qui::draw_rounded_rect(ctx, cell, c, {});
  const qui::Widget_Result r = qui::button(ctx, fmt::format("###{}", label), icon,
                                           {Widget_Opt::Text_Align_Center, Widget_Opt::No_Highlight,
                                            Widget_Opt::No_Frame, Widget_Opt::No_Ellipses, Widget_Opt::Hand_Cursor});
  if (r.has(qui::Widget_Result_Flag::Left_Released)) open_web_link(ctx, link);
}

// Runs one frame of the page. Finished downloads are taken in first, so their items can be drawn
// in this same frame, and the thumbnail atlas is reset before any card is drawn.
Home_Screen_Result home_screen(qui::Context* ctx, Context* home) {
  Home_Screen_Result frame;
  check_http(home);
  meta_cache::update(&home->meta_cache);
  qui_thumbnail::atlas_reset(&home->atlas);
  qui::push_id_raw(ctx, "#home_screen");
  // The first frame has no section yet. Its Refresh is offered before anything is drawn, so it
  // overrides every click in that frame.
  if (home->section == Home_Section::None) {
    home->section = Home_Section::Home;
    offer(&frame, Tag::Refresh);
  }
  qui::push_color(ctx, qui::Color_Id::Divider, TRANSPARENT);
  // Supplies the two cells taken next, the navigation column's and the main panel's; its divider
  // is made transparent.
  qui::draggable(ctx, "#main_split", false, nullptr, false, -288);
  qui::pop_color(ctx);
  Rect nav = qui::layout_next(ctx);
  const Rect panel = qui::layout_next(ctx);
  // Widens the column by 10 units beyond its cell, towards the main panel.
  nav.w += qui::resolve_unit(ctx, 10);
  // The panel goes first, so a result from its content takes precedence over one from the
  // navigation column.
  main_panel(ctx, home, panel, &frame);
  navigation_column(ctx, home, nav, &frame);
  qui::pop_id(ctx);
  // Cleared only once all drawing is done, because the grids work on these items during the frame.
  // With any other result the items stay.
  if (frame.tag == Tag::Refresh) clear_items(home);
  return frame;
}

}  // namespace qui_home_screen
