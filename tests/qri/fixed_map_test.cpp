// The fixed-capacity string table and its three key procedure pairs.
#include <gtest/gtest.h>

#include "qri/fixed_map.h"
#include "qts/hash.h"

namespace {

using qri::Fixed_Map;

TEST(Fixed_Map, FnvValuesAreTheReferenceOnes) {
  EXPECT_EQ(qts::fnv32a(""), 0x811c9dc5u);
  EXPECT_EQ(qts::fnv32a("a"), 0xe40c292cu);
  EXPECT_EQ(qri::exact_key_procedures().hash("a"), 0xe40c292cu);
  // The prefix-skipping hash ignores the role prefix; the wide one is the
  // low half of the 64-bit hash.
  EXPECT_EQ(qri::prefix_skipping_key_procedures().hash("u_time"), qts::fnv32a("time"));
  EXPECT_EQ(qri::prefix_skipping_key_procedures().hash("u_"), qts::fnv32a(""));
  EXPECT_EQ(qri::wide_key_procedures().hash("vs_uv"), static_cast<uint32_t>(qts::fnv64a("vs_uv")));
}

uint32_t same_home(std::string_view) { return 15; }
int g_equal_calls = 0;
bool counting_equal(std::string_view a, std::string_view b) {
  ++g_equal_calls;
  return a == b;
}

TEST(Fixed_Map, KeysWithOneHomeSlotWrapAndAFullTableStoresNothing) {
  Fixed_Map<int, 16> m;
  m.set_key_procedures({counting_equal, same_home});
  for (int i = 0; i < 16; ++i) {
    auto slot = m.insert("k" + std::to_string(i), i);
    ASSERT_TRUE(slot);
    EXPECT_EQ(*slot, size_t((15 + i) % 16)) << i;  // 15, then 0, 1, ...
  }
  EXPECT_EQ(m.count, 16);
  EXPECT_FALSE(m.insert("k16", 16));
  EXPECT_EQ(m.count, 16);
  ASSERT_NE(m.lookup("k7"), nullptr);
  EXPECT_EQ(*m.lookup("k7"), 7);
  // An absent key is compared with every slot before it counts as absent.
  g_equal_calls = 0;
  EXPECT_FALSE(m.find("absent"));
  EXPECT_EQ(g_equal_calls, 16);
}

TEST(Fixed_Map, AFreeSlotDoesNotEndTheProbe) {
  Fixed_Map<int, 8> m;
  m.set_key_procedures({counting_equal, same_home});
  m.insert("a", 1);  // slot 7
  m.insert("b", 2);  // slot 0
  // Slot 1 is free, yet a key stored further on is still found.
  EXPECT_FALSE(m.is_occupied(1));
  EXPECT_EQ(*m.lookup("b"), 2);
  std::vector<size_t> slots;
  m.for_each_slot([&](size_t s) { slots.push_back(s); });
  EXPECT_EQ(slots, (std::vector<size_t>{0, 7}));  // slot order, not insertion order
}

TEST(Fixed_Map, PrefixSkippingKeysMatchWhateverTheirFirstTwoCharacters) {
  Fixed_Map<int, 256> uniforms;
  uniforms.set_key_procedures(qri::prefix_skipping_key_procedures());
  ASSERT_TRUE(uniforms.insert("u_", 0));
  ASSERT_TRUE(uniforms.insert("u_time", 1));
  EXPECT_EQ(*uniforms.lookup("x_time"), 1);
  EXPECT_EQ(*uniforms.lookup("b_"), 0);
  EXPECT_FALSE(uniforms.find("u_tim"));
  EXPECT_FALSE(uniforms.find("u_times"));
}

TEST(Fixed_Map, ClearLeavesATableAsNew) {
  qri::Fixed_Set<4> s;
  s.set_key_procedures(qri::exact_key_procedures());
  s.insert("a");
  s.clear();
  EXPECT_EQ(s.count, 0);
  EXPECT_FALSE(s.find("a"));
  EXPECT_EQ(s.hash, nullptr);
  EXPECT_FALSE(s.insert("a"));  // no key procedures: nothing is stored
}

}  // namespace
