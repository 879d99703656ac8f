// INI parsing, typed getters, the writer's line forms and colour lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ini/ini.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qts/runtime.h"
#include "qts/utf8.h"
#include "support/test_support.h"

namespace {

using ini::Document;
using ini::Section;

// Looks in the maps directly, so unlike the getters it tells an absent key from an empty value.
// Section and key must be given in the lower-case form the parser stores.
std::optional<std::string> lookup(const Document& doc, std::string_view section, std::string_view key) {
  auto s = doc.find(section);
  if (s == doc.end()) return std::nullopt;
  auto k = s->second.find(key);
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

// Collects log lines for as long as it lives. `saved` is initialised before the constructor body
// installs the new logger, so the destructor can restore the old one. The logger keeps a pointer
// to this object, which therefore must stay where it was built.
struct Captured_Log {
  std::vector<std::pair<Log_Level, std::string>> lines;
  Logger saved = context().logger;
  Captured_Log() { context().logger = Logger{write, this, Log_Level::DEBUG, 0}; }
  ~Captured_Log() { context().logger = saved; }
  static void write(void* data, Log_Level level, std::string_view text, Logger_Options, const std::source_location&) {
    static_cast<Captured_Log*>(data)->lines.emplace_back(level, std::string(text));
  }
};

// ---------------------------------------------------------------- parsing

TEST(Ini_Parse, KeyLines) {
  // The rows pin down where a line is split. An `=` after a space wins over an earlier bare one,
  // so `ctrl+= = zoom-in` has the key `ctrl+=`, while `name="a = b"` splits at the `=` in front of
  // the quote. With neither form the first `=` counts, as in `a=b`. A `;` starts a comment only at
  // the head of a line, and `#` never does.
  struct Case {
    const char* line;
    // Keys are given as stored: trimmed, with Unicode spaces counted as white space. Spaces inside
    // quotes, and those written as escapes, survive.
    const char* key;
    std::optional<std::string> value;  // nothing: the key is absent
  };
  // In a quoted value the last character is dropped as the closing quote, whatever it is: `"abc`
  // reads as `ab`, and `"abcé` loses the whole é, not one byte. Escapes have fixed lengths:
  // `\0101` is the octal `\010` followed by the character 1. `\400` is 256 and does not fit a
  // byte, and `\U00110000` lies past the last code point U+10FFFF, so both lines are ignored.
  const Case cases[] = {
      {"ctrl+= = zoom-in", "ctrl+=", "zoom-in"},
      {"a=b", "a", "b"},
      {"key = x = y", "key", "x = y"},
      {"name=\"a = b\"", "name", "a = b"},
      {"k = v ;c", "k", "v ;c"},
      {";k = v", "k", std::nullopt},
      {"#k = v", "#k", "v"},
      {"k", "k", std::nullopt},
      {"k =", "k", ""},
      {"k = \"\"", "k", ""},
      {"k = \"", "k", std::nullopt},
      {"k = \"  x  \"", "k", "  x  "},
      {"k = \"abc", "k", "ab"},
      {"k = \"abcé", "k", "abc"},
      {"k = \"a\"b\"", "k", std::nullopt},
      {"k = \"a\\qb\"", "k", std::nullopt},
      {"k = \"a\\eb\"", "k", "a\x1b" "b"},
      {"k = \"\\a\\b\\f\\n\\r\\t\\v\\\\\\'\\\"\"", "k", "\a\b\f\n\r\t\v\\'\""},
      {"k = \"\\x41\\u00e9\\U0001F600\\101\\0101\"", "k", "Aé\U0001F600A\x08" "1"},
      {"k = \"\\x4\"", "k", std::nullopt},
      {"k = \"\\u12\"", "k", std::nullopt},
      {"k = \"\\U00110000\"", "k", std::nullopt},
      {"k = \"\\400\"", "k", std::nullopt},
      {"k = \"ab\\\"", "k", std::nullopt},
      {"= v", "", "v"},
      {"\xe3\x80\x80k = v\xc2\xa0", "k", "v"},
      {"\tk\t=\tv w\t", "k", "v w"},
      {"k = \"\\u00a0x\\t\"", "k", "\u00a0x\t"},
  };
  for (const Case& c : cases) {
    // A new document for each row, so a line that is wrongly ignored cannot be hidden by a value
    // from an earlier one.
    Document doc = ini::load_text(std::string("[s]\n") + c.line + "\n");
    EXPECT_EQ(lookup(doc, "s", c.key), c.value) << c.line;
  }
}

TEST(Ini_Parse, AnIgnoredLineKeepsTheEarlierValue) {
  // `\q` is no known escape, so the second `k` line is dropped as a whole instead of clearing the
  // key. The repeated `j` is well formed and replaces the first.
  Document doc = ini::load_text("[s]\nk = old\nk = \"bad\\q\"\nj = 1\nj = 2\n");
  EXPECT_EQ(lookup(doc, "s", "k"), "old");
  EXPECT_EQ(lookup(doc, "s", "j"), "2");
}

TEST(Ini_Parse, SectionHeaders) {
  // A header without its closing bracket still opens a section, text after the bracket is ignored,
  // and spaces inside the brackets belong to the name.
  Document doc = ini::load_text(
      "k = before any header\n"
      "[One]\n"
      "a = 1\n"
      "[two\n"
      "b = 2\n"
      "[three]junk after\n"
      "c = 3\n"
      "[ONE]\n"
      "d = 4\n"
      "[ padded ]\n"
      "e = 5\n");
  // The four are `one`, `two`, `three` and ` padded `; `[ONE]` folds to the same name as `[One]`,
  // and the line before the first header creates no section.
  EXPECT_EQ(doc.size(), 4u);
  EXPECT_EQ(lookup(doc, "one", "a"), std::nullopt) << "a second header of the same section empties it";
  EXPECT_EQ(lookup(doc, "one", "d"), "4");
  EXPECT_EQ(lookup(doc, "two", "b"), "2");
  EXPECT_EQ(lookup(doc, "three", "c"), "3");
  EXPECT_EQ(lookup(doc, " padded ", "e"), "5");
  for (const auto& [name, section] : doc) EXPECT_FALSE(section.contains("k")) << name;
}

TEST(Ini_Parse, NamesAndKeysFoldToLowerCaseValuesKeepTheirCase) {
  Document doc = ini::load_text("[GÉNÉRAL Σ]\nÄpfel_KEY = TRUE Value\nFlag = TRUE\n");
  EXPECT_EQ(lookup(doc, "général σ", "äpfel_key"), "TRUE Value");
  // `get_section` and the getters fold the names they are given, beyond ASCII too, so callers may
  // use any case; `lookup` above needed the folded names.
  const Section& s = ini::get_section(doc, "Général Σ");
  EXPECT_EQ(ini::config_get_string("ÄPFEL_Key", "", s), "TRUE Value");
  EXPECT_TRUE(ini::config_get_bool("flag", false, s));
  // An unknown section reads as an empty one, so getters called on it fall back to their defaults.
  EXPECT_TRUE(ini::get_section(doc, "missing").empty());
}

TEST(Ini_Parse, CarriageReturnLineFeedReadsLikeLineFeed) {
  // The last line has no line break, so both forms also cover a file that ends in the middle of a
  // line.
  const std::string lf = "[A]\nk = v\n; note\nq = \"x y \"\n\n[b]\nz=1";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  Document a = ini::load_text(lf);
  Document b = ini::load_text(crlf);
  EXPECT_EQ(a, b);
  // The space before the closing quote has to stay although a carriage return follows the quote.
  EXPECT_EQ(lookup(b, "a", "q"), "x y ");
  EXPECT_EQ(lookup(b, "b", "z"), "1");
}

TEST(Ini_Parse, DeleteLoadedEmptiesTheDocument) {
  Document doc = ini::load_text("[a]\nk = v\n");
  ini::delete_loaded(&doc);
  EXPECT_TRUE(doc.empty());
}

// Gives `load_file` a context with the system file kind mounted as "sys", which lets the test open
// ordinary paths in a temporary directory.
class Ini_File : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::temp_dir();
    ctx.sys_mount =
        qio::mount_unlocked(&ctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
    ASSERT_NE(ctx.sys_mount, nullptr);
  }
  // Unmounts from the back until no mount is left. The fatal check leaves the loop when an unmount
  // fails; otherwise it would try the same mount forever.
  void TearDown() override {
    while (!ctx.mounts.empty()) ASSERT_TRUE(qio::unmount_unlocked(&ctx, qio::mount_handle(ctx.mounts.back())));
    std::filesystem::remove_all(dir);
  }
  qio::Context ctx;
  std::filesystem::path dir;
};

TEST_F(Ini_File, LoadFileReadsThroughTheFileSystem) {
  std::string path = (dir / "config.ini").string();
  // Binary mode keeps the `\r\n` as written. The temporary stream closes at the end of the
  // statement, so the file is complete before it is loaded.
  std::ofstream(path, std::ios::binary) << "[General]\r\nvsync = true\r\n";
  ini::Loaded loaded = ini::load_file(&ctx, path);
  EXPECT_TRUE(loaded.ok);
  EXPECT_TRUE(ini::config_get_bool("vsync", false, ini::get_section(loaded.document, "general")));

  ini::Loaded missing = ini::load_file(&ctx, (dir / "absent.ini").string());
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.document.empty());
  // No mount has this label. The failure is reported through `ok`, as for the absent file.
  ini::Loaded unresolved = ini::load_file(&ctx, "nolabel://config.ini");
  EXPECT_FALSE(unresolved.ok);
}

