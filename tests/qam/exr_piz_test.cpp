// The reader's own PIZ stages against OpenEXR's. The inverse wavelet:
// every value the same, for planes of every shape class (odd and even
// sides, sides of 1, the coarsest level on either side), both arithmetic
// modes and values interleaved two words apart as float channels hold
// them. The Huffman decoder: the values OpenEXR's decoder gives for what
// its encoder made of every kind of data, and refusal of streams that do
// not hold exactly the values asked for.
#include <ImfHuf.h>
#include <ImfWav.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qam/exr_piz.h"

namespace {

std::vector<uint16_t> noise(size_t n, uint32_t seed, uint16_t max_value) {
  std::vector<uint16_t> v(n);
  uint32_t x = seed;
  for (uint16_t& w : v) {
    x = x * 1664525u + 1013904223u;
    w = uint16_t((x >> 8) % (uint32_t(max_value) + 1));
  }
  return v;
}

TEST(Exr_Piz, WaveletDecodeEqualsOpenExrs) {
  struct Row {
    int nx, ny, ox;  // ox words from one value to the next; lines follow each other
  } rows[] = {
      {2048, 32, 1}, {67, 16, 1}, {1, 1, 1},  {1, 9, 1},   {9, 1, 1},  {2, 2, 1},   {3, 3, 1},
      {15, 17, 1},   {8, 40, 1},  {40, 8, 1}, {33, 32, 1}, {5, 64, 1}, {100, 3, 1}, {29, 16, 2},
      {16, 16, 2},   {7, 5, 2},   {22, 7, 1}, {6, 22, 1},  {30, 30, 1}, {19, 11, 1}, {1031, 32, 1},
  };
  // Below 2^14 the transform is signed 16-bit arithmetic, from there on
  // modulo 2^16; 0 and 2^16 - 1 are the extremes of each.
  const uint16_t maxima[] = {0, 1, 300, (1 << 14) - 1, 1 << 14, 40000, 65535};
  uint32_t seed = 1;
  for (const Row& r : rows)
    for (uint16_t max_value : maxima) {
      SCOPED_TRACE(testing::Message() << r.nx << " x " << r.ny << ", ox " << r.ox << ", max " << max_value);
      const int oy = r.nx * r.ox;
      const std::vector<uint16_t> input = noise(size_t(oy) * size_t(r.ny), seed++, max_value);
      std::vector<uint16_t> ours = input, theirs = input;
      for (int j = 0; j < r.ox; ++j) {
        qam::piz_wavelet_decode(ours.data() + j, r.nx, r.ox, r.ny, oy, max_value);
        Imf::wav2Decode(theirs.data() + j, r.nx, r.ox, r.ny, oy, max_value);
      }
      ASSERT_EQ(ours, theirs);
      // A side of 1 has no level to undo, and zeros stay zeros in the
      // signed mode; everything else must have changed.
      if (r.nx > 1 && r.ny > 1 && max_value > 0) {
        ASSERT_NE(ours, input) << "the plane was not transformed";
      }
    }
}

// OpenEXR's encoding of the values, and its decoding of them back.
std::vector<uint8_t> openexr_compress(const std::vector<uint16_t>& values) {
  std::vector<char> out(values.size() * 8 + 80000);
  const int n = Imf::hufCompress(values.data(), int(values.size()), out.data());
  return std::vector<uint8_t>(out.begin(), out.begin() + n);
}

bool openexr_decode(const std::vector<uint8_t>& stream, size_t count, std::vector<uint16_t>* out) {
  out->assign(count, 0);
  try {
    Imf::hufUncompress(reinterpret_cast<const char*>(stream.data()), int(stream.size()), out->data(), int(count));
    return true;
  } catch (...) {
    return false;
  }
}

bool our_decode(const std::vector<uint8_t>& stream, size_t count, std::vector<uint16_t>* out) {
  qam::Piz_Huffman_Workspace ws;
  out->assign(count, 0);
  return qam::piz_huffman_decode(stream.data(), stream.size(), out->data(), count, ws);
}

struct Huffman_Case {
  std::string name;
  std::vector<uint16_t> values;
};

std::vector<Huffman_Case> huffman_cases() {
  auto make = [](size_t n, const std::function<uint16_t(size_t, uint32_t)>& f) {
    std::vector<uint16_t> v(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
      x = x * 1664525u + 1013904223u;
      v[i] = f(i, x >> 8);
    }
    return v;
  };
  return {
      // Wavelet output of smooth images: mostly small codes, two a lookup.
      {"near zero", make(300000, [](size_t, uint32_t r) { return uint16_t(r % 7 == 0 ? r % 9 : r % 3); })},
      {"one value", std::vector<uint16_t>(100000, 4242)},  // runs of the repeat symbol
      {"runs of every length",
       make(200000, [](size_t i, uint32_t) { return uint16_t((i / (1 + i % 300 / 7)) % 5); })},
      // Every value: 65,536 symbols and the repeat symbol past them.
      {"noise over every value", make(400000, [](size_t i, uint32_t r) { return uint16_t(i < 65536 ? i : r); })},
      // Halving frequencies: codes far longer than a lookup.
      {"codes up to 30 bits", make(1 << 20, [](size_t, uint32_t r) {
         int k = 0;
         while (k < 30 && (r >> k & 1)) ++k;
         return uint16_t(k == 30 ? 777 + (r >> 31) : k * 1000);
       })},
      {"two symbols", make(5000, [](size_t, uint32_t r) { return uint16_t(r & 1 ? 65535 : 0); })},
      {"one value once", {7}},
      {"two values", {0, 65535}},
      {"three values", {1, 2, 1}},
  };
}

TEST(Exr_Piz, HuffmanDecodeEqualsOpenExrs) {
  for (const Huffman_Case& c : huffman_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stream = openexr_compress(c.values);
    std::vector<uint16_t> theirs, ours;
    ASSERT_TRUE(openexr_decode(stream, c.values.size(), &theirs));
    ASSERT_EQ(theirs, c.values);
    ASSERT_TRUE(our_decode(stream, c.values.size(), &ours));
    ASSERT_EQ(ours, c.values);
  }
  std::vector<uint16_t> none;
  EXPECT_TRUE(our_decode({}, 0, &none));
}

// A stream holds a number of values: asking for one more or one fewer is
// refused, and so is a stream cut short. Damaged streams are read within
// their bounds (the sanitizers watch), and whatever both decoders take they
// decode alike.
TEST(Exr_Piz, HuffmanDecodeRefusesWhatTheStreamDoesNotHold) {
  for (const Huffman_Case& c : huffman_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stream = openexr_compress(c.values);
    std::vector<uint16_t> ours, theirs;
    EXPECT_FALSE(our_decode(stream, c.values.size() + 1, &ours));
    if (c.values.size() > 1) {
      EXPECT_FALSE(our_decode(stream, c.values.size() - 1, &ours));
    }
    for (size_t cut : {size_t(1), size_t(2), stream.size() / 2, stream.size() - 20}) {
      if (cut > stream.size()) continue;
      std::vector<uint8_t> shorter(stream.begin(), stream.end() - ptrdiff_t(cut));
      EXPECT_FALSE(our_decode(shorter, c.values.size(), &ours)) << "cut by " << cut;
    }
    uint32_t x = 99;
    for (int k = 0; k < 40; ++k) {
      std::vector<uint8_t> damaged = stream;
      x = x * 1664525u + 1013904223u;
      damaged[(x >> 8) % damaged.size()] ^= uint8_t(1u << (x % 8));
      const bool we_take = our_decode(damaged, c.values.size(), &ours);
      const bool they_take = openexr_decode(damaged, c.values.size(), &theirs);
      if (we_take && they_take) {
        ASSERT_EQ(ours, theirs) << "flip " << k;
      }
    }
  }
}

}  // namespace
