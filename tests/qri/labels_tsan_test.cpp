// Labels made and dropped from two threads: the main thread and the
// hot-reload job both use the labels map and the label pool.
#include <gtest/gtest.h>

#include <thread>

#include "qri/validate.h"

namespace {

using namespace qri;

TEST(Labels_Threads, TwoThreadsMakeAndDropLabelsOfOneName) {
  auto ctx = std::make_unique<Context>();
  ASSERT_TRUE(pool_init(ctx->label_pool, record_stride(sizeof(Label)), 1024, "Label", heap_allocator()));
  Label* keep[2] = {};
  const auto work = [&](int who) {
    for (int i = 0; i < 10000; ++i) destroy_label(create_label(*ctx, "N", Label_Type::PROGRAM));
    keep[who] = create_label(*ctx, "N", Label_Type::PROGRAM);
  };
  std::thread other(work, 1);
  work(0);
  other.join();
  // The survivors are numbered in the order they were made.
  ASSERT_TRUE(keep[0] && keep[1]);
  Label* first = keep[0]->index == 0 ? keep[0] : keep[1];
  Label* second = first == keep[0] ? keep[1] : keep[0];
  EXPECT_EQ(first->name, "N (0)");
  EXPECT_EQ(second->name, "N (1)");
  destroy_label(keep[0]);
  destroy_label(keep[1]);
  EXPECT_TRUE(ctx->labels.empty());
  pool_fini(ctx->label_pool, heap_allocator());
}

}  // namespace