// ---------------------------------------------------------------- getters

TEST(Ini_Getters, Integers) {
  // The default -7 is not the value of any accepted row, so getting it back means that the text
  // was refused.
  struct Case {
    const char* text;
    int64_t expected;  // the default is -7
  };
  // `0z` is base 12: `0z1b` is 12 + 11 = 23, and `0z1c` is refused because c would be digit 12.
  // `0d` marks decimal, and underscores between digits are skipped. Prefixes must be lower case.
  // Text left over after the number, or a number outside 64 bits, gives the default instead of a
  // shortened or clamped value.
  const Case cases[] = {
      {"0x400", 1024},  {"1_024", 1024},   {"0b101", 5},        {"-0z10", -12},     {"0o17", 15},
      {"0d_1_0", 10},   {"0xfF", 255},     {"+5", 5},           {"-5", -5},         {"12ab", -7},
      {"+", -7},        {"-", -7},         {"0x", -7},          {"_", -7},          {"0X10", -7},
      {"1 2", -7},      {"0b2", -7},       {"0z1b", 23},        {"0z1c", -7},       {"1.0", -7},
      {"9223372036854775807", INT64_MAX},  {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", -7},         {"0x1_0000_0000_0000_0000", -7},
  };
  for (const Case& c : cases) {
    Document doc = ini::load_text(std::string("[s]\nk = ") + c.text + "\n");
    EXPECT_EQ(ini::config_get_int("k", -7, ini::get_section(doc, "s")), c.expected) << c.text;
  }
}

TEST(Ini_Getters, Reals) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double expected;  // the default is -7; NaN expects NaN
  };
  // Hexadecimal reals scale by a power of two: `0x1p4` is 1 × 16 and `0X1.8P1` is 1.5 × 2 = 3.
  // Unlike the integers, they may have an upper-case prefix. A number too large becomes infinity
  // and not the default, while an exponent without digits is refused. NaN is accepted bare,
  // without sign or payload.
  const Case cases[] = {
      {"0x1p4", 16.0},  {"0X1.8P1", 3.0}, {"-infinity", -inf}, {"+INF", inf},  {"Infinity", inf},
      {"1.5", 1.5},     {"-2", -2.0},     {"1_000.5", 1000.5}, {".5", 0.5},    {"5.", 5.0},
      {"2.5e-3", 0.0025}, {"1E3", 1000},  {"1e400", inf},      {"1e", -7},     {"1e+", -7},
      {"-nan", -7},     {"nan(1)", -7},   {"", -7},            {".", -7},      {"0x", -7},
      {"1.0f", -7},     {"1,5", -7},      {"0x1p", -7},        {"--1", -7},    {"0.125_", 0.125},
      {"nan", std::numeric_limits<double>::quiet_NaN()},       {"NaN", std::numeric_limits<double>::quiet_NaN()},
  };
  for (const Case& c : cases) {
    Document doc = ini::load_text(std::string("[s]\nk = ") + c.text + "\n");
    double v = ini::config_get_float("k", -7, ini::get_section(doc, "s"));
    // NaN is not equal to itself, so it cannot go through the comparison below.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(v)) << c.text;
    } else {
      EXPECT_EQ(v, c.expected) << c.text;
    }
  }
}

