// The profiler window and its timing trees on the headless harness, over
// zone trees built by hand in the profiler's ring, and once over the real
// profiler recording frames.
#include "flamelux2/ui_profiler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "qui/layout.h"
#include "qui/qprofiler/profiler.h"
#include "qui/shortcuts.h"
#include "qui/window.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
namespace qp = quorvane_profiler;
using ui_harness::FRect;
using ui_harness::Harness;

constexpr int64_t MS = 1000000;

// Zone trees of hand-made nodes, kept at fixed addresses.
struct Trees {
  std::deque<Profile_Node> nodes;
  std::deque<qp::Thread_Root> roots;
  std::deque<qp::Profile_Thread> threads;

  qp::Thread_Root* thread(uint32_t thread_id, qp::Thread_Root* next = nullptr) {
    qp::Profile_Thread& t = threads.emplace_back();
    t.thread_id = thread_id;
    qp::Thread_Root& r = roots.emplace_back();
    r.thread = &t;
    r.next = next;
    r.root.thread_root = &r;
    return &r;
  }

  // A zone of `kind` spanning [begin, end) on its clock (CPU, or GPU for
  // GPU zones, whose CPU span is the same).
  Profile_Node* add(Profile_Node* parent, uint64_t id, int kind, std::string_view name, int64_t begin, int64_t end,
                    uint64_t zone = 0) {
    Profile_Node& n = nodes.emplace_back();
    n.kind = kind;
    n.id = id;
    n.zone_key = zone != 0 ? zone : id;
    std::memcpy(n.event.name_buf, name.data(), name.size());
    n.event.name = {n.event.name_buf, name.size()};
    n.begin = begin, n.end = end, n.duration = end - begin;
    if (kind == PROFILER_KIND_GPU) n.gpu_begin_time = begin, n.gpu_end_time = end, n.gpu_duration = end - begin;
    n.parent = parent;
    if (parent != nullptr) {
      n.thread_root = parent->thread_root;
      if (parent->first_child == nullptr)
        parent->first_child = &n;
      else
        parent->last_child->next_sibling = &n;
      parent->last_child = &n;
    }
    return &n;
  }
};

// The bars of a zone: what was drawn in its colour.
std::vector<FRect> bars_of(const Harness& h, uint64_t zone) {
  std::vector<FRect> out;
  for (const auto& r : h.with_color(profiler_zone_color(zone))) out.push_back(r.rect);
  return out;
}

class Profiler_Tree : public ::testing::Test {
 protected:
  Harness h{{.window_size = {1700, 1000}}};
  Trees t;

  void SetUp() override {
    profile_histories.clear();
    profiler_focused_id = 0;
    profiler_focused_kind = 0;
  }
  void TearDown() override {
    profile_histories.clear();
    profiler_focused_id = 0;
    profiler_focused_kind = 0;
    qp::global_state().flags.store(0);
  }

  // Runs f inside a plain window that fills the screen.
  void in_window(const std::function<void()>& f) {
    h.frame([&] {
      if (qui::begin_window(h.ctx, "Trees", {0, 0, 1700, 1000}, {})) {
        f();
        qui::end_window(h.ctx);
      }
    });
  }
};

TEST(Profiler_Colors, PaletteMixByZoneKey) {
  struct Case {
    uint64_t zone;
    qui::Color color;
  };
  const Case cases[] = {
      {0x100, {141, 110, 98, 102}},   // palette 1 mixed 1/256 toward palette 2
      {0, {120, 144, 156, 102}},      // palette 0 alone
      {16, {239, 83, 80, 102}},       // the last entry, its neighbour wraps to the first
      {0x8000, {38, 182, 186, 102}},  // half way between palette 9 and 10
  };
  for (const Case& c : cases) EXPECT_EQ(profiler_zone_color(c.zone), c.color) << c.zone;
}

