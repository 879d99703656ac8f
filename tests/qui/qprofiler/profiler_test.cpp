#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qui/qprofiler/profiler.h"

namespace qp = quorvane_profiler;

namespace {

class Profiler : public ::testing::Test {
 protected:
  void SetUp() override { qp::init_global_state({qp::Profiler_Flag::Event_Recording}); }
  void TearDown() override { qp::fini_global_state(); }

  qp::Global_State& s = qp::global_state();

  // The main thread's root in a frame of the ring.
  qp::Thread_Root* main_root(uint32_t frame) {
    for (qp::Thread_Root* r = s.frames[frame].roots; r != nullptr; r = r->next)
      if (r->thread->thread_id == s.threads->thread_id) return r;
    return nullptr;
  }
};

std::vector<qp::Profile_Node*> children(const qp::Profile_Node* n) {
  std::vector<qp::Profile_Node*> out;
  for (qp::Profile_Node* c = n->first_child; c != nullptr; c = c->next_sibling) out.push_back(c);
  return out;
}

size_t free_node_count() {
  size_t n = 0;
  for (qp::Profile_Node* f = qp::global_state().free_nodes; f != nullptr; f = f->next_free) ++n;
  return n;
}

// One zone opened from one place, so that its location is the same each time.
void one_zone(std::string_view name) {
  qp::begin_block(name);
  qp::end_block(name);
}

TEST_F(Profiler, NestedZonesBecomeATreeClosedByTheNextFrameMarker) {
  qp::begin_block("Main Loop");
  one_zone("A");
  qp::begin_block("B");
  one_zone("C");
  qp::end_block("B");
  qp::end_block("Main Loop");
  qp::end_frame();  // builds frame 0, records its marker
  EXPECT_EQ(s.current_frame, 0u);
  qp::end_frame();  // the marker completes frame 0
  ASSERT_EQ(s.last_frame, 0u);
  EXPECT_EQ(s.current_frame, 1u);
  EXPECT_EQ(s.frames[0].node_count, 4);
  EXPECT_EQ(s.frames[0].begin_count, 4);
  EXPECT_GT(s.frames[0].end, 0);
  EXPECT_EQ(s.frame_index, 1);

  qp::Thread_Root* root = main_root(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->current, &root->root);  // every zone closed
  auto top = children(&root->root);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0]->event.name, "Main Loop");
  auto mid = children(top[0]);
  ASSERT_EQ(mid.size(), 2u);
  EXPECT_EQ(mid[0]->event.name, "A");
  EXPECT_EQ(mid[1]->event.name, "B");
  auto leaf = children(mid[1]);
  ASSERT_EQ(leaf.size(), 1u);
  EXPECT_EQ(leaf[0]->event.name, "C");
  EXPECT_EQ(leaf[0]->parent, mid[1]);
  // The node keeps its own copy of the name, not the event buffer's.
  EXPECT_EQ(leaf[0]->event.name.data(), leaf[0]->event.name_buf);
  for (qp::Profile_Node* n : {top[0], mid[0], mid[1], leaf[0]}) {
    EXPECT_EQ(n->duration, n->end - n->begin);
    EXPECT_GE(n->duration, 0);
  }
  EXPECT_LE(top[0]->begin, mid[0]->begin);
  EXPECT_GE(top[0]->end, mid[1]->end);
}

TEST_F(Profiler, RecordingOffRecordsNothingAndTheRingStaysStill) {
  qp::set_flag(qp::Profiler_Flag::Event_Recording, false);
  for (int i = 0; i < 3; ++i) {
    one_zone("Nothing");
    uint32_t before = s.buffer_index;
    qp::end_frame();
    EXPECT_NE(s.buffer_index, before);  // the buffers still swap
    EXPECT_EQ(s.counter.load() >> 31, s.buffer_index);
    EXPECT_EQ(s.counter.load() & 0x7fffffffu, 0u);
  }
  EXPECT_EQ(s.current_frame, 0u);
  EXPECT_EQ(s.frame_index, 0);
  EXPECT_EQ(s.frames[0].begin_count, 0);
  EXPECT_EQ(s.threads, nullptr);
}

TEST_F(Profiler, RingOf128FramesFreesTheOldestAndNodeCountsBalance) {
  for (int i = 0; i < 130; ++i) {
    one_zone("Zone");
    one_zone("Zone");
    qp::end_frame();
  }
  // 129 markers seen: marker m fills slot m % 128 with frame index m - 1; the
  // 128th and 129th wrapped over slots 0 and 1, freeing them.
  EXPECT_EQ(s.current_frame, 1u);
  EXPECT_EQ(s.last_frame, 0u);
  EXPECT_EQ(s.first_frame, 2u);
  EXPECT_EQ(s.frame_index, 129);
  EXPECT_EQ(s.frames[s.first_frame].index, 1);
  EXPECT_EQ(s.frames[s.last_frame].index, 127);
  EXPECT_EQ(s.frames[s.current_frame].index, 128);
  // Every slot holds its frame's two nodes; the four freed nodes were taken
  // again by the two frames built since, nothing was lost or doubled.
  int live = 0;
  for (const qp::Profile_Frame& f : s.frames) {
    EXPECT_EQ(f.node_count, 2);
    live += f.node_count;
  }
  EXPECT_EQ(live, 128 * 2);
  EXPECT_EQ(free_node_count(), 0u);
  EXPECT_EQ(s.view_frame, 127u);  // the last frame before this end_frame
}

