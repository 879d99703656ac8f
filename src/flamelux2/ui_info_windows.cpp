/*
 * Draws the program's information dialogs (licences, release notes, project notes and the about
 * box) and the panel that lists the guided tours. Each window function is called while a frame is
 * built, adds its content only if begin_window returns true, and then has to call end_window. Long
 * texts share one framed scrolling panel, and pictures are decoded once and kept in the UI
 * context's retained state. What the user picks leads out of here: a tour link requests a new
 * project, a link in the notes opens one, and the close buttons only clear a flag.
 */
#include "flamelux2/ui_info_windows.h"

#include <string>

#include <fmt/format.h>

#include "flamelux2/project.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/resources/builtin_resources.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_menubar.h"
#include "qts/version.h"
#include "qui/common.h"
#include "qui/context.h"
#include "qui/draw.h"
#include "qui/finalizers.h"
#include "qui/formatted_text.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/qprofiler/profiler.h"
#include "qui/renderer/backend.h"
#include "qui/renderer/renderer.h"
#include "qui/renderer/texture_from_image.h"
#include "qui/shortcuts.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

// Built once at program start and shared: the home screen and the tour panel below start tours
// from these same lists, and the release notes use the first one too.
std::vector<qui_onboarding::Entry> basic_overview_tutorial = qui_onboarding::basic_overview_steps();
std::vector<qui_onboarding::Entry> image_export_tutorial = qui_onboarding::export_image_steps();

namespace {

using qui::Color_Id;
using qui::Font_Id;
using qui::Size_Id;
using qui::Unit;
using O = qui::Widget_Opt;
using F = qui::Widget_Result_Flag;

// A picture kept per UI context; the finaliser destroys its texture.
struct Picture_State {
  // Has to stay the first member, because the shared texture finaliser reads the pointer there.
  qui_renderer::Texture* texture;
};

// The texture of an embedded PNG, made the first time it is asked for under
// this id; a picture that cannot be decoded leaves it empty for the run.
qui_renderer::Texture* picture(qui::Context* ctx, uint64_t id, std::span<const uint8_t> png, std::string_view label) {
  const auto state = qui::get_state_object_by_id<Picture_State>(ctx, id, qui::finalize_texture);
  if (!state.found) state.object->texture = qui_renderer::load_texture_from_memory(&ctx->renderer, png, label).texture;
  return state.object->texture;
}

qui_renderer::Texture_Id texture_id(qui::Context* ctx, qui_renderer::Texture* texture) {
  // A picture that failed to load yields a default id, and the backend is not asked about it.
  if (texture == nullptr) return {};
  return ctx->renderer.backend->texture_reference(ctx->renderer.ctx, texture).id;
}

// Sizes of 0 take the space that is left, so the one cell that follows fills the rest of the
// window.
void one_cell_row(qui::Context* ctx) {
  const Unit whole[] = {Unit(0)};
  qui::layout_row(ctx, whole, whole, true);
}

// A scrolling panel in the cell just taken, with a thin rounded frame.
template <typename Content>
void framed_text_panel(qui::Context* ctx, qui::Rect r, std::string_view panel_label, qui::Widget_Opts opts,
                       Content content) {
  qui::Style& st = ctx->style;
  // The caller has already taken the cell from the layout. Queueing it makes the layout_next below
  // hand out the same rectangle instead of moving on to another cell.
  qui::layout_queue_rect(ctx, r);
  // The darker background is meant for the panel alone; it is popped before the content runs, so
  // widgets inside see the normal colour.
  qui::push_color(ctx, Color_Id::Background, st.color(Color_Id::Background3));
  const qui::Rect cell = qui::layout_next(ctx);
  const uint64_t id = qui::get_id(ctx, panel_label);
  qui::begin_panel_raw(ctx, qui::get_panel_by_id(ctx, id), id, cell, opts);
  qui::pop_color(ctx);
  content();
  qui::end_panel(ctx, {});
  // Drawn after the panel has ended, so the frame lies over the edge of the scrolled content.
  qui::draw_rounded_rect(ctx, r, st.color(Color_Id::Background3), {});
}

}  // namespace

void ui_3rd_party_licenses_window(qui::Context* ctx) {
  quorvane_profiler::begin_block("UI: Licenses");
  if (qui::begin_window(ctx, LICENSES_WINDOW, {0, 0, qui::resolve_unit(ctx, Unit(700)), qui::resolve_unit(ctx, Unit(600))},
                        {O::Closed, O::Resizable, O::Dialog})) {
    one_cell_row(ctx);
    framed_text_panel(ctx, qui::layout_next(ctx), "#release_notes_body", {O::No_Round_Corners}, [&] {
      // The fixed-width font is put in the Font slot, which text_block is told to use, and popped
      // straight after so that later widgets keep the normal one.
      qui::push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font_Mono));
      qui::text_block(ctx, library_notices_text(), Font_Id::Font);
      qui::pop_font(ctx);
    });
    qui::end_window(ctx);
  }
  quorvane_profiler::end_block("UI: Licenses");
}

