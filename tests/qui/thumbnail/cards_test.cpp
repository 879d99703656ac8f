// The home screen's card grid over the UI harness, its atlas replaced by a
// recorder: frame choice of animated previews, the tag filter and badge, the
// row budget, ages, and what clicks do.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <chrono>
#include <deque>
#include <cmath>
#include <limits>
#include <thread>

#include "qio/context.h"
#include "qui/formatted_text.h"
#include "qui/home_screen/home_fixture.h"
#include "qui/thumbnail/cards.h"
#include "qui/thumbnail/thumbnail.h"
#include "support/wait.h"

namespace {

using namespace home_test;
using hs::Item;
using hs::Item_Type;
namespace qt = qui_thumbnail;
using Tag = hs::Home_Screen_Result_Tag;

TEST(Thumbnail_Frames, ShortPreviewsLoopAndLongOnesFadeIntoTheirLoop) {
  // One call of thumbnail_frames and its result. The phase is subtracted from the clock in
  // hundredths, and a fade_frame of -1 means that no second frame is drawn over the first.
  struct Case {
    double clock;
    uint16_t phase;
    double fps;
    int64_t frames, columns, rows;
    int64_t frame, fade_frame;
    double fade_alpha;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // From 40 frames on, the first 16 are a lead-in and the other 24 are the loop: k = floor((clock
  // - phase / 100) * fps) modulo 24 shows frame 16 + k. From k = 8 frame k - 8 is laid over it
  // with alpha (k - 8) / 16. Shorter previews use the step modulo the frame count, as 41 modulo 39
  // = 2.
  const Case cases[] = {
      {5.0, 0, 1, 1, 1, 1, 0, -1, 0},      // one frame: always frame 0
      {41.0, 0, 1, 39, 8, 5, 2, -1, 0},    // 39 frames loop plainly
      {30.0, 0, 1, 40, 8, 5, 22, -1, 0},   // k = 6: frame 22 alone
      {32.0, 0, 1, 40, 8, 5, 24, 0, 0},    // k = 8: the fade starts with frame 0 at alpha 0
      {47.0, 0, 1, 40, 8, 5, 39, 15, 15.0 / 16},  // the last step: frame 15 almost opaque
      {48.0, 0, 1, 40, 8, 5, 16, -1, 0},   // and round again
      {1.0, 65535, 30, 40, 8, 5, 16 + 1, -1, 0},  // (1 - 655.35) * 30 = -19630.5: floor -19631, 1 modulo 24
      {1.0, 0, nan, 40, 8, 5, 16, -1, 0},  // no rate: the loop's first frame
      {1.0, 0, inf, 12, 4, 3, 0, -1, 0},
      {3.0, 0, 1, 12, 0, -2, 0, -1, 0},    // no columns or rows: one cell
      {7.0, 0, 1, 100, 2, 2, 3, -1, 0},    // more frames than cells: the cells
  };
  for (const Case& c : cases) {
    const qt::Thumbnail_Frames f = qt::thumbnail_frames(c.clock, c.phase, c.fps, c.frames, c.columns, c.rows);
    EXPECT_EQ(f.frame, c.frame) << c.clock << " " << c.frames;
    EXPECT_EQ(f.fade_frame, c.fade_frame) << c.clock << " " << c.frames;
    EXPECT_DOUBLE_EQ(f.fade_alpha, c.fade_alpha) << c.clock << " " << c.frames;
  }
  // Every step of a 40-frame preview: frames 16..39 shown, 0..15 fading in
  // over the last 16 steps.
  for (int step = 0; step < 24; step++) {
    // At step 23 frame 15 almost covers frame 39, and the next step shows frame 16, which follows
    // 15. So the loop closes without a visible jump.
    const qt::Thumbnail_Frames f = qt::thumbnail_frames(step, 0, 1, 40, 8, 5);
    EXPECT_EQ(f.frame, 16 + step);
    EXPECT_EQ(f.fade_frame, step >= 8 ? step - 8 : -1);
  }
}

TEST(Thumbnail_Tags, AsciiCaseIsIgnoredAndNothingElse) {
  struct Case {
    std::vector<std::string> tags;
    std::string_view tag;
    bool match;
  };
  // The whole tag must be equal: a trailing space or a missing letter is a mismatch. Letters
  // outside ASCII are compared byte by byte, so "Ä" and "ä" differ.
  const Case cases[] = {
      {{"Fire"}, "fire", true},     {{"smoke", "FIRE"}, "fire", true}, {{"fire "}, "fire", false},
      {{"Ä"}, "ä", false},          {{"ä"}, "ä", true},                {{}, "fire", false},
      {{""}, "", true},             {{"24-GB"}, "24-gb", true},        {{"fir"}, "fire", false},
  };
  for (const Case& c : cases) EXPECT_EQ(qt::thumbnail_tag_match(c.tags, c.tag), c.match) << c.tag;
}

TEST(Thumbnail_Links, TheVideoIdIsTheLastRunOfIdCharacters) {
  // The id is read back from the end of the link to the first character that cannot be in an id,
  // here the '='. Letters, digits, '_' and '-' belong to it. A link that ends in another character
  // gives an empty id, and one without any such character is an id as a whole.
  EXPECT_EQ(qt::video_id_of_link("https://v.test/watch?v=ab_C-9"), "ab_C-9");
  EXPECT_EQ(qt::video_id_of_link("https://v.test/watch?v="), "");
  EXPECT_EQ(qt::video_id_of_link("xyz"), "xyz");
}

// One call of the atlas observer. The tests read frame choice, placing and alpha from these
// records, so they need no GPU.
struct Recorded_Draw {
  qui::Rect rect;
  int64_t frame;
  double alpha;
};

class Cards : public Home_Fixture {
 protected:
  void SetUp() override {
    Home_Fixture::SetUp();
    // Four columns need 4 * 340 + 3 * 40 = 1480 of the 1500 units, and a fifth would need 1860.
    // The 20 left over are shared out, which makes each card 345 wide.
    area = {0, 0, 1500, 3000};  // four 340-unit columns with 40 between
    // The lambda captures nothing, so that it converts to a plain function pointer; the fixture
    // reaches it through observer_data.
    home->atlas.observer = [](void* data, const qt::Atlas*, qui::Rect rect, const qt::Thumbnail*, int64_t frame,
                              double alpha) { static_cast<Cards*>(data)->draws.push_back({rect, frame, alpha}); };
    home->atlas.observer_data = this;
    h.add_icon("home_screen_24gb", qui::Icon_Scale::x100, {42, 42});
  }

  Item item(Item_Type type, std::string_view name, std::string_view path = {}) {
    Item i;
    i.type = type;
    i.name = keep(name);
    // The conditional yields a string_view. In the default case it points into a temporary string
    // that lives until the end of this statement, and keep copies it before then.
    i.path = keep(path.empty() ? "/p/" + std::string(name) : path);
    return i;
  }
  // Items hold views, so their text must stay in place while more is added. A deque does not move
  // its elements when it grows at the end; a vector would move them, and short strings carry their
  // characters with them.
  std::string_view keep(std::string_view s) { return strings.emplace_back(s); }
  // Puts the tags straight into the cache under the item's path, as if they had been read already.
  // An item without an entry counts as not read yet.
  void tag(const Item& i, std::vector<std::string> tags) { home->meta_cache.items[std::string(i.path)] = tags; }

  hs::Home_Screen_Result grid(const std::vector<Item>& items, int rows) {
    hs::Home_Screen_Result r;
    frame([&] { r = qt::item_grid(h.ctx, home, items, rows); });
    return r;
  }
  bool drew(std::string_view text) const { return h.text(text) != nullptr; }

  std::deque<std::string> strings;
  std::vector<Recorded_Draw> draws;
};

TEST_F(Cards, AnEmptyListDrawsNothing) {
  EXPECT_EQ(grid({}, -1).tag, Tag::None);
  EXPECT_TRUE(h.records.empty());
  EXPECT_TRUE(h.texts.empty());
}

TEST_F(Cards, ARowLimitCountsHiddenItems) {
  std::vector<Item> items;
  for (const char* n : {"alpha", "hidden", "gamma", "delta", "epsilon", "zeta"}) items.push_back(item(Item_Type::Project, n));
  for (const Item& i : items)
    if (i.name != "hidden") tag(i, {"fire"});
  home->tag_mask = 1u << 1;  // "hidden" has no fire tag
  // One row of four columns considers alpha, hidden, gamma and delta. The filter is applied after
  // that count, so a hidden item uses up a place and epsilon does not move up.
  grid(items, 1);
  EXPECT_EQ(home->meta_cache.pending.size(), 1u) << "only the untagged one is asked for";
  home->meta_cache.items.clear();
  home->tag_mask = 0;
  grid(items, 1);
  // "hidden" was already pending from the first call; alpha, gamma and delta join it now that
  // their tags are gone from the cache.
  EXPECT_EQ(home->meta_cache.pending.size(), 4u) << "only the first four items were considered";
  for (const Item& i : items)
    if (i.name != "hidden") tag(i, {"fire"});
  home->tag_mask = 1u << 1;
  grid(items, 1);
  EXPECT_TRUE(drew("alpha"));
  EXPECT_TRUE(drew("delta"));
  EXPECT_FALSE(drew("epsilon"));
  EXPECT_FALSE(drew("zeta"));
  EXPECT_FALSE(drew("hidden"));
  // A negative row count means no limit, so the last item appears too.
  grid(items, -1);
  EXPECT_TRUE(drew("zeta"));
}

TEST_F(Cards, SelectedTagsMustAllBePresent) {
  const Item fire = item(Item_Type::Preset, "Only Fire");
  const Item both = item(Item_Type::Preset, "Both");
  const Item untagged = item(Item_Type::Preset, "Not Read Yet");
  const Item tour = item(Item_Type::Guided_Tour, "Tour", "basic_overview");
  const Item video = item(Item_Type::Video, "Video", "https://v.test/watch?v=x");
  tag(fire, {"fire"});
  tag(both, {"Smoke", "FIRE"});
  // Each bit selects one tag, and an item must have them all. "Both" passes although its tags are
  // in another order and in other case; the tour and the video have no tags that could match.
  home->tag_mask = (1u << 1) | (1u << 2);  // Fire and Smoke
  grid({fire, both, untagged, tour, video}, -1);
  EXPECT_FALSE(drew("Only Fire"));
  EXPECT_TRUE(drew("Both"));
  EXPECT_FALSE(drew("Not Read Yet")) << "no tags read: no match";
  EXPECT_FALSE(drew("Tour"));
  EXPECT_FALSE(drew("Video"));
  home->tag_mask = 0;
  grid({fire, both, untagged, tour, video}, -1);
  for (const char* n : {"Only Fire", "Both", "Not Read Yet", "Tour", "Video"}) EXPECT_TRUE(drew(n)) << n;
}

TEST_F(Cards, ATwentyFourGigabyteProjectCarriesTheBadge) {
  const Item big = item(Item_Type::Preset, "Big");
  const Item small = item(Item_Type::Preset, "Small");
  tag(big, {"fire", "24-GB"});
  tag(small, {"24-gbx"});
  // Icons are told apart by size: the fixture registered the badge as 42 x 42, so a record from
  // the icon texture with that size is counted.
  const auto badges = [&] {
    int n = 0;
    for (const ui_harness::Record& r : h.records)
      if (r.texture == uint32_t(qui::Texture_Id::Icons) && r.rect.w == 42 && r.rect.h == 42) n++;
    return n;
  };
  grid({big}, -1);
  ASSERT_EQ(badges(), 1);
  // At the thumbnail's bottom-right corner: four columns share 1500 pixels
  // (345 each); the card is 234 high, its thumbnail the rest above a 5 gap
  // and a 20 name row.
  bool placed = false;
  // x is 345 - 42 = 303. The thumbnail is 234 - 5 - 20 = 209 high, so y is 209 - 42 = 167.
  for (const ui_harness::Record& r : h.records)
    if (r.texture == uint32_t(qui::Texture_Id::Icons) && r.rect == ui_harness::FRect{303, 167, 42, 42}) placed = true;
  EXPECT_TRUE(placed);
  grid({small}, -1);
  EXPECT_EQ(badges(), 0);
}

TEST_F(Cards, RecentProjectsShowTheirAge) {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  Item old = item(Item_Type::Project, "Old");
  // 90 seconds are cut down to 1 minute, not rounded to 2. Being half-way between two whole
  // minutes, both ages leave about 30 seconds for a slow run before the text would change.
  old.modification_time = now - 90'000'000'000;
  Item later = item(Item_Type::Project, "Later");
  later.modification_time = now + 90'500'000'000;
  Item preset = item(Item_Type::Preset, "Preset");
  grid({old, later}, -1);
  EXPECT_TRUE(drew("1 minute ago"));
  EXPECT_TRUE(drew("1 minute from now"));
  grid({preset}, -1);
  for (const ui_harness::Text_Record& t : h.texts) EXPECT_EQ(t.text.find(" ago"), std::string::npos) << t.text;
}

TEST_F(Cards, AnimatedPreviewsDrawThroughTheAtlas) {
  qt::Thumbnail t;
  t.width = 800;
  t.height = 500;
  t.columns = 8;
  t.rows = 5;
  t.frame_count = 40;
  t.fps = 1;
  t.flags.add(qt::Thumbnail_Flag::Loaded);
  // At clock 47 and one frame per second the loop is at 47 modulo 24 = 23, its last step. The
  // atlas gets two draws, the opaque frame 39 first and then frame 15 over it.
  frame([&] { qt::draw_thumbnail(h.ctx, home, &t, {10, 20, 200, 100}, 0, {}, qui::Crop_Mode::Crop); }, 47.0);
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].frame, 39);
  EXPECT_EQ(draws[0].alpha, 1.0);
  EXPECT_EQ(draws[1].frame, 15);
  EXPECT_DOUBLE_EQ(draws[1].alpha, 15.0 / 16);
  // A frame of 100 x 100 cropped to cover the 200 x 100 cell, centred.
  EXPECT_EQ(draws[0].rect, (qui::Rect{10, -30, 200, 200}));
  draws.clear();
  // The step is floor(1 - 655.35) = -655, which is 17 modulo 24 and gives frame 33. A plain C++
  // remainder would be -7 and give frame 9, outside the loop.
  frame([&] { qt::draw_thumbnail(h.ctx, home, &t, {10, 20, 200, 100}, 65535, {}, qui::Crop_Mode::Crop); }, 1.0);
  ASSERT_FALSE(draws.empty());
  EXPECT_GE(draws[0].frame, 16);
  EXPECT_LT(draws[0].frame, 40);
  EXPECT_TRUE(home->atlas.root.left == nullptr || !home->atlas.gpu) << "the null back end copies nothing";
  EXPECT_TRUE(h.with_texture(2).empty()) << "nothing textured is drawn without a GPU atlas";
}