TEST_F(Profiler_Tree, MeanAndDeviationOverTheKeptSamples) {
  struct Case {
    std::vector<int64_t> samples_ms;
    std::string text;
  };
  const Case cases[] = {
      {{2}, "2.000 \u00b1 0.000 ms"},
      {{1, 3}, "2.000 \u00b1 1.000 ms"},
      {{}, "0.000 \u00b1 0.000 ms"},
  };
  uint64_t id = 100;
  for (const Case& c : cases) {
    Profile_Node* n = t.add(nullptr, ++id, PROFILER_KIND_CPU, "Zone", 0, 0);
    Profile_Id_Map map;
    int64_t frame = 0;
    for (int64_t ms : c.samples_ms) {
      n->duration = ms * MS;
      add_nodes_to_map(map, n, ++frame);
    }
    EXPECT_EQ(profiler_mean_text(profile_history_mean(n->id, false)), c.text) << c.samples_ms.size();
  }
}

TEST_F(Profiler_Tree, OneSamplePerZoneAndFrameNumber) {
  Profile_Node* root = t.add(nullptr, 1, PROFILER_KIND_CPU, "Root", 0, 10 * MS);
  Profile_Node* child = t.add(root, 2, PROFILER_KIND_GPU, "Child", 0, 4 * MS);
  Profile_Id_Map map;
  add_nodes_to_map(map, root, 5);
  child->duration = child->gpu_duration = 8 * MS;
  add_nodes_to_map(map, root, 5);  // the same frame again adds nothing
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(2), child);
  EXPECT_EQ(profile_histories.at(2).count, 1u);
  EXPECT_EQ(profile_history_mean(2, true).mean, 4 * MS);
  for (int64_t f = 6; f < 6 + 200; f++) add_nodes_to_map(map, root, f);
  EXPECT_EQ(profile_histories.at(2).count, PROFILE_HISTORY_LENGTH);  // at most 128 kept
  EXPECT_EQ(profile_history_mean(2, true).mean, 8 * MS);             // the 4 ms sample fell out
}

TEST_F(Profiler_Tree, CpuBarsAreClampedToTheirParent) {
  Profile_Node* root = t.add(nullptr, 1, PROFILER_KIND_CPU, "Root", 1000, 2000);
  t.add(root, 2, PROFILER_KIND_CPU, "Early", 500, 800);       // starts before its parent
  t.add(root, 3, PROFILER_KIND_CPU, "Long", 1500, 9000);      // longer than its parent
  t.add(root, 4, PROFILER_KIND_CPU, "Tiny", 1250, 1251);      // below one pixel
  Profile_Node* mid = t.add(root, 5, PROFILER_KIND_CPU, "Mid", 1250, 1750);
  t.add(mid, 6, PROFILER_KIND_CPU, "Deep", 1500, 1750);
  Profiler_Tree_Result result;
  in_window([&] { result = profiler_cpu_tree(h.ctx, root, {100, 50, 400, 20}, 1000, 2000, 0); });
  const float d = float(h.ctx->style.size(qui::Size_Id::Divider));
  const float row1 = 50 + 20 + d, row2 = row1 + 20 + d;
  ASSERT_FALSE(bars_of(h, 1).empty());
  EXPECT_EQ(bars_of(h, 1)[0], (FRect{100, 50, 400, 20}));
  ASSERT_FALSE(bars_of(h, 2).empty());
  EXPECT_EQ(bars_of(h, 2)[0], (FRect{100, row1, 120, 20}));  // x at the parent's left edge
  ASSERT_FALSE(bars_of(h, 3).empty());
  EXPECT_EQ(bars_of(h, 3)[0], (FRect{300, row1, 400, 20}));  // width cut to the parent's
  for (const FRect& r : bars_of(h, 4)) EXPECT_EQ(r.w, 0) << "a sub-pixel zone has no width";
  ASSERT_FALSE(bars_of(h, 6).empty());
  EXPECT_EQ(bars_of(h, 6)[0], (FRect{300, row2, 100, 20}));
  EXPECT_EQ(result.max_top, int32_t(row2));
}

