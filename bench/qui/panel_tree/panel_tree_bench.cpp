/*
 * Times laying out, encoding and decoding one panel tree that has no free slot left. full_tree
 * builds it by splitting leaves until the slots run out, outside the timed loops. Layout is
 * measured as part of a whole UI frame on the null back end, while encoding and decoding need no
 * UI context.
 */
#include <benchmark/benchmark.h>

#include "qui/layout.h"
#include "qui/panel_tree/panel_tree.h"
#include "qui/renderer/renderer.h"

namespace {

using namespace qui_panel_tree;
namespace qr = qui_renderer;

// 32 leaves under 31 splits: every allocatable slot used.
Panel_Tree full_tree() {
  Panel_Tree t;
  t.root = 1;
  t.nodes[1] = make_leaf(1000);
  // Each pass splits the lowest-numbered leaf and uses two more slots, so 31 splits take the tree
  // from 1 slot to 63. Slot 0 is never a node: as a handle it means that nothing was found. The
  // new ids 1 to 31 stay clear of the first leaf's 1000, and id % 4 cycles through the sides.
  for (Id id = 1; find_free_slot(t) != 0; id++) {
    Handle leaf = 0;
    for (int i = 1; i < NODE_COUNT && leaf == 0; i++)
      if (t.nodes[size_t(i)].tag == Node_Tag::Leaf) leaf = Handle(i);
    split_panel_leaf(&t, leaf, Side(id % 4), id);
  }
  return t;
}

// One frame's layout of a 63-slot tree over a 1600 x 900 window.
void BM_process_node_63_slots(benchmark::State& state) {
  qui::Context* ctx = qui::create_context(qui::default_style(), nullptr, nullptr, nullptr);
  qr::init_renderer(&ctx->renderer, &qr::null_backend, {}, heap_allocator());
  ctx->io.window_size = {1600, 900};
  Panel_Tree tree = full_tree();
  double t = 0;
  for (auto _ : state) {
    t += 1.0 / 60;
    qui::begin_frame(ctx, t);
    qr::reset_draw_list(ctx->renderer.draw_list);
    // Has to come before process_node, which fills in this frame's layout.
    begin_panel_tree_frame(&tree);
    qui::push_layout(ctx, {0, 0, 1600, 900}, {0, 0});
    process_node(ctx, &tree, tree.root);
    qui::drop_layout(ctx);
    qui::end_frame(ctx);
    benchmark::DoNotOptimize(tree.rects.size());
  }
  qui::fini_context(ctx);
  qr::fini_renderer(&ctx->renderer);
  qui::destroy_context(ctx);
}
BENCHMARK(BM_process_node_63_slots);

void BM_encode_layout(benchmark::State& state) {
  const Panel_Tree tree = full_tree();
  for (auto _ : state) benchmark::DoNotOptimize(encode_layout(tree));
}
BENCHMARK(BM_encode_layout);

void BM_decode_layout(benchmark::State& state) {
  const std::string text = encode_layout(full_tree());
  Panel_Tree tree;
  for (auto _ : state) benchmark::DoNotOptimize(decode_layout(&tree, text));
}
BENCHMARK(BM_decode_layout);

}  // namespace