// A project card shows its picture whole: an imported 4:3 thumbnail keeps
// its top and bottom in the wide card, centred between two bars.
TEST_F(Cards, AProjectCardFitsAPictureOfAnotherShape) {
  qt::Thumbnail t;
  t.width = 400;
  t.height = 300;
  t.flags.add(qt::Thumbnail_Flag::Loaded);
  qt::Context thumbnails;
  const Item p = item(Item_Type::Project, "Square-ish");
  t.path = p.path;
  // The cache entry is found by the item's path, so both paths must be equal. The cache points to
  // a local thumbnail that is already marked as loaded.
  thumbnails.cache[t.path] = &t;
  home->thumbnails = &thumbnails;
  grid({p}, -1);
  // The context is a local variable, so the pointer is cleared before anything can leave the test,
  // including the ASSERT below.
  home->thumbnails = nullptr;
  ASSERT_EQ(draws.size(), 1u);
  // The card's picture cell is 345 x 209 (four columns in 1500): the
  // picture 278 x 209 in its middle (cropped, it would cover 345 x 259).
  EXPECT_EQ(draws[0].rect, (qui::Rect{33, 0, 278, 209}));
}

TEST_F(Cards, ATourCardClickOpensTheTour) {
  const Item tour = item(Item_Type::Guided_Tour, "Basic Overview", "basic_overview");
  // A click takes several frames, since the grid sees the mouse only when it is drawn: one with
  // the mouse over the card, one with the button down and one after the release. Only the last one
  // returns the item. The point (100, 100) is inside the first card.
  grid({tour}, -1);
  h.move({100, 100});
  grid({tour}, -1);
  h.press();
  grid({tour}, -1);
  h.release();
  const hs::Home_Screen_Result r = grid({tour}, -1);
  ASSERT_EQ(r.tag, Tag::Open_Item);
  EXPECT_EQ(r.item.path, "basic_overview");
  EXPECT_EQ(r.item.type, Item_Type::Guided_Tour);
}

