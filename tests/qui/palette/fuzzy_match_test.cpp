// The fuzzy matcher's scores and ranges.
#include <gtest/gtest.h>

#include <vector>

#include "qui/palette/palette.h"

namespace {

using namespace qui_palette;

struct Range {
  size_t start, end;
  bool operator==(const Range&) const = default;
};

TEST(FuzzyMatch, ScoresAndRanges) {
  struct Case {
    const char* label;
    const char* query;
    bool matched;
    int64_t score;
    std::vector<Range> ranges;
  };
  const Case cases[] = {
      {"camera", "cam", true, 28, {{0, 3}}},
      {"Cam", "cam", true, 29, {{0, 3}}},
      {"Simple Camera", "cam", true, -33, {{6, 10}}},
      {"Simple Node", "sn", true, -54, {{0, 1}, {6, 8}}},
      {"Smoke Noise", "sn", true, -45, {{0, 1}, {5, 7}}},
      {"sn", "s n", true, 10, {{0, 2}}},
      {"Simple Node", "s n", true, -54, {{0, 1}, {6, 8}}},
      {"cam", "cam ", true, 30, {{0, 3}}},  // trailing white space asks for nothing more
      {"anything", "", true, 0, {}},
      {"anything", "  ", true, 0, {}},
      {"", "a", false, 0, {}},
      {"camera", "cax", false, 0, {}},
      {"ca", "cam", false, 0, {}},
      // Code points, not bytes: "É" lower-cases to "é" (one point off) and
      // the range ends after its two bytes.
      {"Été", "é", true, -2, {{0, 2}}},
  };
  for (const Case& c : cases) {
    const Fuzzy_Match m = fuzzy_match(c.label, c.query);
    EXPECT_EQ(m.matched, c.matched) << c.label << " / " << c.query;
    if (!c.matched) continue;
    EXPECT_EQ(m.score, c.score) << c.label << " / " << c.query;
    std::vector<Range> got;
    for (const auto& r : m.ranges) got.push_back({r.start, r.end});
    EXPECT_EQ(got, c.ranges) << c.label << " / " << c.query;
  }
}

}  // namespace