void ui_release_notes_window(qui::Context* ctx) {
  quorvane_profiler::begin_block("UI: Release Notes");
  if (qui::begin_window(ctx, RELEASE_NOTES_WINDOW, {0, 0, 0, 0}, {O::Closed, O::Size_To_Content, O::Dialog})) {
    qui::Style& st = ctx->style;
    qui::push_font(ctx, Font_Id::Font, st.font(Font_Id::Font2));
    const Unit header_w[] = {Unit(600)}, header_h[] = {Unit(12)};
    qui::layout_row(ctx, header_w, header_h, true);
    const qui::Rect r = qui::layout_next(ctx);
    // Moves the text 14 units up from its cell. The rectangle stays queued while the band below is
    // drawn and is then used by the markup text, which so lies on top of the band.
    qui::layout_queue_rect(ctx, {r.x, r.y - qui::resolve_unit(ctx, Unit(14)), r.w, r.h});
    // A band from the top down to the end of the header row. Its width is simply larger than any
    // window and relies on clipping to cut it.
    qui::draw_rect(ctx, {0, 0, 1000000, r.y + r.h}, st.color(Color_Id::Background3));
    qui::push_color(ctx, Color_Id::Accent, {140, 85, 255, 255});
    qui::markup_text(ctx, "New to Flamelux? Follow the $link=shortcut://start-onboarding{Basic Overview} tutorial!");
    qui::pop_color(ctx);
    // The name has to match the shortcut link in the text above. Consuming it makes one click
    // start the tour once.
    if (qui::consume_shortcut(ctx, "start-onboarding")) request_new_project(ctx, basic_overview_tutorial);
    qui::pop_font(ctx);

    // An empty row of 2 units that separates the header from the body.
    const Unit gap_w[] = {Unit(1)}, gap_h[] = {Unit(2)};
    qui::layout_row(ctx, gap_w, gap_h, true);
    qui::layout_next(ctx);

    // Three columns: the logo, a gap of 10 units and the notes. The cells are taken in this order,
    // the gap by a bare layout_next.
    const Unit body_w[] = {Unit(53), Unit(10), Unit(600)}, body_h[] = {Unit(600)};
    qui::layout_row(ctx, body_w, body_h, true);
    // The nested layout lets the logo have its own height of 58 units in a cell that is 600 high.
    qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
    const Unit logo_w[] = {Unit(0)}, logo_h[] = {Unit(58)};
    qui::layout_row(ctx, logo_w, logo_h, true);
    qui::draw_widget_icon(ctx, uint64_t(-1), qui::layout_next(ctx), "release_notes_logo", {});
    qui::pop_layout(ctx);
    qui::layout_next(ctx);
    // The notes are ours; a project link in them would mean nothing.
    framed_text_panel(ctx, qui::layout_next(ctx), "#release_notes_body", {O::No_Round_Corners},
                      [&] { qui::markdown_text(ctx, release_notes_text()); });
    qui::end_window(ctx);
  }
  quorvane_profiler::end_block("UI: Release Notes");
}

void ui_project_notes_window(qui::Context* ctx) {
  quorvane_profiler::begin_block("UI: Project Notes");
  if (qui::begin_window(ctx, PROJECT_NOTES_WINDOW, {0, 0, qui::resolve_unit(ctx, Unit(550)), qui::resolve_unit(ctx, Unit(550))},
                        {O::Closed, O::Resizable, O::Dialog})) {
    one_cell_row(ctx);
    // Filled inside the panel but acted on only after the window has ended, see below.
    std::string opened;
    framed_text_panel(ctx, qui::layout_next(ctx), "#text-panel", {}, [&] {
      qui::push_size(ctx, Size_Id::Spacing_Y, Unit(4));
      // A view into the current project's settings without a copy, so the project must not be
      // replaced while the text is drawn. With no project the panel is empty.
      const std::string_view notes =
          current_project != nullptr ? std::string_view(current_project->settings.notes_text) : std::string_view();
      // Notes travel with shared project files: untrusted.
      opened = qui::markdown_text(ctx, notes, false);
      qui::pop_size(ctx);
    });
    qui::end_window(ctx);
    // Opening can replace the current project, whose notes the view above points into, and it
    // would do so between begin_window and end_window. By now both the text and the window are
    // finished.
    if (!opened.empty()) open_project(opened);
  }
  quorvane_profiler::end_block("UI: Project Notes");
}