TEST_F(Profiler_Tree, GpuZonesHangBelowTheirNearestGpuAncestor) {
  Profile_Node* root = t.add(nullptr, 0, PROFILER_KIND_CPU, "Root", 0, 1000);
  Profile_Node* cpu_a = t.add(root, 1, PROFILER_KIND_CPU, "A", 0, 1000);
  Profile_Node* top = t.add(cpu_a, 2, PROFILER_KIND_GPU, "Top", 100, 500);  // only CPU ancestors
  Profile_Node* cpu_b = t.add(top, 3, PROFILER_KIND_CPU, "B", 0, 1000);
  t.add(cpu_b, 4, PROFILER_KIND_GPU, "Inner", 300, 500);  // second half of Top's GPU span
  in_window([&] { profiler_gpu_tree(h.ctx, root, {0, 100, 800, 20}, 0, 1000, -1); });
  const float d = float(h.ctx->style.size(qui::Size_Id::Divider));
  EXPECT_TRUE(bars_of(h, 1).empty()) << "CPU zones are not drawn in the GPU tree";
  EXPECT_TRUE(bars_of(h, 3).empty());
  ASSERT_FALSE(bars_of(h, 2).empty());
  EXPECT_EQ(bars_of(h, 2)[0], (FRect{80, 100 + 20 + d, 320, 20}));  // the first drawn row
  ASSERT_FALSE(bars_of(h, 4).empty());
  EXPECT_EQ(bars_of(h, 4)[0], (FRect{80 + 160, 100 + 2 * (20 + d), 160, 20}));
}

TEST_F(Profiler_Tree, SectionHeadersAndAThreadWithoutGpuZones) {
  qp::Thread_Root* thread = t.thread(7);
  Profile_Node* root = &thread->root;
  root->begin = 0, root->end = 3 * MS;
  t.add(root, 10, PROFILER_KIND_CPU, "Work", 1 * MS, 2 * MS);
  uint64_t cpu = 1, gpu = 1;
  in_window([&] {
    cpu = ui_profiler_timing_tree(h.ctx, root, 7, PROFILER_KIND_CPU, -1);
    gpu = ui_profiler_timing_tree(h.ctx, root, 7, PROFILER_KIND_GPU, -1);
  });
  EXPECT_EQ(cpu, 0u);
  EXPECT_EQ(gpu, 0u);
  EXPECT_NE(h.text("CPU"), nullptr);
  ASSERT_NE(h.text("GPU"), nullptr);
  // Root counts: the range is the CPU blocks', root included.
  EXPECT_NE(h.text("3.000 ms    ID: 7"), nullptr);
  EXPECT_NE(h.text("Work"), nullptr);
  // Not paused: the GPU header carries no time; it is open but has no bars.
  int headers = 0;
  for (const auto& tx : h.texts) headers += tx.text.find("ID: 7") != std::string::npos;
  EXPECT_EQ(headers, 1);
  qp::global_state().flags.store(1u << uint32_t(qp::Profiler_Flag::Paused));
  in_window([&] {
    ui_profiler_timing_tree(h.ctx, root, 7, PROFILER_KIND_CPU, -1);
    ui_profiler_timing_tree(h.ctx, root, 7, PROFILER_KIND_GPU, -1);
  });
  EXPECT_NE(h.text("0.000 ms    ID: 7"), nullptr) << "paused: the GPU header shows its empty range";
}

// ---------------------------------------------------------------- window

class Profiler_Window : public Profiler_Tree {
 protected:
  qp::Global_State& g = qp::global_state();
  qp::Thread_Root* thread = nullptr;
  bool opened = false;
  Profile_Node *a = nullptr, *gpu = nullptr, *gpu_inner = nullptr, *b = nullptr, *c = nullptr;

