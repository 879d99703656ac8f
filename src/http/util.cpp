// Text helpers of the client: percent-encoding, URL building, response header
// lines, progress and timeout arithmetic. None of them touch libcurl.
#include <cmath>

#include "http/http.h"

namespace http {

namespace {

// Unicode white space as UTF-8, besides ASCII's tab..carriage return and space.
constexpr std::string_view wide_spaces[] = {
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
    "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
    "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
    "\xe3\x80\x80",
};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white-space character that `s` starts (or ends) with; 0 if none.
size_t leading_space(std::string_view s) {
  if (!s.empty() && ascii_space(s.front())) return 1;
  for (std::string_view w : wide_spaces)
    if (s.starts_with(w)) return w.size();
  return 0;
}

size_t trailing_space(std::string_view s) {
  if (!s.empty() && ascii_space(s.back())) return 1;
  for (std::string_view w : wide_spaces)
    if (s.ends_with(w)) return w.size();
  return 0;
}

std::string_view trim(std::string_view s) {
  while (size_t n = leading_space(s)) s.remove_prefix(n);
  while (size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string uri_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string build_url(std::string_view url, const Map& query) {
  std::string out(url);
  // A URL that already carries a query gets its pairs joined with "&".
  char separator = url.find('?') == std::string_view::npos ? '?' : '&';
  for (const auto& [key, value] : query) {
    out.push_back(separator);
    out += uri_encode(key);
    out.push_back('=');
    out += uri_encode(value);
    separator = '&';
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line) {
  size_t colon = line.find(':');
  // The status line and the blank line closing the block have no usable name.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string name(line.substr(0, colon));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return std::pair{std::move(name), std::string(trim(line.substr(colon + 1)))};
}

std::optional<int64_t> progress_percent(double total, double now) {
  if (!(total > 0)) return std::nullopt;
  double p = std::ceil(now / total * 100.0);
  if (p > 100) p = 100;
  if (p < 0) p = 0;
  return int64_t(p);
}

int64_t timeout_ms(int64_t ns) { return ns > 0 ? ns / 1'000'000 : 0; }

}  // namespace http
