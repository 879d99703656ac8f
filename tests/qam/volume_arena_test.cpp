/*
 * Fills one grid's leaves from four threads at once and then checks that no value array was
 * overwritten by another thread. The upper and lower nodes are created beforehand on the main
 * thread, because making them changes shared nodes; the threads then share the grid and its arena.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vdb_support.h"

namespace {

using namespace vdb_test;
using qam::Grid_Format;

TEST(VolumeModel, ArenaServesLeavesFromSeveralThreads) {
  Volume_Holder v(new_volume());
  qam::Grid* g = add_grid(v.v, "d", Grid_Format::RGB_F32);
  const int32_t o[3] = {0, 0, 0};
  qam::Upper_Node* upper = qam::grid_find_node(g, heap, o);
  std::vector<qam::Lower_Node*> lowers;
  for (int s = 0; s < 4; ++s) lowers.push_back(qam::node_find_child(upper, s, heap));
  std::vector<std::thread> threads;
  for (int s = 0; s < 4; ++s)
    threads.emplace_back([&, s] {
      for (int t = 0; t < 200; ++t) {
        // Each thread stays in its own lower node, with slots 0 to 199.
        qam::Leaf_Node* leaf = qam::leaf_new(lowers[s], t, g, heap);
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

}  // namespace