void ui_about_window(qui::Context* ctx) {
  quorvane_profiler::begin_block("UI: About Window");
  if (qui::begin_window(ctx, ABOUT_WINDOW, {0, 0, 0, 0}, {O::Closed, O::Size_To_Content, O::Dialog})) {
    qui::Style& st = ctx->style;
    qui_renderer::Texture* banner = picture(ctx, qui::get_id(ctx, "About"), about_banner_png(), "About banner");
    // The banner takes the size of the window's clip area but starts a third of the way down. In
    // an area 300 high it runs from 100 to 400, and the part past 300 is cut off. It is drawn
    // first so that the text lies over it.
    const qui::Rect c = ctx->clip_stack.back();
    if (banner != nullptr)
      qui::draw_texture(ctx, {c.x, c.y + c.h / 3, c.w, c.h}, texture_id(ctx, banner), {255, 255, 255, 255}, {0, 0},
                        {1, 1});
    // Applies to all rows of this window and is popped just before end_window; a row added later
    // should stay between the two.
    qui::push_size(ctx, Size_Id::Spacing_Y, Unit(16));

    const Unit title_w[] = {Unit(350), Unit(80)}, title_h[] = {Unit(40)};
    qui::layout_row(ctx, title_w, title_h, true);
    qui::push_font(ctx, Font_Id::Font, st.font(Font_Id::Font_Large_Bold));
    const qui::Rect t = qui::layout_next(ctx);
    qui::layout_queue_rect(ctx, {t.x - qui::resolve_unit(ctx, Unit(8)), t.y, t.w, t.h});
    qui::label(ctx, "Flamelux\u2122", "logo");
    qui::pop_font(ctx);
    qui::push_font(ctx, Font_Id::Font, st.font(Font_Id::Font_Small));
    const std::string version = fmt::format("v{}", version_to_string());
    qui::draw_text_clipped(ctx, qui::layout_next(ctx), version, st.color(Color_Id::Text_Dim), Font_Id::Font,
                           {O::Text_Align_Right});
    qui::pop_font(ctx);

    const Unit text_w[] = {Unit(0)}, text_h[] = {Unit(Size_Id::Height)};
    qui::layout_row(ctx, text_w, text_h, true);
    qui::push_font(ctx, Font_Id::Font, st.font(Font_Id::Font2_Bold));
    qui::text_block(ctx, "Real-time volumetric fluid simulation for fire, smoke and explosions.", Font_Id::Font);
    qui::pop_font(ctx);
    qui::push_color(ctx, Color_Id::Text, st.color(Color_Id::Text_Dim));
    qui::push_font(ctx, Font_Id::Font, st.font(Font_Id::Font2));
    qui::text_block(ctx,
                    "We build tools that let artists see their effects as they shape them: no waiting for a "
                    "simulation to cache or a frame to render before the next idea.",
                    Font_Id::Font);
    qui::text_block(ctx,
                    "Flamelux simulates fire, smoke and explosions on a voxel grid, renders them as you change "
                    "them, and exports flipbooks, image sequences and VDB volumes for games and films.",
                    Font_Id::Font);
    qui::pop_font(ctx);
    qui::push_font(ctx, Font_Id::Font, st.font(Font_Id::Font_Small));
    qui::text_block(ctx, "\u00a9 The Flamelux developers. All rights reserved.", Font_Id::Font);
    qui::pop_font(ctx);
    qui::pop_color(ctx);

    // The first column takes the remaining width and is left empty, which pushes the 124 unit
    // button to the right edge.
    const Unit button_w[] = {Unit(0), Unit(124)}, button_h[] = {Unit(33)};
    qui::layout_row(ctx, button_w, button_h, true);
    qui::layout_next(ctx);
    qui::push_font(ctx, Font_Id::Font_Bold, st.font(Font_Id::Font2_Bold));
    qui::push_font(ctx, Font_Id::Font, st.font(Font_Id::Font_Bold));
    qui::push_color(ctx, Color_Id::Widget, st.color(Color_Id::Accent));
    const bool close = qui::button(ctx, "Close", {}, {O::Text_Align_Center, O::Hand_Cursor}).has(F::Submit);
    qui::pop_color(ctx);
    qui::pop_font(ctx);
    // The back of the stack is the window being drawn, so this has to come before end_window. The
    // rest of the function still runs, which keeps the pushes and pops balanced.
    if (close) ctx->window_stack.back()->open = false;
    qui::pop_font(ctx);
    qui::pop_size(ctx);
    qui::end_window(ctx);
  }
  quorvane_profiler::end_block("UI: About Window");
}