  void SetUp() override {
    Profiler_Tree::SetUp();
    thread = t.thread(3);
    a = t.add(&thread->root, 11, PROFILER_KIND_CPU, "Zone A", 0, 6 * MS);
    gpu = t.add(a, 12, PROFILER_KIND_GPU, "Zone G", 1 * MS, 5 * MS);
    gpu_inner = t.add(gpu, 13, PROFILER_KIND_GPU, "Zone GI", 2 * MS, 3 * MS);
    b = t.add(a, 14, PROFILER_KIND_CPU, "Zone B", 3 * MS, 6 * MS);
    c = t.add(&thread->root, 15, PROFILER_KIND_CPU, "Zone C", 7 * MS, 9 * MS);
    g.view_frame = 0, g.first_frame = 0, g.viewing_frame_offset = 0;
  }
  void TearDown() override {
    for (auto& f : g.frames) f = qp::Profile_Frame{};
    g.view_frame = g.first_frame = 0;
    g.viewing_frame_offset = 0;
    Profiler_Tree::TearDown();
  }

  void put_frame(uint32_t slot, int64_t number) {
    g.frames[slot].index = number;
    g.frames[slot].start = 0;
    g.frames[slot].end = 10 * MS;
    g.frames[slot].duration = 10 * MS;
    g.frames[slot].roots = thread;
  }

  void draw() {
    h.frame([&] {
      if (!opened) qui::get_window(h.ctx, "Profiler", {})->open = true;
      opened = true;
      ui_profiler(h.ctx);
    });
  }

  // The pointer comes to rest first, so that the widget under it is hovered.
  void click_at(qui::Vec2i at) {
    h.move(at);
    draw();
    draw();
    h.click();
    draw();
  }
  void click_on(const FRect& r) { click_at({int32_t(r.x + r.w / 2), int32_t(r.y + r.h / 2)}); }
  void click_text(std::string_view text) {
    const auto* tx = h.text(text);
    ASSERT_NE(tx, nullptr) << text;
    click_at({int32_t(tx->pen.x) + 2, int32_t(tx->pen.y) - 3});
  }
  bool shows(std::string_view text) const { return h.text(text) != nullptr; }
};

TEST_F(Profiler_Window, NewestFrameFirstThenTheOffsetClampsAndStopsAtTheOldest) {
  put_frame(5, 42);
  put_frame(3, 40);
  g.view_frame = 5, g.first_frame = 3;
  draw();
  EXPECT_TRUE(shows("42"));
  EXPECT_TRUE(shows("Elapsed (CPU)"));
  EXPECT_TRUE(shows("10.000 ms"));
  EXPECT_EQ(g.viewing_frame_offset, 4u) << "the field keeps the offset within 4..62";
  draw();
  EXPECT_TRUE(shows("40")) << "an offset past the oldest kept frame shows the oldest";
  g.viewing_frame_offset = 62;
  draw();
  EXPECT_TRUE(shows("40"));
  EXPECT_EQ(g.viewing_frame_offset, 62u);
  g.viewing_frame_offset = 100;
  draw();
  EXPECT_EQ(g.viewing_frame_offset, 62u);
}

TEST_F(Profiler_Window, HoveredBarShowsTimesAndMeans) {
  a->duration = 1 * MS;
  put_frame(1, 1);
  g.view_frame = g.first_frame = 1;
  draw();
  a->duration = 3 * MS;
  put_frame(2, 2);
  g.view_frame = g.first_frame = 2;
  draw();
  ASSERT_FALSE(bars_of(h, 11).empty());
  const FRect bar = bars_of(h, 11)[0];
  h.move({int32_t(bar.x + 5), int32_t(bar.y + bar.h / 2)});
  for (int i = 0; i < 120 && !shows("Mean CPU"); i++) draw();
  ASSERT_TRUE(shows("Mean CPU"));
  EXPECT_TRUE(shows("Event"));
  EXPECT_TRUE(shows("3.000 ms"));
  EXPECT_TRUE(shows("2.000 \u00b1 1.000 ms")) << "two samples, however long the frame stays shown";
  EXPECT_FALSE(shows("Mean GPU")) << "a CPU zone has no GPU rows";
  EXPECT_TRUE(shows("Procedure"));
}