TEST_F(Cards, AProjectCardClickOpensTheProject) {
  const Item p = item(Item_Type::Template, "Big Fire", "/t/big_fire.flare");
  h.move({100, 100});
  grid({p}, -1);
  h.press();
  grid({p}, -1);
  h.release();
  const hs::Home_Screen_Result r = grid({p}, -1);
  ASSERT_EQ(r.tag, Tag::Open_Item);
  EXPECT_EQ(r.item.path, "/t/big_fire.flare");
}

// Video cards hand their links to an `xdg-open` on PATH that records its
// arguments.
class Video_Cards : public Cards {
 protected:
  void SetUp() override {
    Cards::SetUp();
    h.ctx->qio_ctx = &qio::g_ctx;
    bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path p = bin / "xdg-open";
    // The script appends its own path and then each argument on a line of its own. It creates
    // "done" last, so once that file exists the list is complete.
    std::ofstream(p) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do echo \"$a\" >> '" << (dir / "argv").string()
                     << "'; done\n: > '" << (dir / "done").string() << "'\n";
    fs::permissions(p, fs::perms::owner_all);
    // The directory goes in front of the old PATH, so this script is found before an installed
    // xdg-open. The change holds for the whole process until TearDown restores it.
    setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    // The fixture's own file context is put back before the base is torn down.
    h.ctx->qio_ctx = &files;
    Cards::TearDown();
  }
  hs::Home_Screen_Result click(const Item& v) {
    h.move({100, 100});
    grid({v}, -1);
    h.press();
    grid({v}, -1);
    h.release();
    return grid({v}, -1);
  }
  std::vector<std::string> argv() {
    // The link is opened by another process, which may still be running when click returns. If the
    // wait gives up, the list is read as it is and the caller's comparison fails.
    test_support::wait_until([&] { return fs::exists(dir / "done"); });
    std::vector<std::string> out;
    std::ifstream in(dir / "argv");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  fs::path bin;
  // Initialized when the fixture is constructed, before SetUp changes PATH. getenv may return
  // null, and a std::string must not be built from that.
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
};

TEST_F(Video_Cards, AClickOpensTheHttpsLinkAndReturnsNothing) {
  const Item v = item(Item_Type::Video, "Video", "https://v.test/watch?v=abc");
  EXPECT_EQ(click(v).tag, Tag::None);
  const std::vector<std::string> got = argv();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(fs::path(got[0]).filename(), "xdg-open");
  EXPECT_EQ(got[1], "https://v.test/watch?v=abc");
}

TEST_F(Video_Cards, OtherLinksOpenNothing) {
  // Only https links are handed on. "-x" stands for text that a command would read as an option
  // instead of a link.
  for (std::string_view link : {"http://v.test/watch?v=a", "file:///etc/passwd", "-x"})
    EXPECT_EQ(click(item(Item_Type::Video, "Video", link)).tag, Tag::None);
  // A valid one afterwards is the only one recorded.
  click(item(Item_Type::Video, "Video", "https://v.test/ok"));
  EXPECT_EQ(argv(), (std::vector<std::string>{(bin / "xdg-open").string(), "https://v.test/ok"}));
}

}  // namespace
