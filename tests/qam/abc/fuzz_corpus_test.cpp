#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "qam/abc/archive.h"
#include "support/test_support.h"

// Replays the corpus kept by the hand-run fuzzer (fuzz/load_fuzz.cpp): every
// input must load or fail cleanly under the sanitizers.
TEST(ArchiveFuzzCorpus, EveryInputLoadsOrFailsCleanly) {
  size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test_support::build_path("FUZZ_CORPUS_DIR"))) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    testing::internal::CaptureStderr();
    alembic::Archive_Result r = alembic::load_ogawa_archive_from_data(bytes);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.archive.arena == nullptr, r.error != alembic::Error::None) << entry.path();
    alembic::archive_destroy(r.archive);
    ++inputs;
  }
  EXPECT_GT(inputs, 0u);
}