TEST_F(Profiler_Window, AnEmptySlotShowsNothing) {
  g.view_frame = 9;  // never filled
  draw();
  EXPECT_FALSE(shows("Frame"));
  EXPECT_FALSE(shows("Pause"));
}

TEST_F(Profiler_Window, ClickFocusesAndUpParentClimbs) {
  put_frame(0, 7);
  draw();
  ASSERT_FALSE(bars_of(h, 11).empty());
  EXPECT_FALSE(shows("Reset"));
  click_on(bars_of(h, 11)[0]);
  draw();
  EXPECT_EQ(profiler_focused_id, 11u);
  EXPECT_EQ(profiler_focused_kind, PROFILER_KIND_CPU);
  draw();
  EXPECT_TRUE(shows("Reset"));
  EXPECT_FALSE(shows("GPU")) << "a CPU focus hides the GPU tree";
  EXPECT_TRUE(bars_of(h, 15).empty()) << "only the focused zone's tree is drawn";

  struct Case {
    uint64_t focus;
    int kind;
    uint64_t after;
  };
  const Case cases[] = {
      {14, PROFILER_KIND_CPU, 11},  // CPU: the parent
      {11, PROFILER_KIND_CPU, 0},   // the parent is the thread's root
      {13, PROFILER_KIND_GPU, 12},  // GPU: the nearest GPU ancestor
      {12, PROFILER_KIND_GPU, 0},   // only CPU ancestors: the thread's root
      {0, PROFILER_KIND_CPU, 0},    // nothing focused
      {999, PROFILER_KIND_CPU, 0},  // not in the frame
  };
  for (const Case& cs : cases) {
    profiler_focused_id = cs.focus, profiler_focused_kind = cs.kind;
    h.frame([&] {
      qui::perform_shortcut(h.ctx, "ui-profiler-up-parent");
      ui_profiler(h.ctx);
    });
    EXPECT_EQ(profiler_focused_id, cs.after) << cs.focus;
  }
}

TEST_F(Profiler_Window, GpuFocusHidesTheCpuTreeAndUpParentButtonLeavesIt) {
  put_frame(0, 7);
  g.flags.store(1u << uint32_t(qp::Profiler_Flag::Paused));
  draw();
  ASSERT_FALSE(bars_of(h, 13).empty());
  // Zone GI's colour is also under the pointer in no other tree: click it.
  click_on(bars_of(h, 13).back());  // the GPU tree's bar, drawn after the CPU tree's
  draw();
  EXPECT_EQ(profiler_focused_id, 13u);
  EXPECT_EQ(profiler_focused_kind, PROFILER_KIND_GPU);
  draw();
  EXPECT_FALSE(shows("CPU"));
  EXPECT_TRUE(bars_of(h, 11).empty());
  ASSERT_FALSE(bars_of(h, 13).empty());
  // The square button left of the focused bar performs Up Parent.
  const FRect bar = bars_of(h, 13)[0];
  click_at({int32_t(bar.x - bar.h / 2 - 4), int32_t(bar.y + bar.h / 2)});
  draw();
  EXPECT_EQ(profiler_focused_id, 12u);
}

TEST_F(Profiler_Window, MissingFocusLeavesTheTreesEmptyUntilReset) {
  put_frame(0, 7);
  profiler_focused_id = 999, profiler_focused_kind = PROFILER_KIND_CPU;
  draw();
  draw();
  EXPECT_TRUE(shows("Frame"));
  EXPECT_FALSE(shows("CPU"));
  EXPECT_FALSE(shows("GPU"));
  EXPECT_EQ(profiler_focused_id, 999u) << "the focus is kept";
  click_text("Reset");
  draw();
  draw();
  EXPECT_EQ(profiler_focused_id, 0u);
  EXPECT_TRUE(shows("CPU"));
  EXPECT_FALSE(bars_of(h, 15).empty());
}