TEST_F(Profiler, PausedRefillsOneSlotAndViewFrameStays) {
  for (int i = 0; i < 5; ++i) {
    one_zone("Zone");
    qp::end_frame();
  }
  qp::set_flag(qp::Profiler_Flag::Paused, true);
  uint32_t current = s.current_frame, last = s.last_frame, view = s.view_frame, first = s.first_frame;
  int64_t index = s.frames[current].index;
  for (int i = 0; i < 200; ++i) {
    one_zone("Zone");
    qp::end_frame();
  }
  EXPECT_EQ(s.current_frame, current);
  EXPECT_EQ(s.last_frame, last);
  EXPECT_EQ(s.first_frame, first);
  EXPECT_EQ(s.view_frame, view);
  EXPECT_GT(s.frames[current].index, index);  // refilled frame after frame
  EXPECT_EQ(s.frames[current].node_count, 1);
  EXPECT_EQ(s.frames[last].node_count, 1);  // completed frames untouched
  EXPECT_LE(free_node_count(), 1u);         // one node recycled, none piled up
}

TEST_F(Profiler, LongNameKeepsItsFirst256Bytes) {
  std::string name(300, 'x');
  for (int i = 0; i < 300; ++i) name[size_t(i)] = char('a' + i % 26);
  qp::begin_block(name);
  const qp::Event& e = s.events[s.buffer_index][0];
  EXPECT_EQ(e.name, name.substr(0, 256));
  EXPECT_EQ(e.kind, qp::Event_Kind::Begin_Block);
  EXPECT_EQ(e.id, uintptr_t(s.buffer_index) << 31);
  qp::end_frame();
  ASSERT_NE(main_root(0), nullptr);
  EXPECT_EQ(main_root(0)->root.first_child->event.name, name.substr(0, 256));
}

TEST_F(Profiler, EventsPastTheBufferAreDropped) {
  for (int i = 0; i < 16384; ++i) qp::begin_block("Zone");
  qp::begin_block("Dropped");
  EXPECT_EQ(s.counter.load() & 0x7fffffffu, 16385u);
  EXPECT_EQ(s.events[0][16383].name, "Zone");
  qp::end_frame();
  EXPECT_EQ(s.frames[0].begin_count, 16384);
  // Nested 16,384 deep; the innermost is still "Zone".
  const qp::Profile_Node* n = main_root(0)->current;
  EXPECT_EQ(n->event.name, "Zone");
  EXPECT_EQ(n->first_child, nullptr);
}

TEST_F(Profiler, UnbalancedEndStopsThatThreadsNodesForTheFrame) {
  one_zone("A");
  qp::end_block("A");  // closes the root: the thread has no open node
  one_zone("B");
  qp::end_frame();
  EXPECT_EQ(s.frames[0].begin_count, 2);
  EXPECT_EQ(s.frames[0].node_count, 1);
  EXPECT_EQ(main_root(0)->current, nullptr);
  // The next frame starts afresh.
  one_zone("C");
  qp::end_frame();
  EXPECT_EQ(s.frames[1].node_count, 1);
}

TEST_F(Profiler, ZoneKeyNamesAZoneAcrossFramesAndIdTellsOccurrencesApart) {
  std::vector<uint64_t> keys, ids;
  for (int frame = 0; frame < 3; ++frame) {
    for (int i = 0; i < 3; ++i) one_zone("Zone");
    one_zone("Other");
    qp::end_frame();
  }
  qp::end_frame();
  for (uint32_t frame = 0; frame < 3; ++frame) {
    auto nodes = children(&main_root(frame)->root);
    ASSERT_EQ(nodes.size(), 4u);
    std::vector<uint64_t> frame_ids;
    for (int i = 0; i < 3; ++i) {
      keys.push_back(nodes[size_t(i)]->zone_key);
      frame_ids.push_back(nodes[size_t(i)]->id);
      EXPECT_EQ(nodes[size_t(i)]->zone_key >> 63, 0u);
    }
    EXPECT_NE(nodes[3]->zone_key, nodes[0]->zone_key);  // other name
    EXPECT_NE(frame_ids[0], frame_ids[1]);
    EXPECT_NE(frame_ids[1], frame_ids[2]);
    EXPECT_NE(frame_ids[0], frame_ids[2]);
    ids.insert(ids.end(), frame_ids.begin(), frame_ids.end());
  }
  for (uint64_t k : keys) EXPECT_EQ(k, keys[0]);
  // Same zone, same occurrence: the same id in every frame.
  EXPECT_EQ(ids[0], ids[3]);
  EXPECT_EQ(ids[2], ids[8]);
}

