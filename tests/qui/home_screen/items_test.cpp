// The home-screen context, its project items, their order, and the tag cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "qui/home_screen/home_fixture.h"
#include "qui/home_screen/meta_cache/meta_cache.h"
#include "serialize/tags.h"

namespace {

using namespace home_test;
using hs::Item;
using hs::Item_Type;

// Makes an item with only its name set, which is enough for the name order. The other fields keep
// their defaults.
Item named(std::string_view name) {
  Item i;
  i.name = name;
  return i;
}

// The pairs fix which part of a name counts as its number. "9 lives" precedes "10 lives" because 9
// < 10, though as text '1' comes before '9'. "1e3" precedes "2" because no exponent is read, and
// "0x10" counts as 0. A leading sign or blank starts no number, so "+3" sorts before "0". "nan" is
// plain text, not a value.
TEST(Home_Item_Names, NumbersByValueOtherNamesWithoutCase) {
  struct Case {
    std::string_view a, b;
  };
  // Each pair in order: a sorts strictly before b.
  const Case cases[] = {
      {"9 lives", "10 lives"}, {"ice", "Inferno"},    {"Nano", "nano fire"}, {"2.5 fire", "2.75 fire"},
      {"1e3", "2"},            {"0x10", "5"},         {"+3", "0"},           {" 5", "1"},
      {"nan", "nano"},         {"10 a", "10 b"},      {"Abc", "abd"},        {"9", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(hs::item_less_by_name(named(c.a), named(c.b))) << c.a << " < " << c.b;
    // The reverse must fail too, or a comparison that answers true both ways would pass.
    EXPECT_FALSE(hs::item_less_by_name(named(c.b), named(c.a))) << c.b << " < " << c.a;
  }
  // Names that differ only in case tie: neither sorts before the other.
  EXPECT_FALSE(hs::item_less_by_name(named("Fire"), named("fire")));
  EXPECT_FALSE(hs::item_less_by_name(named("fire"), named("Fire")));
}

// Names built to meet every rule: numbers with and without fractions, signs,
// blanks, letters that read as infinity or not-a-number, case variants.
std::vector<std::string> random_names(size_t n, uint32_t seed) {
  // The standard fixes the output of this engine for a given seed, so a failure repeats with the
  // same names on each run.
  std::mt19937 rng(seed);
  const std::string_view pieces[] = {"1", "10", "9", "0", ".", "5", "e3", "x", "nan", "inf", "Inferno", "NaN",
                                     " ", "+", "-", "a", "A", "b", "Z", "z", "_", "é", "fire", ".5"};
  std::vector<std::string> out;
  for (size_t i = 0; i < n; i++) {
    std::string s;
    // Zero to three pieces are joined, so empty names and duplicates turn up as well. "1" followed
    // by "e3" gives "1e3", which must not be read as 1000.
    const int parts = int(rng() % 4);
    for (int k = 0; k < parts; k++) s += pieces[rng() % std::size(pieces)];
    out.push_back(s);
  }
  return out;
}

TEST(Home_Item_Names, TheOrderIsAStrictWeakOrder) {
  // The loops below grow with the cube of this count: 120 names make at most 1,728,000 triples.
  const std::vector<std::string> names = random_names(120, 7);
  std::vector<Item> items;
  for (const std::string& s : names) items.push_back(named(s));
  const auto less = hs::item_less_by_name;
  const auto equiv = [&](const Item& a, const Item& b) { return !less(a, b) && !less(b, a); };
  for (const Item& a : items) {
    // Nothing sorts before itself. std::sort relies on this and on the rules checked below, and
    // its behaviour is undefined without them.
    ASSERT_FALSE(less(a, a)) << a.name;
    for (const Item& b : items) {
      if (!less(a, b)) continue;
      ASSERT_FALSE(less(b, a)) << a.name << " | " << b.name;
      for (const Item& c : items) {
        if (less(b, c)) {
          ASSERT_TRUE(less(a, c)) << a.name << " | " << b.name << " | " << c.name;
        }
        // Here a sorts before b. If c ties with both, then a and b should tie as well, which
        // contradicts that.
        if (equiv(a, c) && equiv(c, b)) FAIL() << "equivalence is not transitive: " << a.name << " | " << b.name;
      }
    }
  }
}

TEST(Home_Item_Names, SortingManyNamesGivesAnOrderedList) {
  const std::vector<std::string> names = random_names(10000, 11);
  std::vector<Item> items;
  for (const std::string& s : names) items.push_back(named(s));
  const std::vector<Item> up = hs::sorted_items(items, hs::Item_Sort_Field::Name, false);
  ASSERT_EQ(up.size(), items.size());
  // Passes when no item sorts before its left neighbour, so ties may stand in either order.
  EXPECT_TRUE(std::is_sorted(up.begin(), up.end(), hs::item_less_by_name));
  const std::vector<Item> down = hs::sorted_items(items, hs::Item_Sort_Field::Name, true);
  // Descending must mirror ascending exactly. Names are compared byte for byte, so "Fire" and
  // "fire", which tie in the name order, have to swap places too.
  EXPECT_TRUE(std::equal(down.begin(), down.end(), up.rbegin(), [](const Item& a, const Item& b) { return a.name == b.name; }));
}

TEST(Home_Item_Order, DatesSortByTheirTimes) {
  std::vector<Item> items(3);
  // The two fields rank the items differently, so sorting by the wrong one shows. Descending, the
  // modified times give items 2, 0, 1 and the creation times 0, 2, 1.
  const int64_t modified[] = {20, 10, 30}, created[] = {3, 1, 2};
  for (size_t i = 0; i < 3; i++) items[i].modification_time = modified[i], items[i].creation_time = created[i];
  // Sorts by the field and returns that same field's values in the resulting order.
  const auto by = [&](hs::Item_Sort_Field f, bool descending) {
    std::vector<int64_t> out;
    for (const Item& i : hs::sorted_items(items, f, descending))
      out.push_back(f == hs::Item_Sort_Field::Creation_Date ? i.creation_time : i.modification_time);
    return out;
  };
  EXPECT_EQ(by(hs::Item_Sort_Field::Modified_Date, true), (std::vector<int64_t>{30, 20, 10}));
  EXPECT_EQ(by(hs::Item_Sort_Field::Modified_Date, false), (std::vector<int64_t>{10, 20, 30}));
  EXPECT_EQ(by(hs::Item_Sort_Field::Creation_Date, true), (std::vector<int64_t>{3, 2, 1}));
}

using Home_Items = Home_Fixture;

TEST_F(Home_Items, ANewContextStartsOnNoSectionSortedByDate) {
  EXPECT_EQ(home->section, hs::Home_Section::None);
  EXPECT_EQ(home->learn_section, hs::Learn_Section::Guided_Tours);
  EXPECT_EQ(home->sort_field, hs::Item_Sort_Field::Modified_Date);
  EXPECT_TRUE(home->descending);
  // An assertion that stops the test, since tags[7] is read below.
  ASSERT_EQ(home->tags.size(), 8u);
  EXPECT_EQ(home->tags[0].tag, "fire-and-smoke");
  EXPECT_EQ(home->tags[7].label, "24 GB");
  EXPECT_FALSE(home->version.empty());
  EXPECT_EQ(hs::init_context(h.ctx), home) << "a second frame finds the same context";
}

TEST_F(Home_Items, DirectoryFilesBecomeItemsNamedFromTheirFileNames) {
  // The name loses its last extension, underscores become blanks and words get a capital.
  // "a.b.flare" loses only ".flare", and a file without an extension is listed too.
  write("templates/big_fire.flare", "x");
  write("templates/a.b.flare", "x");
  write("templates/plain", "x");
  write("templates/sub/inner.flare", "x");
  hs::add_project_items_from_directory(home, Item_Type::Template, "sys://" + (dir / "templates").string());
  std::vector<std::string> names;
  for (const Item& i : home->items) {
    EXPECT_EQ(i.type, Item_Type::Template);
    EXPECT_EQ(i.modification_time, 0) << "only recent projects carry times";
    EXPECT_TRUE(i.path.starts_with("sys://")) << i.path;
    names.emplace_back(i.name);
  }
  // The check does not depend on the order in which the folder is listed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.b", "Big Fire", "Plain"})) << "the subfolder is skipped";

  const size_t before = home->items.size();
  // A missing folder adds nothing and leaves the items already there.
  hs::add_project_items_from_directory(home, Item_Type::Preset, "sys://" + (dir / "missing").string());
  EXPECT_EQ(home->items.size(), before);
}

// A home screen whose UI has no file system lists no folder and reads no
// tags; it neither crashes nor invents items.
TEST(Home_Items_Without_Files, FoldersListNothingAndFilesHaveNoTags) {
  ui_harness::Harness h;
  // Cleared before init_context, which takes the file system from the UI context.
  h.ctx->qio_ctx = nullptr;
  hs::Context* home = hs::init_context(h.ctx);
  ASSERT_NE(home, nullptr);
  ASSERT_EQ(home->qio_ctx, nullptr);
  home->thumbnails = nullptr;
  const std::string folder = test_support::temp_dir().string();
  // The temporary stream closes at the end of the statement, so the file is on disk. The empty
  // list below therefore comes from the missing file system, not from an empty folder.
  std::ofstream(folder + "/a.flare") << tagged_project("fire");
  hs::add_project_items_from_directory(home, Item_Type::Template, folder);
  hs::add_project_items_from_directory(home, Item_Type::Preset, "sys://" + folder);
  EXPECT_TRUE(home->items.empty());

  hs::add_project_item(home, Item_Type::Project, folder + "/a.flare");
  ASSERT_EQ(home->items.size(), 1u) << "a named file is still an item";
  meta_cache::Meta_Cache& cache = home->meta_cache;
  // The first lookup misses, but it also asks for the file, and the next update answers it.
  EXPECT_FALSE(meta_cache::get_item(&cache, home->items[0].path).found);
  meta_cache::update(&cache);
  const meta_cache::Get_Result r = meta_cache::get_item(&cache, home->items[0].path);
  // A file that cannot be read is still recorded as found, with an empty tag list.
  ASSERT_TRUE(r.found);
  EXPECT_TRUE(r.tags->empty());
  std::filesystem::remove_all(folder);
}

TEST_F(Home_Items, RecentProjectsCarryTheirFileTimes) {
  const std::string path = write("recent.flare", "x");
  const std::string host = (dir / "recent.flare").string();
  // The trailing Z makes the time UTC, whatever the local zone. It is 1577934245 seconds after the
  // epoch, and with the fraction 1577934245123456789 nanoseconds, the value expected below.
  ASSERT_EQ(std::system(("touch -d '2020-01-02 03:04:05.123456789Z' '" + host + "'").c_str()), 0);
  hs::add_project_item(home, Item_Type::Project, path);
  hs::add_project_item(home, Item_Type::Project, host);
  hs::add_project_item(home, Item_Type::Project, "sys://" + (dir / "deleted.flare").string());
  ASSERT_EQ(home->items.size(), 3u);
  EXPECT_EQ(home->items[0].modification_time, 1577934245123456789);
  // touch cannot set the creation time, so only its presence is checked.
  EXPECT_GT(home->items[0].creation_time, 0);
  EXPECT_EQ(home->items[1].modification_time, 1577934245123456789) << "a plain host path";
  // A project whose file is gone stays in the list, with zero for both times.
  EXPECT_EQ(home->items[2].name, "Deleted");
  EXPECT_EQ(home->items[2].modification_time, 0);
  EXPECT_EQ(home->items[2].creation_time, 0);
}

TEST_F(Home_Items, ItemsThatDoNotFitTheArenaAreLeftOut) {
  // A small arena makes the limit easy to reach. The first item takes 1510 bytes of path and 1501
  // of name, leaving at most 1085, too little for another.
  hs::items_arena_reset(home, 4096);
  const std::string long_name(1500, 'p');
  for (int i = 0; i < 4; i++) hs::add_project_item(home, Item_Type::Preset, "/presets/" + long_name + std::to_string(i));
  // Each item takes its path and its name, about 3 KB: one fits.
  ASSERT_EQ(home->items.size(), 1u);
  // A refused item must not leave a half-filled entry behind.
  for (const Item& i : home->items) {
    EXPECT_FALSE(i.path.empty());
    EXPECT_FALSE(i.name.empty());
  }
  hs::add_guided_tour_item(home, "t", "Short", "fits");
  EXPECT_EQ(home->items.size(), 2u) << "a smaller item still fits after a refusal";
  hs::add_guided_tour_item(home, "t", std::string(2000, 'x'), "");
  EXPECT_EQ(home->items.size(), 2u);
  hs::clear_items(home);
  EXPECT_TRUE(home->items.empty());
  // This needs about 3000 bytes, more than was left before, so it fits only if clearing gave the
  // space back.
  hs::add_project_item(home, Item_Type::Preset, "/presets/" + long_name);
  EXPECT_EQ(home->items.size(), 1u) << "clearing frees the arena";
}

TEST_F(Home_Items, ClearingDropsTheFilterAndTheSearch) {
  hs::add_guided_tour_items(home);
  ASSERT_EQ(home->items.size(), 2u);
  EXPECT_EQ(home->items[0].path, "basic_overview");
  EXPECT_EQ(home->items[1].name, "Image Export");
  home->tag_mask = 5;
  home->search = "fire";
  hs::clear_items(home);
  EXPECT_TRUE(home->items.empty());
  EXPECT_EQ(home->tag_mask, 0u);
  EXPECT_EQ(home->search, "");
}

TEST_F(Home_Items, TheTagCacheReadsOneFilePerUpdate) {
  const std::string a = write("a.flare", tagged_project("fire  smoke"));
  const std::string b = write("b.flare", tagged_project("magic"));
  meta_cache::Meta_Cache& cache = home->meta_cache;
  EXPECT_FALSE(meta_cache::get_item(&cache, a).found);
  EXPECT_FALSE(meta_cache::get_item(&cache, b).found);
  meta_cache::update(&cache);
  // Either file may be read first, so only the number found is fixed.
  const int found_after_one = int(meta_cache::get_item(&cache, a).found) + int(meta_cache::get_item(&cache, b).found);
  EXPECT_EQ(found_after_one, 1);
  meta_cache::update(&cache);
  const meta_cache::Get_Result ra = meta_cache::get_item(&cache, a);
  ASSERT_TRUE(ra.found);
  // Tags split at each single blank, so two blanks in a row leave an empty tag between them.
  EXPECT_EQ(*ra.tags, (std::vector<std::string>{"fire", "", "smoke"}));
  EXPECT_EQ(*meta_cache::get_item(&cache, b).tags, (std::vector<std::string>{"magic"}));
  meta_cache::clear_cache(&cache);
  EXPECT_FALSE(meta_cache::get_item(&cache, a).found) << "cleared: read again";
}

// In "huge", 128 + 0xFFFFFFFF wraps to 127 in 32 bits, so an end computed at that width would seem
// to lie inside the file. "too_long" holds all the bytes it claims, so only the length limit can
// refuse it.
TEST_F(Home_Items, DamagedTagBlocksReadAsNoTags) {
  struct Case {
    std::string_view name;
    std::string bytes;
    bool readable;  // a project file at all
  };
  const Case cases[] = {
      {"huge", project_bytes(128, 0xFFFFFFFFu, "fire"), true},
      {"past_end", project_bytes(4000, 4, "fire"), true},
      {"straddles", project_bytes(128, 10, "fire"), true},
      {"too_long", project_bytes(128, serialize::TAGS_MAX_LENGTH + 1, std::string(serialize::TAGS_MAX_LENGTH + 1, 'a')),
       true},
      {"no_tags", project_bytes(0, 0, ""), true},
      {"magic", project_bytes(128, 4, "fire", "Notaproj"), false},
      {"short", std::string("Flamelux") + std::string(92, '\0'), true},
      {"tiny", "Flam", false},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.name, c.bytes);
    const std::optional<std::string> text = serialize::read_tags_from_file(&files, path);
    // No value means the file is not a project; an empty string means a project without usable
    // tags.
    EXPECT_EQ(text.has_value(), c.readable) << c.name;
    if (text) {
      EXPECT_EQ(*text, "") << c.name;
    }
    // Loads the file at once, with no lookup and update needed first.
    meta_cache::load_item(&home->meta_cache, path);
    const meta_cache::Get_Result r = meta_cache::get_item(&home->meta_cache, path);
    ASSERT_TRUE(r.found) << c.name;
    EXPECT_TRUE(r.tags->empty()) << c.name;
  }
  // The same builder with a correct length yields its tags, so the empty results above come from
  // the damage.
  const std::string good = write("good", project_bytes(128, 4, "fire"));
  EXPECT_EQ(serialize::read_tags_from_file(&files, good), "fire");
  EXPECT_FALSE(serialize::read_tags_from_file(&files, "sys://" + (dir / "none").string()).has_value());
}

}  // namespace