TEST_F(Profiler_Window, EachViewedFrameAddsOneSampleAndReviewingAddsNone) {
  for (int64_t n = 1; n <= 130; n++) {
    const uint32_t slot = uint32_t(n % qp::MAX_FRAMES);
    put_frame(slot, n);
    g.view_frame = g.first_frame = slot;  // no older frame to step back to
    draw();
  }
  const Profile_History& hist = profile_histories.at(11);
  EXPECT_EQ(hist.count, PROFILE_HISTORY_LENGTH);
  EXPECT_EQ(hist.last_frame, 130);
  EXPECT_EQ(hist.index, 130u % PROFILE_HISTORY_LENGTH);
  a->duration = 100 * MS;
  for (int i = 0; i < 5; i++) draw();  // the same frame again
  EXPECT_EQ(hist.index, 130u % PROFILE_HISTORY_LENGTH);
  EXPECT_EQ(profile_history_mean(11, false).mean, 6 * MS) << "re-viewing a frame leaves the means";
  EXPECT_TRUE(profile_histories.contains(0)) << "the thread root is a zone too";
}

// The real profiler: Pause freezes the shown frame, Resume lets it move.
TEST_F(Profiler_Window, PauseAndResumeOverTheRecordingProfiler) {
  for (auto& f : g.frames) f = qp::Profile_Frame{};
  qp::init_global_state({qp::Profiler_Flag::Event_Recording});
  auto run = [&] {
    qp::begin_block("Recorded Zone");
    qp::end_block("Recorded Zone");
    draw();
    qp::end_frame();
  };
  auto frame_number = [&] { return g.frames[g.view_frame].index; };
  // The offset field moves the view 4 frames back after the first one.
  for (int i = 0; i < 12; i++) run();
  // The recorded zone (too short for a visible bar) joined the histories.
  EXPECT_GE(profile_histories.size(), 2u);
  EXPECT_TRUE(shows("CPU"));
  ASSERT_TRUE(shows("Pause"));
  click_text("Pause");
  run();
  EXPECT_TRUE(qp::flags().has(qp::Profiler_Flag::Paused));
  run();
  EXPECT_TRUE(shows("Resume"));
  const int64_t frozen = frame_number();
  for (int i = 0; i < 10; i++) run();
  EXPECT_EQ(frame_number(), frozen);
  click_text("Resume");
  run();
  EXPECT_FALSE(qp::flags().has(qp::Profiler_Flag::Paused));
  for (int i = 0; i < 3; i++) run();
  EXPECT_GT(frame_number(), frozen);
  qp::fini_global_state();
}

}  // namespace

namespace {

// A zone the recording profiler measured around whole UI frames: clicked
// while paused, it becomes the focus.
TEST_F(Profiler_Window, ClickOnARecordedZoneFocusesIt) {
  for (auto& f : g.frames) f = qp::Profile_Frame{};
  qp::init_global_state({qp::Profiler_Flag::Event_Recording});
  auto run = [&] {
    qp::begin_block("Long Zone");
    draw();
    qp::end_block("Long Zone");
    qp::end_frame();
  };
  for (int i = 0; i < 12; i++) run();
  click_text("Pause");
  for (int i = 0; i < 3; i++) run();
  const auto* t = h.text("Long Zone");
  ASSERT_NE(t, nullptr);
  h.move({int32_t(t->pen.x) + 20, int32_t(t->pen.y) - 4});
  run();
  run();
  h.click();
  run();
  run();
  EXPECT_NE(profiler_focused_id, 0u);
  EXPECT_TRUE(profile_histories.contains(profiler_focused_id));
  EXPECT_EQ(profiler_focused_kind, PROFILER_KIND_CPU);
  qp::fini_global_state();
}

}  // namespace
