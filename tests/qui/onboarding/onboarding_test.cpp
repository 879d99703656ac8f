// Guided tutorials: the two built-in lists, the registry, and the runner
// driven through the UI harness (the panels' registrations stood in by the
// test).
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "qui/app_hooks.h"
#include "qui/formatted_text.h"
#include "qui/home_screen/endpoints/endpoints.h"
#include "qui/layout.h"
#include "qui/onboarding/onboarding.h"
#include "support/log_recorder.h"
#include "support/ui/ui_harness.h"

namespace {

namespace ob = qui_onboarding;
using ob::Entry;
using ob::Entry_Tag;

// Checks the tutorials from the plain data up to the running sequence. The step lists,
// documentation link, pulse rings, rectangle registry and step counter are tested as plain
// functions, while the Runner fixture plays whole tutorials frame by frame through the harness.
// The runner keeps its progress in the global ob::onboarding_state, so the fixture puts that state
// aside before a test and returns it afterwards. Input set between frames is taken up by the next
// call of frame(), and the tests then look at the texts and records drawn in it, or at the state's
// current step, failures and pending click.
std::map<Entry_Tag, int> kinds(const std::vector<Entry>& steps) {
  std::map<Entry_Tag, int> n;
  // A tag is entered on its first occurrence, so comparing the whole map also proves that no other
  // kind of step is in the list.
  for (const Entry& e : steps) n[e.tag]++;
  return n;
}

TEST(Tutorial_Lists, StepsAndAreas) {
  const std::vector<Entry>& basic = ob::basic_overview_steps();
  const std::vector<Entry>& image = ob::export_image_steps();
  // An ASSERT, because the checks below index into the lists. The kinds must add up to the sizes:
  // 1 + 21 = 22 and 4 + 1 + 14 = 19.
  ASSERT_EQ(basic.size(), 22u);
  ASSERT_EQ(image.size(), 19u);
  EXPECT_EQ(kinds(basic), (std::map<Entry_Tag, int>{{Entry_Tag::Click, 1}, {Entry_Tag::Item, 21}}));
  EXPECT_EQ(kinds(image),
            (std::map<Entry_Tag, int>{{Entry_Tag::Callback, 4}, {Entry_Tag::Click, 1}, {Entry_Tag::Item, 14}}));
  for (const std::vector<Entry>* list : {&basic, &image}) {
    EXPECT_EQ(list->front().rect, "");
    EXPECT_EQ(list->back().rect, "");
    EXPECT_EQ(list->back().title, "Conclusion");
  }
  EXPECT_EQ(basic[0].title, "Basic Overview");
  EXPECT_EQ(image[0].title, "Image Export");
  const std::vector<std::string> basic_areas = {
      "", "viewport", "viewport", "viewport/tabs", "viewport/dropdown_menus", "timeline", "timeline/play_pause",
      "timeline/reset", "timeline/transport_controls", "timeline/play_position", "timeline", "graph",
      "graph/nodes/Simulation", "graph", "graph/nodes/Ground", "graph/nodes/Ground", "parameters",
      "node_details/parameters/ground_scale", "node_details/first_parameter_name", "node_details/first_reset_icon",
      "node_details/first_cycle_button", ""};
  for (size_t i = 0; i < basic.size(); i++) EXPECT_EQ(basic[i].rect, basic_areas[i]) << i;
  // Step 14 explains the Ground node and step 15 clicks it. Both name the same area, so the node
  // explained is the one the parameter steps after it rely on.
  EXPECT_EQ(basic[15].tag, Entry_Tag::Click);
  EXPECT_EQ(image[7].tag, Entry_Tag::Click);
  EXPECT_EQ(image[7].rect, "node_details/parameters/#expand_collapse");
  // The step after the click stays on the area that was clicked.
  EXPECT_EQ(image[8].rect, image[7].rect);
  EXPECT_EQ(image[1].fn, &qui::tutorial_select_render_node);
  EXPECT_EQ(image[9].fn, &qui::tutorial_select_render_node);
  EXPECT_EQ(image[11].fn, &qui::tutorial_select_render_node_first_frame);
  EXPECT_EQ(image[15].fn, &qui::tutorial_select_render_node_flipbook_size);
  EXPECT_EQ(image[16].rect, "node_details/parameters/#export_now");
  EXPECT_NE(basic[1].text.find("$b{Viewport} \xE2\x80\x94 it's"), std::string::npos) << "the em dash in UTF-8";
  // Built from the configured host rather than written out, so the check holds for whatever host
  // the endpoints give.
  const std::string link = ob::documentation_link(qui_home_screen::endpoints().documentation_host);
  EXPECT_NE(basic.back().text.find("check out the " + link + " for more"), std::string::npos);
  EXPECT_NE(image.back().text.find(link), std::string::npos);
}

TEST(Tutorial_Lists, DocumentationLinks) {
  EXPECT_EQ(ob::documentation_link("docs.test"),
            "$link=https://docs.test/flamelux/pages/getting_started.html{documentation}");
  // Without a host there is nothing to link to, and the bare word keeps the sentence around it
  // readable.
  EXPECT_EQ(ob::documentation_link(""), "documentation");
}

TEST(Tutorial_Lists, EmptyBlocksShowTheirTextPlain) {
  ui_harness::Harness h;
  h.frame([&] {
    qui::push_layout(h.ctx, {0, 0, 2000, 400}, {0, 0});
    qui::markup_text(h.ctx, ob::export_image_steps()[4].text, true);
    // Drawn for comparison: that its font differs shows that markup does change the font here, so
    // the plain font of "Capture" means something.
    qui::markup_text(h.ctx, "$b{Bold}", true);
    qui::drop_layout(h.ctx);
  });
  // Words are drawn one by one.
  const ui_harness::Text_Record* plain = h.text("Capture");
  const ui_harness::Text_Record* bold = h.text("Bold");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(bold, nullptr);
  EXPECT_EQ(plain->font, h.ctx->style.font(qui::Font_Id::Font));
  EXPECT_NE(bold->font, plain->font);
}

TEST(Tutorial_Rings, FourRingsAQuarterPeriodApart) {
  const qui::Rect r{100, 100, 40, 20};
  // The alpha of rings 0 to 3 at time 0. The rings share one period but stand at different points
  // of it, so each has its own alpha at the same moment.
  const int alphas[] = {255, 86, 47, 21};
  for (int j = 0; j < 4; j++) EXPECT_EQ(ob::pulse_ring(0, j, r, 1).color.a, alphas[j]) << j;
  const ob::Pulse_Ring first = ob::pulse_ring(0, 0, r, 1);
  EXPECT_EQ(first.rect, r) << "a ring starts on the rectangle";
  EXPECT_EQ(first.rounding, 1.0f);
  const ob::Pulse_Ring grown = ob::pulse_ring(0, 2, r, 2);
  EXPECT_GT(grown.rect.w, r.w);
  EXPECT_EQ(grown.thickness, 6.0f);
  EXPECT_EQ(ob::pulse_ring(0, 0, {0, 0, 300, 20}, 1).rounding, 0.1f) << "wide rings are barely rounded";
  // Ring 1 has alpha 86 at time 0 and again at 5.0, so five seconds hold a whole number of
  // periods.
  EXPECT_EQ(ob::pulse_ring(5.0, 1, r, 1).color.a, 86) << "five seconds later the same";
}

TEST(Tutorial_Registry, FirstOfKindNamesKeepTheirFirstRectangle) {
  ob::Registry reg;
  // The name registered with true keeps {1, 1, 1, 1} from the first call, so of many reset icons
  // the first one registered is pointed at. The name registered with false takes the later {3, 3,
  // 3, 3}.
  ob::add_rect_rect(reg, "node_details/first_reset_icon", {1, 1, 1, 1}, true);
  ob::add_rect_rect(reg, "node_details/first_reset_icon", {2, 2, 2, 2}, true);
  ob::add_rect_rect(reg, "timeline", {1, 1, 1, 1}, false);
  ob::add_rect_rect(reg, "timeline", {3, 3, 3, 3}, false);
  EXPECT_EQ(reg["node_details/first_reset_icon"], (qui::Rect{1, 1, 1, 1}));
  EXPECT_EQ(reg["timeline"], (qui::Rect{3, 3, 3, 3}));
}

TEST(Tutorial_Counter, CountsItemStepsOnly) {
  const std::vector<Entry>& basic = ob::basic_overview_steps();
  std::vector<std::string> shown;
  // The counter gets the index in the full list but counts Item steps. Index 14 gives "15/21", the
  // Click at index 15 is passed over, and index 16 gives "16/21".
  for (int64_t i = 0; i < int64_t(basic.size()); i++)
    if (basic[size_t(i)].tag == Entry_Tag::Item) shown.push_back(ob::step_counter(basic, i));
  ASSERT_EQ(shown.size(), 21u);
  for (size_t k = 0; k < shown.size(); k++) EXPECT_EQ(shown[k], std::to_string(k + 1) + "/21");
}

// The runner in a harness window of 1280 x 720 whose window bounds start
// below a 30-pixel strip.
class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = std::move(ob::onboarding_state);
    // A moved-from state has unspecified contents, so it is set to a fresh one before the test
    // starts.
    ob::onboarding_state = {};
    h.add_icon("tutorial", qui::Icon_Scale::x100, {16, 16});
  }
  void TearDown() override { ob::onboarding_state = std::move(saved); }

  // One main-window frame: the registry emptied and refilled, the runner's
  // two halves around a button standing for the application.
  void frame() {
    h.frame([&] {
      qui::Context* ctx = h.ctx;
      ctx->window_bounds = {0, 30, 1280, 690};
      // Emptied in each frame, so an area that is not in `areas` counts as missing even if an
      // earlier frame had it.
      ob::onboarding_state.rects.clear();
      for (const auto& [name, rect] : areas) ob::add_rect_rect(name, rect, false);
      ob::tutorial_begin_frame(ctx);
      qui::push_layout(ctx, {600, 600, 100, 30}, {0, 0});
      // Gathered with |= over the frames, so one click that got through in any frame of a test
      // stays recorded.
      app_clicked |= qui::update_widget_interaction(ctx, qui::get_id(ctx, "app"), {600, 600, 100, 30}, {})
                         .has(qui::Widget_Result_Flag::Left_Released);
      // Read between the two halves, this is the mouse as the application sees it:
      // tutorial_begin_frame may already have withheld a press or put a tutorial's own click in
      // its place.
      seen_pos = ctx->io.mouse_pos;
      seen_pressed = ctx->io.mouse_pressed;
      qui::drop_layout(ctx);
      ob::tutorial_end_frame(ctx);
    });
  }
  // Clicks the last drawn text equal to `text` (buttons come after the
  // step's text).
  void click_text(std::string_view text) {
    const ui_harness::Text_Record* t = nullptr;
    for (const ui_harness::Text_Record& r : h.texts)
      if (r.text == text) t = &r;
    // A failed ASSERT leaves this helper but not the test that called it, so callers check the
    // result of the click themselves.
    ASSERT_NE(t, nullptr) << text;
    // Taken from the record before the next frame() draws the texts anew. The offset moves the
    // point from the pen position into the letters.
    h.move({int32_t(t->pen.x) + 4, int32_t(t->pen.y) - 4});
    // The pointer rests on the text for two frames before the press, and press and release each
    // get a frame of their own, so that the widget can see hover, press and release one after
    // another.
    frame();
    frame();
    h.press();
    frame();
    h.release();
    frame();
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& t : h.texts) out.push_back(t.text);
    return out;
  }
  bool drew(std::string_view text) const { return h.text(text) != nullptr; }
  // The pulse rings drawn in the last frame: records in the rings' colour,
  // above everything else.
  int rings() const {
    int n = 0;
    // The alpha is left out of the comparison because it differs from ring to ring.
    for (const ui_harness::Record& r : h.records)
      n += r.color.r == 140 && r.color.g == 85 && r.color.b == 255 && r.z == 2147483647;
    return n;
  }

  ui_harness::Harness h;
  ob::Onboarding_State saved;
  // The rectangles frame() registers under their names. A test fills this in to stand for the
  // panels that are on screen.
  std::map<std::string, qui::Rect> areas;
  bool app_clicked = false;
  qui::Vec2i seen_pos{};
  qui::Mouse_Buttons seen_pressed;
};