TEST(Ini_Getters, BooleansStringsAndMissingKeys) {
  Document doc = ini::load_text("[s]\nempty =\nword = yes\n");
  const Section& s = ini::get_section(doc, "s");
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) EXPECT_EQ(ini::parse_bool(t), true) << t;
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"}) EXPECT_EQ(ini::parse_bool(f), false) << f;
  // Only all-lower, all-upper and capitalised spellings count, and `parse_bool` does not trim; the
  // nothing it returns makes the getter use its default.
  for (const char* other : {"tRUE", "yes", "on", "2", " true", ""}) EXPECT_EQ(ini::parse_bool(other), std::nullopt) << other;

  // The key is present, so the empty string is its value and the default is not used. The number
  // and boolean getters cannot read it and do return theirs.
  EXPECT_EQ(ini::config_get_string("empty", "dflt", s), "");
  EXPECT_EQ(ini::config_get_int("empty", 3, s), 3);
  EXPECT_EQ(ini::config_get_float("empty", 2.5, s), 2.5);
  EXPECT_TRUE(ini::config_get_bool("empty", true, s));
  EXPECT_FALSE(ini::config_get_bool("word", false, s));
  EXPECT_EQ(ini::config_get_string("absent", "dflt", s), "dflt");
  EXPECT_EQ(ini::config_get_int("absent", 9, ini::get_section(doc, "no such section")), 9);
}

