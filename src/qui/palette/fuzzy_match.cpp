#include "qts/runtime.h"
#include "qts/utf8.h"
#include "qui/palette/palette.h"

namespace qui_palette {

namespace {

// A reader of code points that knows the byte offset after the last one.
struct Reader {
  std::string_view s;
  size_t pos = 0;    // offset of the next unread character
  char32_t c = 0;    // the current character
  bool has = false;  // false once the text is exhausted

  bool next() {
    if (pos >= s.size()) return has = false;
    const qts::Decoded_Rune d = qts::decode_utf8(s.substr(pos));
    c = d.rune;
    pos += d.width;
    return has = true;
  }
  void skip_white_space() {
    while (has && qts::is_unicode_white_space(c)) next();
  }
  int64_t remaining() const {
    int64_t n = 0;
    for (size_t p = pos; p < s.size(); n++) p += qts::decode_utf8(s.substr(p)).width;
    return n;
  }
};

}  // namespace

Fuzzy_Match fuzzy_match(std::string_view label, std::string_view query) {
  Reader L{label}, Q{query};
  Q.next();
  Q.skip_white_space();
  // A query of white space only is as good as an empty one.
  if (!Q.has) return {true, 0, {}};
  if (label.empty()) return {};
  // One range per matched run at most, so the query's length bounds them.
  auto* ranges = static_cast<Text_Range*>(temp_alloc(query.size() * sizeof(Text_Range), alignof(Text_Range)));
  size_t range_count = 0;
  int64_t s = 0, j = 0;
  size_t b = 0;
  L.next();
  for (;;) {
    L.skip_white_space();
    if (!L.has) return {};
    if (qts::simple_lower(L.c) == qts::simple_lower(Q.c)) {
      s += 10 * j;
      if (L.c != Q.c) s -= 1;
      j += 1;
      if (j == 1) ranges[range_count++] = {b, b};
      ranges[range_count - 1].end = L.pos;
      // Trailing white space in the query must not ask for more label.
      Q.next();
      Q.skip_white_space();
    } else {
      s -= 10;
      j = 0;
      b = L.pos;
    }
    L.next();
    if (!Q.has) break;
    if (!L.has) return {};
  }
  // The character read after the last match is not counted.
  s -= L.remaining();
  return {true, s, {ranges, range_count}};
}

}  // namespace qui_palette
