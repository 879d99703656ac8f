#pragma once
// Puts recorders in place of every pass of the simulator frame for as long
// as it lives. Each call becomes one line, the pass's name followed by its
// arguments, for example
//
//   "swap Advection Advection_Sync"
//   "raymarch_volume Raytrace_Raymarch_LW_Combustion Render 1 0 0 (64,36) (0.5,0.5) ..."
//
// Textures and programs are written by name, booleans as 0 or 1, reals as
// fmt writes them. A test may let an entry run the real pass as well
// (`use_real`).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/simulator/simulator_frame.h"

namespace sim_frame_test {

class Frame_Recorder {
 public:
  Frame_Recorder();
  ~Frame_Recorder();
  Frame_Recorder(const Frame_Recorder&) = delete;
  Frame_Recorder& operator=(const Frame_Recorder&) = delete;

  // Every line so far, in call order.
  std::vector<std::string> calls;
  // Called after a line is recorded, with the line.
  std::function<void(const std::string&)> on_call;

  // The lines whose pass name is `name`.
  std::vector<std::string> of(std::string_view name) const;
  // The pass names only, in call order.
  std::vector<std::string> names() const;
  // Whether some line has the pass name `name`.
  bool called(std::string_view name) const { return !of(name).empty(); }

  // The real pass, still recorded.
  template <typename Entry>
  void use_real(Entry flamelux_simulator::Frame_Passes::*member) {
    real_.*member = flamelux_simulator::default_frame_passes.*member;
  }

  // Every entry runs its real pass as well.
  void use_all_real() {
    real_ = flamelux_simulator::default_frame_passes;
    real_.name = "real";
  }

  // Records a line; used by the recording passes.
  static void record(std::string line);
  // The passes to forward to (none unless `use_real`).
  static flamelux_simulator::Frame_Passes& real();

 private:
  flamelux_simulator::Frame_Passes saved_;
  flamelux_simulator::Frame_Passes real_{};
  Frame_Recorder* previous_ = nullptr;
};

}  // namespace sim_frame_test
