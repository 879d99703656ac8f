// The reader under arbitrary bytes: a GoogleTest driver of the fuzz entry
// that replays the corpus and seeded mutations of written snapshots. Nothing may crash, end the program or leak.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "graph/update.h"
#include "serialize/random_graph.h"
#include "serialize/snapshot_fixture.h"
#include "support/test_support.h"

// The entry point lives in fuzz_snapshot.cpp, shared with the fuzz target.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using namespace serialize;

std::vector<u8> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// One mutation of a snapshot; most keep the checksum out of the way so that
// the bytes reach the reader proper.
void mutate(std::vector<u8>& b, std::mt19937_64& rng) {
  auto pick = [&rng](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
  switch (pick(4)) {
    case 0:
      for (size_t i = 1 + pick(4); i > 0; --i) b[pick(b.size())] ^= u8(1u << pick(8));
      break;
    case 1: {
      b.resize(pick(b.size()) + 1);
      if (b.size() >= 20 && pick(2)) store(b.data(), 16, u32(b.size()));
      break;
    }
    default: {
      static constexpr u32 values[] = {0, 1, 0x7FFFFFFFu, 0xFFFFFFFFu};
      const size_t at = pick(b.size() / 4) * 4;
      if (at + 4 <= b.size()) store(b.data(), at, values[pick(4)]);
      break;
    }
  }
  if (b.size() >= 28 && pick(10) != 0) store(b.data(), 24, u32(0));
}

TEST(SnapshotFuzz, CorpusAndSeededMutations) {
  std::vector<std::vector<u8>> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(test_support::source_dir() + "/tests/serialize/corpus"))
    seeds.push_back(read_file(entry.path()));
  ASSERT_FALSE(seeds.empty());
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
  for (uint64_t seed : {3u, 11u, 29u}) {
    snap::Graph_Owner g;
    snap::Random_Graph(seed).fill(g);
    seeds.push_back(snap::snapshot_of(g.ctx, seed == 11 ? Snapshot_Use::Undo : Snapshot_Use::Project));
  }
  std::mt19937_64 rng(20261216);
  for (int i = 0; i < 10000; ++i) {
    std::vector<u8> b = seeds[size_t(i) % seeds.size()];
    mutate(b, rng);
    LLVMFuzzerTestOneInput(b.data(), b.size());
  }
}

}  // namespace
