#include "qui/cheatcode.h"

#include <algorithm>
#include <new>

namespace qui {

bool register_cheat_code(Cheat_Code* cheat_code, std::span<const Key> keys, Cheat_Code_Fn fn) {
  if (keys.empty() || keys.size() > CHEAT_CODE_WINDOW || !fn) return false;
  try {
    Cheat_Code_Sequence s{std::vector<Key>(keys.begin(), keys.end()), fn};
    cheat_code->sequences.push_back(std::move(s));
  } catch (const std::bad_alloc&) {
    return false;  // the copy is dropped with the exception
  }
  return true;
}

void cheat_code_key_pressed(Cheat_Code* cheat_code, Key key) {
  auto& window = cheat_code->key_buffer;
  if (window.size() != CHEAT_CODE_WINDOW) window.assign(CHEAT_CODE_WINDOW, Key::Invalid);
  std::move(window.begin() + 1, window.end(), window.begin());
  window.back() = key;
  // The window is not cleared after a match: a sequence fires again only
  // when its keys are typed again.
  for (const Cheat_Code_Sequence& s : cheat_code->sequences)
    if (std::equal(s.keys.begin(), s.keys.end(), window.end() - std::ptrdiff_t(s.keys.size()))) s.fn();
}

void fini_cheat_code(Cheat_Code* cheat_code) {
  cheat_code->sequences = {};
  cheat_code->key_buffer = {};
}

}  // namespace qui