TEST_F(Runner, AnAreaLessStepIsACentredModalBox) {
  ob::start_tutorial(std::vector<Entry>{ob::item_step("", "Hello", "Text"), ob::item_step("", "Bye", "End")});
  // The box takes its size in its first frames, then is centred.
  for (int i = 0; i < 3; i++) frame();
  const ui_harness::Text_Record* title = h.text("Hello");
  ASSERT_NE(title, nullptr);

  // The title lies somewhere inside the box, not at its middle, so it need only be within 200
  // pixels of the centre of 1280 x 720.
  EXPECT_NEAR(title->pen.x, 640, 200);
  EXPECT_NEAR(title->pen.y, 360, 200);
  EXPECT_TRUE(drew("1/2"));
  EXPECT_TRUE(drew("Start"));
  EXPECT_TRUE(drew("Skip Tutorial"));
  EXPECT_EQ(rings(), 0) << "no rings without an area";
  click_text("Start");
  EXPECT_EQ(ob::onboarding_state.current, 1);
  for (int i = 0; i < 3; i++) frame();
  EXPECT_TRUE(drew("Finish"));
  EXPECT_TRUE(drew("2/2"));
  EXPECT_FALSE(drew("Skip Tutorial")) << "the last step cannot be skipped";
  click_text("Finish");
  EXPECT_FALSE(ob::tutorial_running());
}

