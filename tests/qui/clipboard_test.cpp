// Clipboard payloads through the harness's recorded clipboard, checked with
// coreutils' base64 and xxd; typed key sequences.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "qts/base64.h"
#include "qui/clipboard.h"
#include "qui/context.h"
#include "support/test_support.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
using ui_harness::Harness;

constexpr uint64_t KEYS = uint64_t(Clipboard_Type::Copied_Keys);
constexpr uint64_t TEXT = uint64_t(Clipboard_Type::Text);

std::vector<uint8_t> bytes_of(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; i++) b[i] = uint8_t(i * 37 + 11);
  return b;
}

std::string encoded(std::span<const uint8_t> bytes) { return qts::base64_encode(bytes); }

TEST(Clipboard, TextGoesOutUnchanged) {
  Harness h;
  set_clipboard_text(h.ctx, "plain text\n");
  ASSERT_EQ(h.clipboard_writes, std::vector<std::string>{"plain text\n"});
  h.clipboard = h.clipboard_writes.back();
  const Clipboard_Value v = get_clipboard(h.ctx);
  EXPECT_EQ(v.type, TEXT);
  EXPECT_EQ(std::string(v.bytes.begin(), v.bytes.end()), "plain text\n");
}

TEST(Clipboard, TypedValuesRoundTrip) {
  Harness h;
  for (size_t n : {0, 1, 2, 3, 1000}) {
    const std::vector<uint8_t> bytes = bytes_of(n);
    set_clipboard(h.ctx, KEYS, bytes);
    h.clipboard = h.clipboard_writes.back();
    ASSERT_EQ(h.clipboard.substr(0, 16), CLIPBOARD_MARKER);
    EXPECT_EQ(h.clipboard.size(), 16 + (8 + n + 2) / 3 * 4) << n;
    const Clipboard_Value v = get_clipboard(h.ctx);
    EXPECT_EQ(v.type, KEYS) << n;
    EXPECT_EQ(v.bytes, bytes) << n;
    EXPECT_EQ(clipboard_peek_type(h.ctx), KEYS) << n;
  }
  // No value bytes: the marker and the 12 characters of the identifier.
  set_clipboard(h.ctx, KEYS, {});
  const std::string& empty = h.clipboard_writes.back();
  EXPECT_EQ(empty.size(), 28u);
  EXPECT_EQ(empty.back(), '=');
}

TEST(Clipboard, AnythingButAWholePayloadIsText) {
  Harness h;
  const std::string marker(CLIPBOARD_MARKER);
  const std::vector<uint8_t> five = bytes_of(5);
  const std::string cases[] = {
      "",
      marker.substr(0, 15),  // 15 characters, whatever they hold
      marker,                // nothing decoded
      marker + "!!",         // not base64
      marker + encoded(five),  // fewer than 8 decoded bytes
      marker + encoded(bytes_of(12)).substr(0, 14),  // cut short
  };
  for (const std::string& text : cases) {
    h.clipboard = text;
    const Clipboard_Value v = get_clipboard(h.ctx);
    EXPECT_EQ(v.type, TEXT) << text;
    EXPECT_EQ(std::string(v.bytes.begin(), v.bytes.end()), text);
    EXPECT_EQ(clipboard_peek_type(h.ctx), TEXT) << text;
  }
}

TEST(Clipboard, PeekDecodesOnlyTheIdentifier) {
  Harness h;
  set_clipboard(h.ctx, KEYS, bytes_of(30));
  // Damage after the first 16 base64 characters: the peek does not see it.
  h.clipboard = h.clipboard_writes.back().substr(0, 32) + "!!!!";
  EXPECT_EQ(clipboard_peek_type(h.ctx), KEYS);
  EXPECT_EQ(get_clipboard(h.ctx).type, TEXT);
}

