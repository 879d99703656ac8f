#pragma once
// The "Profiler" window: one frame of the frame profiler's ring with its
// figures, and per thread a CPU and a GPU flame graph of its zones. Clicking a
// zone focuses the trees on it; while the window is open every zone keeps its
// durations of the last 128 frames for the tooltips' means.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "qui/context.h"

namespace quorvane_profiler {
struct Profile_Node;
}

namespace flamelux2 {

inline constexpr uint32_t PROFILE_HISTORY_LENGTH = 128;
inline constexpr size_t PROFILER_MAP_RESERVE = 2048;
inline constexpr int PROFILER_KIND_CPU = 0;
inline constexpr int PROFILER_KIND_GPU = 1;

struct Profile_History {
  int64_t cpu[PROFILE_HISTORY_LENGTH];  // ns
  int64_t gpu[PROFILE_HISTORY_LENGTH];  // ns
  uint32_t index;                       // slot of the newest sample
  uint32_t count;                       // samples held
  int64_t last_frame;                   // number of the frame last added
};

using Profile_Node = quorvane_profiler::Profile_Node;
using Profile_Id_Map = std::unordered_map<uint64_t, Profile_Node*>;

// Window state, kept for the whole run (Reset clears only the focus).
extern std::unordered_map<uint64_t, Profile_History> profile_histories;
extern uint64_t profiler_focused_id;  // 0: the whole frame
extern int profiler_focused_kind;     // tree the focus was chosen in

// Draws the window while it is open ("toggle-profiler" opens it).
void ui_profiler(qui::Context* ctx);

// Enters node and its descendants into map and adds one sample per zone for
// frame_number (none when that frame was already added).
void add_nodes_to_map(Profile_Id_Map& map, Profile_Node* node, int64_t frame_number);

// One tree section (header and bars) of a thread; depth -1 hides the root.
// Returns the id of the bar clicked this frame, or 0.
uint64_t ui_profiler_timing_tree(qui::Context* ctx, Profile_Node* root, uint32_t thread_id, int kind, int depth);

struct Profiler_Tree_Result {
  uint64_t clicked = 0;
  int32_t max_top = 0;  // largest bar top reached
};
Profiler_Tree_Result profiler_cpu_tree(qui::Context* ctx, Profile_Node* node, qui::Rect rect, int64_t range_start,
                                       int64_t range_end, int depth);
Profiler_Tree_Result profiler_gpu_tree(qui::Context* ctx, Profile_Node* node, qui::Rect rect, int64_t range_start,
                                       int64_t range_end, int depth);

// Earliest start and latest end over the tree's CPU (or GPU) blocks; a tree
// without such blocks gives (max, min), whose difference is not positive.
std::pair<int64_t, int64_t> profiler_cpu_time_range(const Profile_Node* node);
std::pair<int64_t, int64_t> profiler_gpu_time_range(const Profile_Node* node);

// The bar colour of a zone: the same zone has the same colour everywhere.
qui::Color profiler_zone_color(uint64_t zone_key);
qui::Widget_Result profiler_bar_color(qui::Context* ctx, Profile_Node* node);

// Mean and deviation (ns) of a zone's kept samples; no samples give 0, 0.
struct Profile_Mean {
  int64_t mean = 0;
  int64_t deviation = 0;
};
Profile_Mean profile_history_mean(uint64_t id, bool gpu);
// "%.3f ± %.3f ms" of a mean.
std::string profiler_mean_text(Profile_Mean m);

}  // namespace flamelux2
