#pragma once
// Typed key sequences: every key-down slides into a window of the 32 latest
// keys, and each registered sequence that the window now ends with has its
// procedure called. Nothing filters the keys: modifiers and auto-repeats
// count like any other key-down.
#include <span>
#include <vector>

#include "qui/keys.h"

namespace qui {

using Cheat_Code_Fn = void (*)();

struct Cheat_Code_Sequence {
  std::vector<Key> keys;  // 1 to 32
  Cheat_Code_Fn fn = nullptr;
};

struct Cheat_Code {
  std::vector<Key> key_buffer;  // the 32 latest key-downs, oldest first; empty before the first
  std::vector<Cheat_Code_Sequence> sequences;  // in registration order
};

inline constexpr size_t CHEAT_CODE_WINDOW = 32;

// Copies the keys (1 to 32, and a procedure); false otherwise, or when they
// cannot be stored.
bool register_cheat_code(Cheat_Code* cheat_code, std::span<const Key> keys, Cheat_Code_Fn fn);
// The platform layer calls this for every key-down that maps to a key.
void cheat_code_key_pressed(Cheat_Code* cheat_code, Key key);
void fini_cheat_code(Cheat_Code* cheat_code);

}  // namespace qui
