#pragma once
// The voxel histogram of the parameter panels: one simulated quantity
// (density, temperature, fuel or flames) counted over the whole grid on the
// GPU into 100 bins, painted into a 512 x 128 picture with the caller's
// range bright and the rest dimmed. Dragging on the picture zooms both axes,
// "Log Y" switches the vertical axis, the reset button restores both.
// Main thread only.
#include <array>
#include <cstdint>
#include <string>

namespace qui {
struct Context;
}
namespace qui_renderer {
struct Texture;
}
namespace flamelux_simulator {
struct Context;
}

namespace flamelux2 {

inline constexpr int HISTOGRAM_BINS = 100;
inline constexpr int HISTOGRAM_QUANTITIES = 4;
inline constexpr int HISTOGRAM_WIDTH = 512;
inline constexpr int HISTOGRAM_HEIGHT = 128;

// One per panel, under "#ctx" inside "#voxel_histograms": the 400 counters
// (quantity k owns 100 k to 100 k + 99) and the zoom exponents (x, y) of
// each quantity. `buffer` stays first: its finalizer reads it there.
struct Histogram_Context {
  uint32_t buffer;
  int64_t stamp;  // the step count the counters were made for
  std::array<std::array<double, 2>, HISTOGRAM_QUANTITIES> view;
};

// One per quantity, under "#hist" inside "#voxel_histograms" and the
// quantity's id label. `texture` stays first for its finalizer.
struct Histogram_Preview {
  qui_renderer::Texture* texture;
  bool log_y;
};

// What the GPU passes need of the program: the simulator, and whether they
// must be skipped this frame.
struct Histogram_Gpu {
  flamelux_simulator::Context* sim = nullptr;
  bool export_running = false;
  bool step_in_progress = false;  // the frame's simulation step is running
};

// The widget with the program's simulator and flags.
int ui_histogram(qui::Context* ui, int quantity, double range_min, double range_max);
// The widget with the given GPU side.
int ui_histogram_with(qui::Context* ui, int quantity, double range_min, double range_max, const Histogram_Gpu& gpu);

// The base bin width of a quantity (0.01, 100, 0.01, 0.01); quantities
// outside 0..3 are quantity 0.
double histogram_base_bin_width(int quantity);
// The bin width at a zoom exponent: base / max(10^x, 0.001).
double histogram_bin_width(int quantity, double view_x);

// The axis ticks for a bin width.
struct Histogram_Ticks {
  double step = 0;             // the value between two ticks
  int period = 0;              // every period-th tick is major
  double pixels_per_tick = 0;  // at least twice the tick width
};
Histogram_Ticks histogram_ticks(double bin_width, double preview_width, double tick_width);
// "5.0K", "250", "12.5", "1.25", "0.125".
std::string histogram_tick_label(double value);

}  // namespace flamelux2