TEST_F(Runner, ClicksReachOnlyTheBoxAndTheStripsRightHalf) {
  areas["timeline"] = {100, 200, 300, 100};
  ob::start_tutorial(std::vector<Entry>{ob::item_step("timeline", "Timeline", "Time"), ob::item_step("", "B", "")});
  // Inside the application's button, which spans 600 to 700 by 600 to 630. Without a tutorial this
  // press and release would count as its click.
  h.move({650, 610});
  frame();
  h.press();
  frame();
  h.release();
  frame();
  EXPECT_FALSE(app_clicked) << "the application gets no clicks while a tutorial runs";
  EXPECT_TRUE(seen_pressed.empty());
  EXPECT_GT(ob::onboarding_state.last_outside_click, 0) << "a press outside the box shakes it";
  // At y = 10 the pointer is above the bounds, which start at 30, and x = 1000 is past the middle
  // at 640.
  h.move({1000, 10});  // the strip above the bounds, right half: the window buttons
  h.press();
  frame();
  EXPECT_TRUE(seen_pressed.has(qui::Mouse_Button::Left));
  h.release();
  frame();
  h.move({100, 10});  // left half
  h.press();
  frame();
  EXPECT_TRUE(seen_pressed.empty());
  h.release();
  frame();
  EXPECT_EQ(rings(), 4);
  click_text("Start");
  EXPECT_EQ(ob::onboarding_state.current, 1) << "the box takes clicks";
}

