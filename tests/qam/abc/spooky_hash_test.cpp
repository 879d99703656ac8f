/*
 * Checks the hash against digests fixed in a table, over inputs that pattern() rebuilds from their
 * length alone. The same table serves twice, with the input at the start of its buffer and one
 * byte further on, and a last test sends the digest of no input through the archive writer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qam/abc/archive_write.h"
#include "qam/abc/spooky.h"

using namespace alembic;

namespace {

// Input of length n: byte i is (i * 131 + 17) mod 256.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 131 + 17);
  return v;
}

// The 16 digest bytes in hex, first half first, little-endian.
std::string hex(Spooky_Digest d) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  // Shifting by 8 * i takes the lowest byte first, so a half ending in 0x0919 starts the text with
  // "1909".
  for (uint64_t half : {d.h1, d.h2})
    for (int i = 0; i < 8; ++i) {
      const uint8_t b = uint8_t(half >> (8 * i));
      s += digits[b >> 4];
      s += digits[b & 15];
    }
  return s;
}

// Computed once by an independent implementation (spooky_known_answers.js).
struct Known {
  size_t length;
  const char* digest;
};
// The lengths lie around 16, 32, 96, 192 and 288, because SpookyHash works in 96-byte blocks and
// has a separate path below 192 bytes.
const Known KNOWN[] = {
    {0, "1909f56bfc062723c751e8b465ee728b"},    {1, "926b1575e962160fb2b933ab2c947700"},
    {15, "bdd0241b7b11b720d611c806719c9770"},   {16, "63d9172218bb3032e92e0f50ef9ef44a"},
    {31, "6163a35db27a1a3db6aeb18e960a52a9"},   {32, "43be0fed3b9c005635c910c747f6c09d"},
    {33, "87d04435733b43a2ec0037d7419c9aeb"},   {95, "af3821683ccbd957097d6c5b676bc46d"},
    {96, "3114f44db6630335cecdb5409d8116a8"},   {191, "4f80ff90164342bbd14d896b73e7c27f"},
    {192, "6ce6c07b37bedbdf1698ead2189f03cd"},  {193, "d9f6f8239c8037922dffbc0bdd0d32a9"},
    {287, "740bb23311a7cb807660c984fca0b42a"},  {288, "a271714ef8ef4a8a306020177b361ad2"},
    {1000, "a452f9b98184ba7fff3806d9c2c36ba3"},
};

}  // namespace

TEST(SpookyHash, KnownAnswers) {
  for (const Known& k : KNOWN) {
    SCOPED_TRACE(k.length);
    std::vector<uint8_t> input = pattern(k.length);
    EXPECT_EQ(hex(spooky_hash(input.data(), input.size())), k.digest);
  }
}

TEST(SpookyHash, OddAddressGivesTheSameDigest) {
  for (const Known& k : KNOWN) {
    SCOPED_TRACE(k.length);
    std::vector<uint8_t> input = pattern(k.length);
    std::vector<uint8_t> shifted(k.length + 1);
    // Moves the input one byte on, off the alignment of the vector's storage.
    std::copy(input.begin(), input.end(), shifted.begin() + 1);
    EXPECT_EQ(hex(spooky_hash(shifted.data() + 1, k.length)), k.digest);
  }
}

TEST(SpookyHash, WriterEmitsTheDigestBytesAndAdvances) {
  Memory_Sink sink;
  memory_sink_init(sink);
  Writer w;
  ASSERT_TRUE(writer_init_internal(w, &sink));
  ASSERT_TRUE(spooky_hash128(w, nullptr, 0));
  // The 16 bytes written when the writer was set up, then the 16 of the digest.
  EXPECT_EQ(w.position, 32);
  // The table's digest for length 0, as bytes.
  const std::vector<uint8_t> expect = {0x19, 0x09, 0xf5, 0x6b, 0xfc, 0x06, 0x27, 0x23,
                                       0xc7, 0x51, 0xe8, 0xb4, 0x65, 0xee, 0x72, 0x8b};
  EXPECT_EQ(std::vector<uint8_t>(sink.bytes.begin() + 16, sink.bytes.end()), expect);
  writer_destroy(w, true);
}
