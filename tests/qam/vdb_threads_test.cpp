/*
 * Tests concurrent leaf allocation, and volumes passing through the asset manager on real worker
 * threads. The first test shares one grid's arena between four threads. The VdbAssets fixture
 * starts the workers once for the suite and sets up a mount and an asset context for each test.
 * Its tests issue a request, wait on the resource, check the status and dispose of it, and
 * TearDown lets the workers finish before it removes the mount they use.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <thread>
#include <vector>

#include "qam/qam.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qts/context.h"
#include "support/test_support.h"
#include "vdb_support.h"

namespace {

using namespace vdb_test;
using qam::Grid_Format;

TEST(VolumeModel, ArenaServesLeavesFromSeveralThreads) {
  Volume_Holder v(new_volume());
  qam::Grid* g = add_grid(v.v, "d", Grid_Format::RGB_F32);
  const int32_t o[3] = {0, 0, 0};
  qam::Upper_Node* upper = qam::grid_find_node(g, heap, o);
  // The lower nodes are made here, before a thread starts, because creating one changes the shared
  // upper node. After that each thread fills its own lower node, and the grid with its arena is
  // what they share.
  std::vector<qam::Lower_Node*> lowers;
  for (int s = 0; s < 4; ++s) lowers.push_back(qam::node_find_child(upper, s, heap));
  std::vector<std::thread> threads;
  for (int s = 0; s < 4; ++s)
    threads.emplace_back([&, s] {
      for (int t = 0; t < 200; ++t) {
        qam::Leaf_Node* leaf = qam::leaf_new(lowers[s], t, g, heap);
        // 512 voxels of 12 bytes each; s + 1 keeps the fill apart from zeroed memory.
        std::memset(leaf->values, s + 1, 512 * 12);
      }
    });
  for (auto& t : threads) t.join();
  // Arrays never overlap: each keeps the bytes its own thread wrote.
  for (int s = 0; s < 4; ++s)
    for (int t = 0; t < 200; ++t) {
      const uint8_t* p = lowers[s]->children[t]->values;
      ASSERT_EQ(p[0], s + 1);
      ASSERT_EQ(p[512 * 12 - 1], s + 1);
    }
}

// Volumes through the asset manager: the "VDB" writer on a worker, then the
// reader by content.
class VdbAssets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(qts::resize(2)); }
  static void TearDownTestSuite() { qts::fini(); }
  void SetUp() override {
    qctx.sys_mount = qio::mount(&qctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
    ASSERT_NE(qctx.sys_mount, nullptr);
    ASSERT_TRUE(qam::init(&ctx, &qts::g_ctx, &qctx));
  }
  void TearDown() override {
    qam::fini(&ctx);
    for (;;) {  // queued dispose jobs use the context
      // The lock holds the queue still while the idle flags are read. The workers outlive a single
      // test, so nothing else waits for them here, and unmounting earlier would take the mount
      // from a running job.
      qts::g_ctx.mutex.lock();
      bool idle = qts::g_ctx.queue.empty();
      for (qts::Worker_Thread* w : qts::g_ctx.threads) idle = idle && w->idle.load();
      qts::g_ctx.mutex.unlock();
      if (idle) break;
      sched_yield();
    }
    qio::unmount(&qctx, qctx.sys_mount);
  }
  qio::Context qctx;
  qam::Context ctx;
};

TEST_F(VdbAssets, WrittenThroughARequestAndReadBackByContent) {
  Volume_Holder v(new_volume());
  qam::Grid* g = add_grid(v.v, "density", Grid_Format::R_F32, 2);
  float value = 3.5f;
  set_voxel(g, 100, 200, 300, &value);
  finish_leaves(g);
  // Set to true so that the check after the write can show the flag being cleared.
  v->owned = true;
  std::string path = (test_support::temp_dir() / "frame.vdb").string();

  qam::Resource* w = qam::write_file(&ctx, path, "VDB", v.v, 1);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(qam::resource_wait(w), qam::Status::COMPLETED);
  qam::dispose(&ctx, w);
  EXPECT_FALSE(v->owned);  // handed over, never freed by the asset manager
  ASSERT_EQ(v->grids.size(), 1u);

  qam::Resource* r = qam::read_file(&ctx, path, "", 0);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(qam::resource_wait(r), qam::Status::COMPLETED);
  const auto* back = static_cast<const qam::Volume*>(qam::resource_object(r));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->owned);
  ASSERT_EQ(back->grids.size(), 1u);
  EXPECT_EQ(back->grids[0]->name, "density");
  EXPECT_EQ(voxel_f32(back->grids[0], 100, 200, 300), 3.5f);
  qam::dispose(&ctx, r);  // the reader's volume goes with the asset
}

// A refused write still returns a resource, which reports the refusal through its status and has
// to be disposed of like a successful one. The volume stays with its holder, and no output file
// appears.
TEST_F(VdbAssets, WriteWithoutFlagOneIsUnsupported) {
  Volume_Holder v(new_volume());
  std::filesystem::path path = test_support::temp_dir() / "refused.vdb";
  qam::Resource* w = qam::write_file(&ctx, path.string(), "VDB", v.v, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(qam::resource_wait(w), qam::Status::UNSUPPORTED);
  qam::dispose(&ctx, w);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(v->version, "2.3.4");
}

}  // namespace
