#pragma once
// What the rest of the program sees of an export: whether one runs, how far
// it got, which nodes it writes and how the last one ended. The export
// pipeline keeps it up to date on the main thread.
#include <cstdint>
#include <vector>

namespace graph {
struct Node;
}
namespace qui_renderer {
struct Texture;
}

namespace flamelux2 {

// How the last export ended; kept until the next one starts.
enum class Export_Outcome : uint8_t { None = 0, Completed = 1, Cancelled = 2, Failed = 3 };

// One node being exported. `capture` is the latest frame of an image
// export, none until one is written (and for volumes and particles).
struct Export_Group {
  graph::Node* node = nullptr;
  qui_renderer::Texture* capture = nullptr;
};

struct Export_State {
  bool running = false;
  Export_Outcome last_outcome = Export_Outcome::None;
  int64_t frames_written = 0;
  int64_t frames_total = 0;
  double elapsed = 0;  // seconds the export has run
  std::vector<Export_Group> image_exports;
  std::vector<Export_Group> vdb_exports;
  std::vector<Export_Group> particle_exports;
};

// The program's one export.
extern Export_State export_state;

}  // namespace flamelux2
