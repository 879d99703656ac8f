// The client's pure text and arithmetic helpers.
#include <gtest/gtest.h>

#include "http/http.h"

namespace {

// Encoding goes byte by byte: letters, digits and `-`, `_`, `.`, `~` stay, and the other bytes
// here become `%` with two lower-case hex digits. A slash is escaped too, so this suits a query
// part and not a whole path.
TEST(HttpUtil, UriEncode) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"a b/c~", "a%20b%2fc~"},
      {"\xc3\xbc", "%c3%bc"},  // the two UTF-8 bytes of u-umlaut
      {"A-Z_0.9", "A-Z_0.9"},
      {"", ""},
      {"+?&=%", "%2b%3f%26%3d%25"},
      {std::string("\0\xff", 2), "%00%ff"},
  };
  for (const Row& r : rows) EXPECT_EQ(http::uri_encode(r.in), r.out) << r.in;
}

// The first pair is joined with `?`, or with `&` when the URL already has a query. Keys are
// encoded like values, and an empty map leaves the URL as it is.
TEST(HttpUtil, BuildUrl) {
  struct Row {
    std::string url;
    http::Map query;
    std::string out;
  } rows[] = {
      {"h/p", {{"k", "v w"}}, "h/p?k=v%20w"},
      {"h/p", {{"a", "1"}, {"b", "2"}}, "h/p?a=1&b=2"},
      {"h/p?a=1", {{"k", "v"}}, "h/p?a=1&k=v"},
      {"h/p?a=1", {}, "h/p?a=1"},
      {"h/p", {{"k y", "&"}}, "h/p?k%20y=%26"},
  };
  for (const Row& r : rows) EXPECT_EQ(http::build_url(r.url, r.query), r.out) << r.url;
}

// A line is kept when it has a colon with a name before it; an empty value is fine. Status lines
// and the blank line that ends the headers have no colon and drop out.
TEST(HttpUtil, HeaderLines) {
  struct Row {
    std::string line;
    bool kept;
    std::string name, value;
  } rows[] = {
      {"Content-Length:  12 \r\n", true, "content-length", "12"},
      {":x\r\n", false, "", ""},
      {"HTTP/1.1 200 OK\r\n", false, "", ""},
      {"\r\n", false, "", ""},
      {"X-Empty:\r\n", true, "x-empty", ""},
      {"Location: https://h:1/p\r\n", true, "location", "https://h:1/p"},  // first colon splits
      {"X-Wide: \xc2\xa0v\xe3\x80\x80\t\r\n", true, "x-wide", "v"},      // Unicode spaces trimmed
      {"X-Inner: a  b\r\n", true, "x-inner", "a  b"},
  };
  for (const Row& r : rows) {
    auto field = http::parse_header_line(r.line);
    // Fatal, because the checks below dereference `field`.
    ASSERT_EQ(field.has_value(), r.kept) << r.line;
    if (!r.kept) continue;
    EXPECT_EQ(field->first, r.name);
    EXPECT_EQ(field->second, r.value);
  }
}

TEST(HttpUtil, TimeoutAndProgress) {
  // Whole milliseconds, rounded down: 1,500,000 ns gives 1 and 999,999 ns gives 0. Negative times
  // become 0.
  struct Timeout {
    int64_t ns, ms;
  } timeouts[] = {{1'500'000, 1}, {999'999, 0}, {0, 0}, {200'000'000, 200}, {-5'000'000, 0}};
  for (const Timeout& t : timeouts) EXPECT_EQ(http::timeout_ms(t.ns), t.ms) << t.ns;

  // Percentages round up, so 1 of 200 gives 1, and stop at 100 when more arrives than announced. A
  // total of zero or less has no percentage.
  struct Progress {
    double total, now;
    std::optional<int64_t> percent;
  } progress[] = {
      {3, 1, 34}, {3, 0, 0}, {3, 3, 100}, {200, 1, 1}, {3, 4, 100}, {0, 5, std::nullopt}, {-1, 5, std::nullopt},
  };
  for (const Progress& p : progress) EXPECT_EQ(http::progress_percent(p.total, p.now), p.percent) << p.total << " " << p.now;
}

}  // namespace
