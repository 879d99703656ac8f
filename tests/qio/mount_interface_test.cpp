/*
 * Checks the thin call layer between a mount handle and the operations table of its kind. A table
 * with only init filled shows that a call to an empty slot reports failure, or 0 bytes, and leaves
 * size and name outputs alone. The other tests fix the order of the request's source alternatives
 * and the bit positions of the flags, which other code may rely on.
 */
#include <gtest/gtest.h>

#include "qio/mount.h"

namespace {

bool ok_init(qio::Context*, const qio::Mount_Request& r, void** out) {
  *out = nullptr;
  // Index 1 is the string alternative, so only a request with a string source succeeds.
  return r.source.index() == 1;
}

// A kind that fills only init and leaves every other slot empty.
constexpr qio::Mount_Operations sparse_kind{.name = "sparse", .init = ok_init};

}  // namespace

TEST(MountInterface, EmptySlotsAnswerFailure) {
  // Nothing is really mounted: the calls need only the operations pointer.
  qio::Mount_Private p;
  p.operations = &sparse_kind;
  qio::Mount* m = qio::mount_handle(&p);
  qio::File* f = nullptr;
  char buf[4];
  // This value and "unchanged" below would reveal a failing call that writes its output.
  uint64_t size = 7;
  std::vector<qio::Ent> ents;
  qio::Ent_Kind kind = qio::Ent_Kind::DIRECTORY;
  std::string abs = "unchanged";
  EXPECT_FALSE(qio::call_open(m, "x", {qio::File_Flag::READ}, &f));
  EXPECT_FALSE(qio::call_close(m, f));
  EXPECT_EQ(qio::call_read_at(m, f, buf, 4, 0), 0u);
  EXPECT_EQ(qio::call_write_at(m, f, buf, 4, 0), 0u);
  EXPECT_FALSE(qio::call_stat(m, f, &size));
  EXPECT_FALSE(qio::call_truncate(m, f, 0));
  EXPECT_FALSE(qio::call_flush(m, f));
  EXPECT_FALSE(qio::call_ready(m, f));
  qio::call_reset(m, f);  // does nothing
  EXPECT_FALSE(qio::call_remove(m, "x"));
  EXPECT_FALSE(qio::call_rename(m, "x", "y"));
  EXPECT_FALSE(qio::call_list(m, "", &ents));
  EXPECT_FALSE(qio::call_mkdir(m, "d"));
  EXPECT_FALSE(qio::call_rmdir(m, "d"));
  EXPECT_FALSE(qio::call_query(m, "x", &kind));
  EXPECT_FALSE(qio::call_abspath(m, "x", &abs));
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(abs, "unchanged");
  qio::call_fini(&sparse_kind, nullptr, nullptr);  // empty fini does nothing
}

TEST(MountInterface, RequestSourceVariantIndices) {
  qio::Mount_Request none, str{{qio::File_Flag::READ}, std::string("home://a.zip")}, ptr{{}, static_cast<void*>(&none)};
  EXPECT_EQ(none.source.index(), 0u);
  EXPECT_EQ(str.source.index(), 1u);
  EXPECT_EQ(ptr.source.index(), 2u);
  void* inst = &none;
  EXPECT_FALSE(qio::call_init(&sparse_kind, nullptr, none, &inst));
  EXPECT_TRUE(qio::call_init(&sparse_kind, nullptr, str, &inst));
}

TEST(MountInterface, FlagBitsAreNumbered) {
  // Flags are numbered from bit 0: READ is bit 0 and AUTO_UNMOUNT bit 2, giving 0b101.
  EXPECT_EQ((qio::Mount_Flags{qio::Mount_Flag::READ, qio::Mount_Flag::AUTO_UNMOUNT}.bits), 0b101);
  EXPECT_EQ((qio::File_Flags{qio::File_Flag::WRITE, qio::File_Flag::APPEND}.bits), 0b1010);
  EXPECT_EQ(sizeof(qio::Mount_Flags), 1u);
}
