/*
 * Clicks the mode row, then moves, presses and releases at a point below it, printing the UI state
 * after each step. It asserts nothing; its result is the printed trace.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include "kit_node.h"
#include "qui/window.h"
using namespace qui; using namespace qui_graph_parameters;
// The ids are cast to match %llx on every platform.
void dump(Row_Fixture& f, const char* s) {
  printf("== %s hover=%llx active=%llx hoverwin=%p mode=%d\n", s, (unsigned long long)f.h.ctx->hover_id, (unsigned long long)f.h.ctx->active_id, (void*)f.h.ctx->hover_window, (int)f.node->mode);
  for (auto& [id, w] : f.h.ctx->window_state) printf("  win %llx %p open=%d rect=%d %d %d %d z=%d\n", (unsigned long long)id, (void*)w, w->open, w->rect.x, w->rect.y, w->rect.w, w->rect.h, w->z_index);
}
TEST(Dbg, A) {
  Row_Fixture f;
  f.click_row(K_MODE, {300, 11});
  f.row_frame(K_MODE);
  f.h.move({300, 63}); f.row_frame(K_MODE); dump(f, "moved");
  f.h.press(); f.row_frame(K_MODE); dump(f, "pressed");
  f.h.release(); f.row_frame(K_MODE); dump(f, "released");
}
