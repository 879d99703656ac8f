// Fuzz target of the home screen's feeds (cmake/Flamelux.cmake,
// flamelux_fuzz): any bytes as the body of a downloaded JSON video list and
// as the body of the channel feed. Every item made is a video whose link may
// be handed to the desktop and whose strings lie in the items arena; the
// cards sort by every field.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "qui/home_screen/home_screen.h"
#include "support/fuzz_check.h"

namespace {

namespace hs = qui_home_screen;

hs::Context& home() {
  static hs::Context* h = [] {
    hs::endpoints().video_site_host = "v.test";
    auto* made = new hs::Context;
    hs::items_arena_reset(made, hs::ITEMS_ARENA_SIZE);
    return made;
  }();
  return *h;
}

bool in_arena(const hs::Context& h, std::string_view s) {
  if (s.empty()) return true;
  const char* begin = h.items_arena.buffer.get();
  return s.data() >= begin && s.data() + s.size() <= begin + h.items_arena.used;
}

void check_items(const hs::Context& h) {
  for (const hs::Item& i : h.items) {
    FUZZ_CHECK(i.type == hs::Item_Type::Video);
    FUZZ_CHECK(hs::is_https_link(i.path));
    FUZZ_CHECK(in_arena(h, i.path) && in_arena(h, i.name) && in_arena(h, i.description));
  }
  for (size_t f = 0; f < 3; ++f)
    FUZZ_CHECK(hs::sorted_items(h.items, hs::Item_Sort_Field(f), f == 1).size() == h.items.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  hs::Context& h = home();
  hs::clear_items(&h);
  hs::add_items_from_json_list(&h, body);
  check_items(h);
  hs::clear_items(&h);
  hs::add_items_from_channel_feed(&h, body);
  check_items(h);
  hs::clear_items(&h);
  return 0;
}