// A zone's key follows its name and place, not its order in the frame: two
// zones that swap places keep their keys (the per-frame id is positional).
TEST_F(Profiler, ZoneKeysSurviveAChangeOfOrder) {
  const auto zone_a = [] { one_zone("A"); };
  const auto zone_b = [] { one_zone("B"); };
  zone_a();
  zone_b();
  qp::end_frame();
  zone_b();
  zone_a();
  qp::end_frame();
  qp::end_frame();
  const auto first = children(&main_root(0)->root);
  const auto second = children(&main_root(1)->root);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  ASSERT_EQ(second[0]->event.name, "B");
  EXPECT_EQ(second[1]->zone_key, first[0]->zone_key) << "A";
  EXPECT_EQ(second[0]->zone_key, first[1]->zone_key) << "B";
  EXPECT_NE(first[0]->zone_key, first[1]->zone_key);
}

// Each frame marker measures its own frame: from the start the main loop
// stores, or, for a loop that stores none, from the end of the frame before
// (the first frame from the profiler's start-up).
TEST_F(Profiler, EachFrameMarkerMeasuresItsOwnFrame) {
  struct Case {
    const char* loop;
    bool stores_start;
  };
  for (const Case& c : {Case{"stores each frame's start", true}, Case{"stores no start", false}}) {
    qp::fini_global_state();
    const int64_t before_init = qp::now();
    qp::init_global_state({qp::Profiler_Flag::Event_Recording});
    constexpr uint32_t FRAMES = 4;
    std::vector<int64_t> want;  // each frame's length (for frame 0 without a stored start: its upper bound)
    int64_t previous_end = before_init;
    for (uint32_t i = 0; i < FRAMES; ++i) {
      int64_t start = previous_end;
      if (c.stores_start) s.frame_start = start = qp::now();
      one_zone("Work");
      qp::end_frame();
      want.push_back(s.frame_end - start);
      previous_end = s.frame_end;
    }
    qp::end_frame();  // its marker handling closes the last frame
    ASSERT_EQ(s.last_frame, FRAMES - 1) << c.loop;
    for (uint32_t i = 0; i < FRAMES; ++i) {
      const int64_t d = s.frames[i].duration;
      if (i == 0 && !c.stores_start) {
        EXPECT_GE(d, 0) << c.loop;
        EXPECT_LE(d, want[0]) << c.loop;
      } else {
        EXPECT_EQ(d, want[i]) << c.loop << ", frame " << i;
      }
    }
  }
}

TEST_F(Profiler, AverageOfTheLast32Durations) {
  struct Case {
    const char* what;
    std::vector<int64_t> durations;
    int64_t average;
  };
  const Case cases[] = {
      {"three", {10'000'000, 20'000'000, 40'000'000}, 23'333'333},
      {"one", {7}, 7},
      // 1..40 ms: the ring keeps 9..40 ms.
      {"forty", {}, 24'500'000},
  };
  EXPECT_EQ(qp::get_average("unknown"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qp::Delayed_GPU_Query_List& list = s.delayed[c.what];
    std::vector<int64_t> d = c.durations;
    if (d.empty())
      for (int i = 1; i <= 40; ++i) d.push_back(int64_t(i) * 1'000'000);
    for (int64_t x : d) qp::record_delayed_duration(list, x);
    EXPECT_EQ(qp::get_average(c.what), c.average);
    EXPECT_EQ(list.count, std::min<uint32_t>(uint32_t(d.size()), 32));
  }
}

TEST(ProfilerPool, SmallRequestsShareBlocksLargeOnesStandAlone) {
  qp::Block_Pool pool;
  pool.backing = heap_allocator();
  void* a = pool.alloc(1);
  void* b = pool.alloc(1);
  EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 8);  // alignment 8
  pool.alloc(6553);
  EXPECT_EQ(pool.separate.size(), 0u);
  pool.alloc(6554);
  EXPECT_EQ(pool.separate.size(), 1u);
  for (int i = 0; i < 10; ++i) pool.alloc(6553);  // 6,560 bytes each
  EXPECT_EQ(pool.used_blocks(), 2u);
  EXPECT_EQ(pool.reserved_bytes(), 2 * 65536u + 6554u);
  pool.release();
  EXPECT_EQ(pool.reserved_bytes(), 0u);
}

TEST_F(Profiler, BrokenNodeCountIsFatal) {
  one_zone("Zone");
  qp::end_frame();
  s.frames[0].node_count = 5;
  EXPECT_DEATH(qp::free_frame(s.frames[0]), "Runtime assertion.*1 == 5");
  s.frames[0].node_count = 1;
}

}  // namespace
