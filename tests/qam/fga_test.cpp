/*
 * Feeds FGA text from memory to the reader and checks the field it builds or its refusal, which is
 * a null pointer. A text gives three sizes, two lines of bounds and then one vector per cell, and
 * each cell is stored as four floats. The tests go from equivalent spellings through texts that
 * end early to malformed ones and to sizes the text is too short to justify. Each result is held
 * by a small owner that frees it when its scope ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qam/format_fga.h"
#include "support/log_recorder.h"

namespace {

// Parses on construction and frees on destruction, also when an ASSERT leaves the test. A refused
// text leaves the field null, so vectors() may be called only after a check.
struct Read {
  qam::FGA_Field* field = nullptr;
  explicit Read(std::string_view text)
      : field(qam::fga_read_bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()})) {}
  ~Read() { qam::fga_free(field); }
  std::vector<float> vectors() const { return {field->vectors.begin(), field->vectors.end()}; }
};

// Two cells of four floats: the vector from the text, then 1. A cell without a vector in the text
// stays all zero, as the short files show.
const std::vector<float> TWO_CELLS = {1, 0, 0, 1, 0, 1, 0, 1};

TEST(FgaRead, SpellingsOfOneField) {
  // In the last case the fourth field is empty, so the 7 after it is ignored; "1,0,0,7" is refused
  // further down.
  const std::pair<const char*, std::string> cases[] = {
      {"trailing commas", "2,1,1,\n0,0,0,\n1,1,1,\n1,0,0,\n0,1,0,\n"},
      {"no trailing commas", "2,1,1\n0,0,0\n1,1,1\n1,0,0\n0,1,0"},
      {"blanks and tabs", " 2 ,\t1,1 \n0, 0,0\n1,1 ,1\n 1,0,0\n0,1,0\t\n"},
      {"no-break and ideographic spaces", "\u00a02,1\u3000,1\n0,0,0\n1,1,1\n1,0,0\n0,1,0\n"},
      {"CRLF and empty lines", "\r\n2,1,1\r\n\r\n0,0,0\r\n1,1,1\n\n1,0,0\r\n0,1,0\r\n"},
      {"sizes as reals, fields past the fourth", "2.0,1,1e0\n0,0,0\n1,1,1\n1,0,0,,7\n0,1,0\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    Read r(text);
    ASSERT_NE(r.field, nullptr);
    EXPECT_EQ(r.field->num[0], 2);
    EXPECT_EQ(r.field->num[1], 1);
    EXPECT_EQ(r.field->num[2], 1);
    EXPECT_EQ(r.field->min_bounds[0], 0.0f);
    EXPECT_EQ(r.field->max_bounds[2], 1.0f);
    EXPECT_EQ(r.vectors(), TWO_CELLS);
  }
}

TEST(FgaRead, ShortFiles) {
  Read one_vector("2,1,1\n-1,-2,-3\n4,5,6\n1,0,0\n");
  ASSERT_NE(one_vector.field, nullptr);
  EXPECT_EQ(one_vector.field->min_bounds[1], -2.0f);
  EXPECT_EQ(one_vector.field->max_bounds[2], 6.0f);
  EXPECT_EQ(one_vector.vectors(), (std::vector<float>{1, 0, 0, 1, 0, 0, 0, 0}));

  Read size_only("1,2,3\n");
  ASSERT_NE(size_only.field, nullptr);
  // 1 × 2 × 3 cells of four floats make 24 zeros; the missing bounds are 0 too.
  EXPECT_EQ(size_only.vectors(), std::vector<float>(24, 0.0f));
  EXPECT_EQ(size_only.field->max_bounds[0], 0.0f);

  Read empty("");
  ASSERT_NE(empty.field, nullptr);
  EXPECT_EQ(empty.field->num[0], 0);
  EXPECT_TRUE(empty.field->vectors.empty());
}

TEST(FgaRead, RefusedFiles) {
  // 4096 × 4096 × 2 is 2^25 cells. 16777216 cubed is 2^72, which would wrap to 0 in 64 bits, so
  // the limit must be applied before the product is complete.
  const std::pair<const char*, std::string> cases[] = {
      {"size not whole", "2.5,1,1\n"},
      {"size zero", "0,5,5\n"},
      {"negative sizes", "-1,-1,1\n"},
      {"size nan", "nan,1,1\n"},
      {"size inf", "inf,1,1\n"},
      {"too many cells", "4096,4096,2\n"},
      {"product past the limit before overflow", "16777216,16777216,16777216\n"},
      {"huge size", "1e300,1,1\n"},
      {"a fourth field", "2,1,1\n0,0,0\n1,1,1\n1,0,0,7\n"},
      {"three vectors for two cells", "2,1,1\n0,0,0\n1,1,1\n1,0,0\n0,1,0\n0,0,1\n"},
      {"a line of spaces", "2,1,1\n   \n"},
      {"two fields", "2,1\n"},
      {"an empty field", "2,,1\n"},
      {"text in a field", "2,1,1\n0,0,0\n1,1,1\n1,0,x\n"},
      {"a number then text", "2,1,1\n0,0,0\n1,1,1\n1,0,0 0\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    Read r(text);
    EXPECT_EQ(r.field, nullptr);
  }
}

// The cells a header announces are bounded by the text after it (a vector
// line takes at least 6 bytes), beyond a small grid any file may announce:
// a 12-byte header of 256³ cells is refused before 256 MiB of cells are
// made, with one error line.
TEST(FgaRead, CellsAreBoundedByTheText) {
  auto vectors = [](int n) {
    std::string t = "0,0,0\n1,1,1\n";
    for (int i = 0; i < n; ++i) t += "1,0,0\n";
    return t;
  };
  // 16 cubed is 4096 cells and needs no text behind it, while 17 × 16 × 16 is 4352 and does. For
  // 5000 cells the bound is 30000 bytes: 4998 lines and an unfinished one give 12 + 29988 + 5 =
  // 30005 and pass, though that is only 4999 vectors.
  const struct Case {
    const char* name;
    std::string text;
    bool reads;
  } cases[] = {
      {"256 cubed, header alone", "256,256,256\n", false},
      {"256 cubed, one vector", "256,256,256\n" + vectors(1), false},
      {"16 cubed, header alone", "16,16,16\n", true},
      {"17 x 16 x 16, header alone", "17,16,16\n", false},
      {"5000 cells, 5000 vector lines", "50,10,10\n" + vectors(5000), true},
      {"5000 cells, the last line without its end", "50,10,10\n" + vectors(4998) + "1,0,0", true},
      {"5000 cells, 4000 vector lines", "50,10,10\n" + vectors(4000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must exist before the read, which happens in the constructor of the next line.
    test_support::Log_Recorder log;
    Read r(c.text);
    EXPECT_EQ(r.field != nullptr, c.reads);
    if (c.reads) {
      EXPECT_TRUE(log.errors().empty());
      continue;
    }
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find(fmt::format("FGA file of {} bytes cannot hold the", c.text.size())),
              std::string::npos)
        << log.errors()[0];
  }
}

}  // namespace