void ui_onboarding_panel(qui::Context* ctx) {
  qui::Style& st = ctx->style;
  // The id is hashed from the UI context's address instead of the ids pushed at the moment, so the
  // header keeps its texture wherever the panel is drawn.
  qui_renderer::Texture* header =
      picture(ctx, qui::hash_label(uint64_t(uintptr_t(ctx)), "#onboarding_header"), tour_header_png(), "Tour header");
  qui::Rect cell = qui::layout_next(ctx);
  const int32_t px = st.size(Size_Id::Content_Padding_X), py = st.size(Size_Id::Content_Padding_Y);
  // Moves the cell in by the padding on all four sides: 400 wide with a padding of 10 becomes 380,
  // starting 10 further right.
  cell = {cell.x + px, cell.y + py, cell.w - 2 * px, cell.h - 2 * py};
  qui::push_layout(ctx, cell, {0, 0});

  const Unit full[] = {Unit(0)}, header_h[] = {Unit(90)};
  qui::layout_row(ctx, full, header_h, true);
  qui::Rect r = qui::layout_next(ctx);
  // The header's height follows the panel's width instead of the row's 90 units: 300 wide gives
  // 120 high. Queueing the changed rectangle and taking it again tells the layout about the new
  // height.
  r.h = int32_t(0.4 * r.w);
  qui::layout_queue_rect(ctx, r);
  r = qui::layout_next(ctx);
  // Keeps the picture, icon and title inside the header; it is popped before the text rows begin.
  qui::push_clip_rect(ctx, r, true, {});
  if (header != nullptr) qui::draw_texture(ctx, r, texture_id(ctx, header), {255, 255, 255, 255}, {0, 0}, {1, 1});
  const int32_t close = qui::resolve_unit(ctx, Unit(36));
  qui::layout_queue_rect(ctx, {r.x + r.w - close, r.y, close, close});
  // A click only clears the flag that shows the panel. This frame still draws the panel to its
  // end, so every push meets its pop.
  if (qui::button(ctx, "###close_onboarding", "close_white",
                  {O::Text_Align_Center, O::No_Highlight, O::No_Frame, O::No_Ellipses, O::Hand_Cursor})
          .has(F::Submit))
    show_onboarding_panel = false;
  qui::tooltip(ctx, "Close Guided Tour Panel", {}, false, false);
  // The icon is placed in the upper 70 percent and the title's box starts halfway down that part.
  // For a header 120 high, the icon gets 84 and the title's box runs from 42 to 126, with the end
  // cut by the clip.
  const int32_t h1 = int32_t(0.7 * r.h);
  qui::draw_widget_icon(ctx, uint64_t(-1), {r.x, r.y, r.w, h1}, "tutorial", {});
  qui::push_font(ctx, Font_Id::Font, st.font(Font_Id::Font2_Bold));
  qui::draw_text_clipped(ctx, {r.x, r.y + int32_t(0.5 * h1), r.w, h1}, "Flamelux Guided Tours", st.color(Color_Id::White),
                         Font_Id::Font, {O::Text_Align_Center});
  qui::pop_font(ctx);
  qui::pop_clip_rect(ctx);

  const Unit spacer[] = {Unit(1)};
  qui::layout_row(ctx, full, spacer, true);
  qui::layout_next(ctx);
  const Unit line[] = {Unit(Size_Id::Height)};
  qui::layout_row(ctx, full, line, true);
  qui::markup_text(ctx,
                   "The following tutorials are available \u2014 click one to start. Starting a tutorial will close "
                   "your current project.");
  const Unit gap[] = {Unit(8)};
  qui::layout_row(ctx, full, gap, true);
  qui::layout_next(ctx);

  // This row height holds for both tour cards below, each taking one cell of 50 units.
  const Unit card[] = {Unit(50)};
  qui::layout_row(ctx, full, card, true);
  // Sets the cards closer together; popped after the last one, so a new tour row belongs before
  // the pop.
  qui::push_size(ctx, Size_Id::Spacing_Y, Unit(4));
  guided_tour_row(ctx, "Basic Overview", "tutorial_basic_overview", basic_overview_tutorial);
  guided_tour_row(ctx, "Image Export", "tutorial_export_image", image_export_tutorial);
  qui::pop_size(ctx);
  qui::pop_layout(ctx);
}

}  // namespace flamelux2