TEST_F(Runner, AClickStepClicksTheCentreOnTheNextFrame) {
  areas["graph/nodes/Ground"] = {600, 600, 100, 30};
  ob::start_tutorial(std::vector<Entry>{ob::click_step("graph/nodes/Ground"), ob::item_step("", "After", "")});
  // Far from the area, so the position seen later can come from the step alone.
  h.move({5, 700});
  frame();
  EXPECT_EQ(ob::onboarding_state.current, 1);
  // The centre of the area: 600 + 100 / 2 = 650 and 600 + 30 / 2 = 615. The step stores the click
  // and moves on in the same frame.
  EXPECT_EQ(ob::onboarding_state.pending_click, (std::array<int32_t, 2>{650, 615}));
  frame();
  // The Item step is current by now and holds back the user's clicks, yet the tutorial's own click
  // must still reach the application.
  EXPECT_EQ(seen_pos, (qui::Vec2i{650, 615}));
  EXPECT_EQ(seen_pressed, qui::Mouse_Buttons{qui::Mouse_Button::Left});
  // {0, 0} stands for no click waiting. If it were not reset, the click would be repeated in the
  // next frame.
  EXPECT_EQ(ob::onboarding_state.pending_click, (std::array<int32_t, 2>{0, 0}));
  frame();
  EXPECT_TRUE(seen_pressed.empty()) << "one click only";
}