TEST(Clipboard, RecordReadersRefuseOtherTypesAndPartialRecords) {
  Harness h;
  set_clipboard(h.ctx, KEYS, bytes_of(48));
  h.clipboard = h.clipboard_writes.back();
  EXPECT_TRUE(get_clipboard_records(h.ctx, Clipboard_Type::Copied_Keys, 48).has_value());
  EXPECT_TRUE(get_clipboard_records(h.ctx, Clipboard_Type::Copied_Keys, 16).has_value());
  EXPECT_FALSE(get_clipboard_records(h.ctx, Clipboard_Type::Copied_Keys, 40).has_value());
  EXPECT_FALSE(get_clipboard_records(h.ctx, Clipboard_Type::Copied_Parameter, 48).has_value());
  EXPECT_FALSE(get_clipboard_records(h.ctx, Clipboard_Type::Copied_Keys, 0).has_value());
}

TEST(Clipboard, PayloadDecodesWithCoreutils) {
  Harness h;
  const std::vector<uint8_t> value = {0xde, 0xad, 0xbe, 0xef, 0x01};
  set_clipboard(h.ctx, KEYS, value);
  const std::string path = (test_support::output_dir() / "clipboard_payload.txt").string();
  std::ofstream(path, std::ios::binary) << h.clipboard_writes.back();
  const std::string command = "tail -c +17 '" + path + "' | base64 -d | xxd -p";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string hex;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) hex.append(buf, n);
  ASSERT_EQ(pclose(pipe), 0) << command;
  // The identifier little-endian, then the bytes.
  EXPECT_EQ(hex, "0200000074655874deadbeef01\n");
  EXPECT_EQ(KEYS, 0x7458657400000002u);
}

// ---- typed key sequences

int g_calls = 0;

TEST(KeySequence, FiresOnItsLastKey) {
  const Key five[] = {Key::Up, Key::Up, Key::Down, Key::Down, Key::A};
  struct Case {
    std::vector<Key> typed;
    std::vector<bool> repeat;  // empty: none
    int calls;
  };
  const Case cases[] = {
      {{Key::B, Key::Up, Key::Up, Key::Down, Key::Down, Key::A}, {}, 1},           // after any prefix
      {{Key::Up, Key::Up, Key::Down, Key::Down, Key::A, Key::Up, Key::Up, Key::Down, Key::Down, Key::A}, {}, 2},
      {{Key::Up, Key::Up, Key::Down, Key::Left_Shift, Key::Down, Key::A}, {}, 0},  // a modifier breaks it
      {{Key::Up, Key::Up, Key::Down, Key::Down}, {}, 0},
      {{Key::Up, Key::Up, Key::Down, Key::Down, Key::A}, {false, true, false, true, false}, 1},  // repeats count
      {{Key::Up, Key::Down, Key::Down, Key::A}, {false, false, true, false}, 0},
  };
  for (const Case& c : cases) {
    // Through the input routine the platform layer's pump calls.
    Context ctx;
    ASSERT_TRUE(register_cheat_code(&ctx.io.cheat_code, five, [] { g_calls++; }));
    g_calls = 0;
    for (size_t i = 0; i < c.typed.size(); i++) input_key_down(&ctx, c.typed[i], !c.repeat.empty() && c.repeat[i]);
    EXPECT_EQ(g_calls, c.calls) << "case " << (&c - cases);
    EXPECT_EQ(ctx.io.cheat_code.key_buffer.size(), CHEAT_CODE_WINDOW);
  }
}

TEST(KeySequence, LengthsOneToThirtyTwo) {
  Cheat_Code code;
  const std::vector<Key> keys(33, Key::K);
  EXPECT_FALSE(register_cheat_code(&code, std::span(keys).first(0), [] { g_calls++; }));
  EXPECT_FALSE(register_cheat_code(&code, keys, [] { g_calls++; }));
  EXPECT_TRUE(register_cheat_code(&code, std::span(keys).first(32), [] { g_calls++; }));
  EXPECT_TRUE(register_cheat_code(&code, std::span(keys).first(1), [] { g_calls++; }));
  g_calls = 0;
  for (int i = 0; i < 32; i++) cheat_code_key_pressed(&code, Key::K);
  EXPECT_EQ(g_calls, 32 + 1);  // the one-key sequence every time, the long one once the window is full
  fini_cheat_code(&code);
  EXPECT_TRUE(code.sequences.empty() && code.key_buffer.empty());
}

}  // namespace
