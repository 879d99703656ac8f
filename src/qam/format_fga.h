#pragma once
// The FGA vector-field reader: a comma-separated text grid of 3D vectors
// (grid size, lower and upper corner of its box, then one vector per cell).
#include <cstdint>
#include <span>

#include "qam/qam.h"

namespace qam {

// Grids above this many cells are refused.
inline constexpr int64_t FGA_MAX_CELLS = int64_t(1) << 24;
// A grid is also bounded by the text after its size line: a vector line
// takes at least FGA_LEAST_LINE_BYTES ("0,0,0" and its line end), so a grid
// of more cells than the rest of the file holds lines for is refused before
// its cells are made, unless it has at most FGA_CELLS_OF_ANY_FILE cells
// (those a file leaves out stay zero).
inline constexpr int64_t FGA_LEAST_LINE_BYTES = 6;
inline constexpr int64_t FGA_CELLS_OF_ANY_FILE = 4096;

struct FGA_Field {
  int64_t num[3] = {};  // cells along x, y, z
  float min_bounds[3] = {};
  float max_bounds[3] = {};
  // Four reals per cell (x, y, z, 1), cells in file order; cells without a
  // vector line stay (0, 0, 0, 0).
  std::span<float> vectors;
};

// The asset reader "FGA".
bool fga_read(Context* ctx, qio::Stream* stream, uint64_t flags, void** out_object);
void fga_free_untyped(Context* ctx, void* object);
void fga_free(FGA_Field* field);

// The reader over the file's bytes; null when the text is refused. The field
// is allocated from the calling thread's allocator.
FGA_Field* fga_read_bytes(std::span<const uint8_t> bytes);

}  // namespace qam