TEST_F(Runner, StepsThatActAloneTakeOneFrameEach) {
  // Static, because the callback is a plain function pointer and its lambda cannot capture. It is
  // set to 0 below since it outlives one run of the test.
  static int calls = 0;
  calls = 0;
  // The unknown command shows that a shortcut step moves on whether or not its command exists.
  ob::start_tutorial(std::vector<Entry>{ob::callback_step([](void*) { calls++; }), ob::shortcut_step("no-such-command"),
                                        ob::item_step("", "Box", "")});
  frame();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ob::onboarding_state.current, 1);
  frame();
  EXPECT_EQ(ob::onboarding_state.current, 2);
  frame();
  EXPECT_EQ(ob::onboarding_state.current, 2) << "an Item waits for Next";
  // The callback and the shortcut are not counted, so the third step is "1/1".
  EXPECT_TRUE(drew("1/1"));
}

TEST_F(Runner, AMissingAreaAbandonsTheTutorialAfterSixteenFailures) {
  test_support::Log_Recorder log;
  ob::start_tutorial(ob::export_image_steps());
  // Step 0 is the box without an area; Skip is not pressed, Next is.
  for (int i = 0; i < 3; i++) frame();
  click_text("Start");
  ASSERT_EQ(ob::onboarding_state.current, 1);
  // The callback finds no project graph and changes nothing; then the
  // Render node's area never appears.
  for (int i = 0; i < 16; i++) frame();
  EXPECT_TRUE(ob::tutorial_running());
  EXPECT_EQ(ob::onboarding_state.current, 2);
  // The first of the 16 frames runs the callback of step 1, and the other 15 each fail to find the
  // area of step 2.
  EXPECT_EQ(ob::onboarding_state.failures, 15);
  // The sixteenth failure reaches the limit, so the tutorial has ended within these two frames.
  frame();
  frame();
  EXPECT_FALSE(ob::tutorial_running());
  EXPECT_TRUE(log.has_info("Failure limit (16) for rect lookup 'graph/nodes/Render' reached; abandoning sequence at 2"));
}

TEST_F(Runner, SkipEndsTheTutorial) {
  areas["viewport"] = {10, 40, 500, 300};
  ob::start_tutorial(ob::basic_overview_steps());
  for (int i = 0; i < 3; i++) frame();
  EXPECT_TRUE(drew("1/21"));
  click_text("Start");
  for (int i = 0; i < 3; i++) frame();  // the box beside the viewport takes its size
  EXPECT_TRUE(drew("2/21"));
  // The button reads "Start" on the first step, "Finish" on the last and "Next" in between.
  EXPECT_TRUE(drew("Next"));
  EXPECT_EQ(rings(), 4);
  click_text("Skip Tutorial");
  EXPECT_FALSE(ob::tutorial_running());
  frame();
  EXPECT_FALSE(drew("Next")) << "nothing is shown once it ended";
}

}  // namespace