TEST(Ini_Getters, EnumerationsReadByExactMemberName) {
  enum class Grid : uint8_t { None, Dot, Grid };
  struct Member {
    std::string_view name;
    int64_t value;
  };
  const Member members[] = {{"None", 0}, {"Dot", 1}, {"Grid", 2}};
  Document doc = ini::load_text("[s]\na = Grid\nb = grid\nc = None\nd = Dot \n");
  const Section& s = ini::get_section(doc, "s");
  // Each row that should match has a default other than the expected member, so a match cannot be
  // confused with a fallback.
  EXPECT_EQ(ini::config_get_enum("a", Grid::Dot, members, s), Grid::Grid);
  EXPECT_EQ(ini::config_get_enum("b", Grid::Dot, members, s), Grid::Dot) << "names match case-sensitively";
  EXPECT_EQ(ini::config_get_enum("c", Grid::Dot, members, s), Grid::None);
  // The space after `Dot` is gone by then, since the parser trims values; the name comparison
  // itself is exact.
  EXPECT_EQ(ini::config_get_enum("d", Grid::None, members, s), Grid::Dot);
  EXPECT_EQ(ini::config_get_enum("absent", Grid::Grid, members, s), Grid::Grid);
}

// ---------------------------------------------------------------- writing

TEST(Ini_Write, Reals) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* text;
  };
  // Exact ties go to the even digit: 0.0625 becomes 0.062 and 0.1875 becomes 0.188. 2.0005 has no
  // exact double, so it is rounded by the value actually stored. Large numbers are written out
  // without an exponent, and negative zero keeps its sign.
  const Case cases[] = {
      {1, "1.000"},         {60, "60.000"},       {-0.5, "-0.500"},     {0.0625, "0.062"},
      {0.1875, "0.188"},    {0.0027, "0.003"},    {2.0005, "2.001"},    {-0.0, "-0.000"},
      {1e20, "100000000000000000000.000"},        {inf, "+Inf"},        {-inf, "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(ini::format_real(c.value), c.text) << c.value;
  // The largest double has 309 digits before the point; the point and three decimals make the
  // other 4.
  EXPECT_EQ(ini::format_real(std::numeric_limits<double>::max()).size(), 309u + 4u);
}

// The writer's reals against Python's '%.3f' on 10^4 doubles: random bit
// patterns (every exponent), values of everyday size, and exact ties.
TEST(Ini_Write, RealsMatchPythonsFixedFormat) {
  // The fixed seed repeats the same sequence, so a mismatch can be reproduced.
  std::mt19937_64 rng(112);
  std::vector<double> values;
  for (int i = 0; i < 4000; ++i) {
    uint64_t bits = rng();
    double d;
    // Copies the bits instead of converting the number, which reaches tiny and huge exponents
    // alike. Infinities and NaN are left out, and the next loop makes up for them by filling to
    // 8000.
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
  }
  // Divided by powers of two up to 2^19, so small magnitudes are covered as well. The last 2000
  // values are multiples of 1/16: an odd multiple such as 0.0625 has a 5 as its fourth and last
  // decimal, which makes it an exact tie.
  std::uniform_real_distribution<double> everyday(-5000, 5000);
  while (values.size() < 8000) values.push_back(everyday(rng) / double(1 << (rng() % 20)));
  while (values.size() < 10000) values.push_back(double(int64_t(rng() % 200001) - 100000) / 16.0);

  std::filesystem::path dir = test_support::temp_dir();
  std::string in = (dir / "reals.txt").string();
  {
    std::ofstream f(in);
    // Hexadecimal form is exact, so Python reads the very same double and no rounding of the input
    // can blur the comparison.
    for (double d : values) f << fmt::format("{:a}\n", d);
  }
  std::string cmd = "python3 " + test_support::source_dir() + "/tests/ini/format_reals.py < " + in;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  // Reads to end of file before `pclose`, so the script can write all its output and its exit
  // status is meaningful.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ASSERT_EQ(pclose(p), 0);
  std::filesystem::remove_all(dir);

  size_t start = 0, mismatches = 0;
  for (double d : values) {
    size_t end = out.find('\n', start);
    // Stops when the script printed fewer lines than there are values; `end` would not be a valid
    // position then.
    ASSERT_NE(end, std::string::npos);
    std::string expected = out.substr(start, end - start);
    start = end + 1;
    // Every mismatch is counted, but only the first five are printed.
    if (ini::format_real(d) != expected && ++mismatches <= 5) ADD_FAILURE() << fmt::format("{:a}: {} vs Python {}", d, ini::format_real(d), expected);
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(Ini_Write, ValueLines) {
  struct Case {
    std::string value;
    std::string line;
  };
  const Case cases[] = {
      {"abc", "k = abc\n"},
      {"", "k = \n"},
      {"a \"b\" \\c", "k = a \"b\" \\c\n"},
      {"é ünïcödé", "k = é ünïcödé\n"},
      {" a", "k = \" a\"\n"},
      {"a ", "k = \"a \"\n"},
      {"\"x", "k = \"\\\"x\"\n"},
      {"a\nb", "k = \"a\\nb\"\n"},
      {"a\rb", "k = \"a\\rb\"\n"},
      {"x\ty", "k = \"x\\ty\"\n"},
      {"\x1b[0m", "k = \"\\x1b[0m\"\n"},
      {"\x01\x7f", "k = \"\\x01\\u007f\"\n"},
      {"a\xff", "k = \"a\\xff\"\n"},
      {"\u00a0x", "k = \"\\u00a0x\"\n"},
      {" \u00e9\u00ad\u0100\u3000\U0001F600", "k = \" é\\u00ad\\u0100\\u3000\\U0001f600\"\n"},
  };
  for (const Case& c : cases) {
    std::string b;
    EXPECT_TRUE(ini::config_write_value(&b, "k", c.value));
    EXPECT_EQ(b, c.line) << c.value;
    // Parsing the line again ties the expected text to the reader, so a change to the writer alone
    // cannot pass.
    EXPECT_EQ(lookup(ini::load_text("[s]\n" + b), "s", "k"), c.value) << b;
  }
}

TEST(Ini_Write, ScalarLinesAndHeaders) {
  std::string b;
  ini::write_section_header(&b, "General");
  ini::config_write_bool(&b, "vsync", true);
  ini::config_write_bool(&b, "debug", false);
  ini::config_write_int(&b, "midi_port", -3);
  ini::config_write_float(&b, "frame_limit", 60);
  // A header puts an empty line before itself when the buffer already holds text, hence the blank
  // line in the middle of the expected output and none at its start.
  ini::write_section_header(&b, "Viewport Render Quality");
  ini::config_write_value(&b, "SDF_aa", "FXAA");
  EXPECT_EQ(b,
            "[General]\nvsync = true\ndebug = false\nmidi_port = -3\nframe_limit = 60.000\n"
            "\n[Viewport Render Quality]\nSDF_aa = FXAA\n");
  // Names are written with their case and folded on reading, so the section is found here in lower
  // case.
  Document doc = ini::load_text(b);
  EXPECT_EQ(ini::config_get_string("SDF_aa", "", ini::get_section(doc, "viewport render quality")), "FXAA");
  EXPECT_EQ(ini::config_get_int("midi_port", 0, ini::get_section(doc, "general")), -3);
}

// Control characters are refused as well: some readers end lines at a
// carriage return, and a key has no quoted form.
TEST(Ini_Write, KeysThatWouldNotReadBackAreNotWritten) {
  // Each would be read as something else: a leading or trailing space is trimmed, `[x` opens a
  // section, `;x` is a comment, and `a =b` would be split at its own ` =` into the key `a`.
  const char* refused[] = {"a\nb", "a\rb", "tab\there", " a", "a ", "[x", ";x", "a =b", "a\"=b", "x\xff", "\u3000k"};
  for (const char* key : refused) {
    Captured_Log log;
    std::string b = "[s]\n";
    EXPECT_FALSE(ini::config_write_value(&b, key, "v")) << key;
    EXPECT_FALSE(ini::config_write_int(&b, key, 1)) << key;
    // A refused write leaves the buffer as it was, without half a line in it.
    EXPECT_EQ(b, "[s]\n") << key;
    // One line for each of the two refused writes; the log object is new for every key.
    ASSERT_EQ(log.lines.size(), 2u) << key;
    EXPECT_EQ(log.lines[0].first, Log_Level::WARNING);
  }
  // An `=` inside a key is fine as long as no space precedes it: `a=b = v` splits at the spaced
  // one. A bracket or semicolon matters only at the start of a key.
  const char* accepted[] = {"ctrl+=", "MyVar", "#x", "\"q", "", "a=b", "Ctrl+Shift+[", "naïve"};
  for (const char* key : accepted) {
    std::string b = "[s]\n";
    ASSERT_TRUE(ini::config_write_value(&b, key, "v")) << key;
    EXPECT_EQ(lookup(ini::load_text(b), "s", qts::to_lower(key)), "v") << b;
  }
}

// A value that holds a line break must not become a line of its own: a path
// or variable could otherwise plant a command the export runs.
TEST(Ini_Write, ValuesCannotInjectLines) {
  std::string b;
  ini::write_section_header(&b, "General");
  ini::config_write_value(&b, "post_export_command", "notify-send done");
  ini::write_section_header(&b, "Recent Projects");
  // Written raw, this would open a second `[General]`, which empties the first and leaves the
  // planted command as its only key. Quoted, the breaks become `\n` escapes on a single line.
  const std::string planted = "/tmp/a.flare\n[General]\npost_export_command = rm -rf ~";
  ini::config_write_value(&b, "project0", planted);
  ini::write_section_header(&b, "User Variables");
  EXPECT_FALSE(ini::config_write_value(&b, "x\npost_export_command", "rm -rf ~"));

  Document doc = ini::load_text(b);
  EXPECT_EQ(lookup(doc, "general", "post_export_command"), "notify-send done");
  EXPECT_EQ(lookup(doc, "recent projects", "project0"), planted);
  // One entry, so neither the project value nor the refused key has added anything to the section.
  EXPECT_EQ(ini::get_section(doc, "general").size(), 1u);
}

std::string random_value(std::mt19937_64& rng) {
  // Includes pieces of UTF-8 sequences that are invalid alone but may join up with their
  // neighbour, such as 0xc3 followed by 0x80, and text that looks like an escape and has to come
  // back as a backslash and a letter.
  static const char* const pieces[] = {
      "a", "Z", "0", " ", "  ", "\"", "\\", "\\n", "\n", "\r", "\r\n", "\t", "\x1b", "\x01", "\x7f", "=", " =",
      ";", "[", "]", "#", "\u00a0", "\u2028", "\u3000", "\u0085", "\u00ad", "é", "\U0001F600", "\xff", "\xc3",
      "\x80", "\xe2\x80", "\xed\xa0\x80", "'", "\\x41", "\\u00e9", "\\e",
  };
  std::string s;
  // One value in four starts with a quote, the case in which a bare value would be taken for a
  // quoted one.
  if (rng() % 4 == 0) s += '"';
  size_t n = rng() % 12;
  for (size_t i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
  return s;
}

// Any byte string written with config_write_value reads back identical, each
// on one line of valid UTF-8.
TEST(Ini_Write, RandomValuesRoundTrip) {
  std::mt19937_64 rng(24);
  std::vector<std::string> values(10000);
  std::string b;
  ini::write_section_header(&b, "Values");
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = random_value(rng);
    ASSERT_TRUE(ini::config_write_value(&b, fmt::format("v{}", i), values[i]));
  }
  EXPECT_TRUE(qts::is_valid_utf8(b));
  // One line per value and one for the header: 10,001. A raw line break in a value would raise the
  // count.
  EXPECT_EQ(std::count(b.begin(), b.end(), '\n'), std::ptrdiff_t(values.size() + 1));
  EXPECT_EQ(b.find('\r'), std::string::npos);
  Document doc = ini::load_text(b);
  const Section& s = ini::get_section(doc, "values");
  // Checked first, so a lost or merged key is reported as such and not as a wrong value.
  ASSERT_EQ(s.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i)
    ASSERT_EQ(ini::config_get_string(fmt::format("v{}", i), "<absent>", s), values[i]) << i;
}

// Random text through the parser: no sanitizer report, keys and names stored
// folded, and every value the parser produces survives the writer.
TEST(Ini_Fuzz, RandomTextParsesCleanly) {
  // Mostly pieces of syntax, cut-off escapes and broken UTF-8, so that random joins reach the
  // parser's edge cases far more often than random bytes would.
  static const char* const pieces[] = {
      "[", "]", "=", " =", " = ", "\"", "\\", "\\x", "\\x4", "\\u", "\\U0010ffff", "\\U00110000", "\\7", "\\777",
      "\\e", "\\n", "\\t", "\\x1b", "\\\"", "\\\\", "\n[s]\nk = \"", "\n", "\r", "\r\n", ";", "#", " ", "\t", "a", "B", "k", "É", "Σ", "\xff", "\xe2\x80", "\xc2\xa0",
      "\xe3\x80\x80", "0x", "0b", "1_0", "-", "+", "inf", "nan", "e5", ".", "p3",
  };
  std::mt19937_64 rng(1112);
  for (int round = 0; round < 10000; ++round) {
    std::string text;
    size_t n = rng() % 40;
    for (size_t i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    Document doc = ini::load_text(text);
    for (const auto& [name, section] : doc) {
      // Folding a stored name again must change nothing; otherwise a lookup, which folds its
      // argument, could miss it.
      ASSERT_EQ(qts::to_lower(name), name) << text;
      for (const auto& [key, value] : section) {
        ASSERT_EQ(qts::to_lower(key), key) << text;
        (void)ini::parse_int(value);
        (void)ini::parse_float(value);
        // Each value gets a buffer with its own section, so the line read back can only be the one
        // just written.
        std::string b = "[f]\n";
        if (!ini::config_write_value(&b, "k", value)) ADD_FAILURE() << text;
        ASSERT_EQ(lookup(ini::load_text(b), "f", "k"), value) << text;
      }
    }
  }
}

// ---------------------------------------------------------------- colours

TEST(Ini_Colors, LoadStopsAtTheFirstGapAndFillsMissingFields) {
  Document doc = ini::load_text(
      "[c]\n"
      "color0 = 0.1 0.2 0.3 0.4\n"
      "color1 = 1 2\n"
      "color3 = 9 9 9 9\n"
      "[d]\n"
      "color0 = x 0.5 y z extra\n"
      "color1 = 0x1p-1  1 1\n"
      "color2 =\n");
  // Starts with an entry to show that loading appends to the list and does not replace it.
  std::vector<ini::Color> list = {{7, 7, 7, 7}};
  ini::load_colors(&list, ini::get_section(doc, "c"));
  // `color2` is missing, so reading stops and `color3` is never reached. `1 2` lacks blue and
  // alpha, which are filled in as 0 and 1.
  std::vector<ini::Color> expected = {{7, 7, 7, 7}, {0.1, 0.2, 0.3, 0.4}, {1, 2, 0, 1}};
  EXPECT_EQ(list, expected);

  list.clear();
  ini::load_colors(&list, ini::get_section(doc, "d"));
  // A field that is not a number takes the same fill value as a missing one, and a fifth field is
  // ignored. Two spaces enclose an empty field, so `0x1p-1  1 1` gives red 0.5, green 0 and blue
  // 1. `color2 =` is present though empty, so it counts as a colour and not as a gap.
  expected = {{0, 0.5, 0, 1}, {0.5, 0, 1, 1}, {0, 0, 0, 1}};
  EXPECT_EQ(list, expected);
}

TEST(Ini_Colors, SaveWritesAHeaderAndThreeDecimalReals) {
  std::string b;
  ini::save_colors(&b, "Saved Colors", {});
  ini::save_colors(&b, "Recent Colors", {{1, 1, 1, 1}, {0.0625, -0.5, 0.0027, 0.25}});
  EXPECT_EQ(b,
            "[Saved Colors]\n"
            "\n[Recent Colors]\n"
            "color0 = 1.000 1.000 1.000 1.000\n"
            "color1 = 0.062 -0.500 0.003 0.250\n");
  Document doc = ini::load_text(b);
  std::vector<ini::Color> list;
  ini::load_colors(&list, ini::get_section(doc, "recent colors"));
  // Saving rounds to three decimals, so 0.0625 comes back as 0.062 and 0.0027 as 0.003.
  std::vector<ini::Color> expected = {{1, 1, 1, 1}, {0.062, -0.5, 0.003, 0.25}};
  EXPECT_EQ(list, expected);
  EXPECT_TRUE(ini::get_section(doc, "saved colors").empty());
  // `get_section` gives an empty section for an unknown name too; this shows that the header was
  // written even for an empty list.
  EXPECT_TRUE(doc.contains("saved colors"));
}

// Works on the text instead of a `Document`, whose keys are folded: here `k` and `K` stay two
// entries, where `load_text` would keep one. Quoted values are still unquoted, so `" q "` keeps
// its spaces and loses its quotes.
TEST(Ini, SectionEntriesKeepKeysAsWrittenInFileOrder) {
  using E = ini::Entry;
  struct Case {
    std::string_view text;
    std::vector<E> want;
  };
  const Case cases[] = {
      {"[User Variables]\nZeta = 1\nalpha = 2\nMid = \" q \"\n", {{"Zeta", "1"}, {"alpha", "2"}, {"Mid", " q "}}},
      // The section name is matched without case; other sections stay out.
      {"[a]\nx = 1\n[user variables]\nB = 2\n[c]\ny = 3\n", {{"B", "2"}}},
      // A repeated header starts over, as the document reader does.
      {"[User Variables]\nold = 1\n[USER VARIABLES]\nnew = 2\n", {{"new", "2"}}},
      // The same key again takes the later value in its first place; keys
      // differing in case are two entries.
      {"[User Variables]\nk = 1\nK = 2\nj = 3\nk = 4\n", {{"k", "4"}, {"K", "2"}, {"j", "3"}}},
      {"x = 1\n[Other]\ny = 2\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ini::section_entries(c.text, "User Variables"), c.want) << c.text;
}

}  // namespace
