/*
 * Parses the text grid in one pass over its lines, where the number of records seen so far decides
 * what a line means: sizes first, then the two corners, then one vector per cell. The size line
 * fixes the cell count and makes the zeroed vector buffer, so it has to come before any vector is
 * stored. A refused line releases the half-built field and gives null, which fga_read passes on to
 * the asset manager as failure.
 */
#include "qam/format_fga.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "qio/stream.h"
#include "qts/real.h"
#include "qts/utf8.h"

namespace qam {

namespace {

// The first three fields of a record line, trimmed; empty when the line has
// fewer than three fields or a fourth field that is not empty.
bool split_record(std::string_view line, std::string_view fields[3]) {
  // Counts the fields seen: "1,2,3," passes through its empty fourth field, while "1,2" runs out
  // with n at 2 and fails.
  size_t n = 0;
  for (;;) {
    const size_t comma = line.find(',');
    const std::string_view field = qts::trim_white_space(line.substr(0, comma));
    if (n < 3) {
      fields[n] = field;
    } else {
      // Fields after the fourth are not examined.
      return field.empty();
    }
    ++n;
    if (comma == std::string_view::npos) return n >= 3;
    line.remove_prefix(comma + 1);
  }
}

bool read_three(const std::string_view fields[3], double out[3]) {
  for (int i = 0; i < 3; ++i) {
    std::optional<double> v = qts::parse_real_exact(fields[i]);
    if (!v) return false;
    out[i] = *v;
  }
  return true;
}

// Takes a field at any stage of building, since its vectors stay null until the size line is
// accepted. The memory goes to the calling thread's current allocator, which must be the one that
// made the field.
void release(FGA_Field* field) {
  if (!field) return;
  const Allocator& a = context().allocator;
  if (field->vectors.data()) a.free(field->vectors.data(), field->vectors.size() * sizeof(float));
  a.free(field, sizeof(FGA_Field));
}

}  // namespace

FGA_Field* fga_read_bytes(std::span<const uint8_t> bytes) {
  const Allocator& a = context().allocator;
  void* memory = a.alloc(sizeof(FGA_Field), alignof(FGA_Field));
  if (!memory) return nullptr;
  FGA_Field* field = new (memory) FGA_Field();
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t records = 0;
  size_t cell = 0;
  size_t cells = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Empty lines are not counted as records, so they may stand anywhere, even before the sizes.
    if (line.empty()) continue;
    std::string_view fields[3];
    double v[3];
    if (!split_record(line, fields) || !read_three(fields, v)) {
      release(field);
      return nullptr;
    }
    if (records == 0) {
      // Sizes are whole numbers of at least 1 whose product stays within the
      // cell limit; each is checked before anything is multiplied.
      int64_t product = 1;
      for (int i = 0; i < 3; ++i) {
        const float f = float(v[i]);
        // Written as a negation so that NaN is refused too.
        if (!(f >= 1.0f) || f > float(FGA_MAX_CELLS) || std::trunc(f) != f) {
          release(field);
          return nullptr;
        }
        field->num[i] = int64_t(f);
        product *= field->num[i];
        // Testing after each factor means the product is at most 2^24 times 2^24 before the test,
        // far inside 64 bits.
        if (product > FGA_MAX_CELLS) {
          release(field);
          return nullptr;
        }
      }
      // The last line may go without its line end.
      const int64_t lines = int64_t(text.size() + 1) / FGA_LEAST_LINE_BYTES;
      if (product > std::max(lines, FGA_CELLS_OF_ANY_FILE)) {
        qlog::error("FGA file of {} bytes cannot hold the {} x {} x {} vectors its first line announces", bytes.size(),
                    field->num[0], field->num[1], field->num[2]);
        release(field);
        return nullptr;
      }
      cells = size_t(product);
      float* vectors = static_cast<float*>(a.alloc(cells * 4 * sizeof(float), alignof(float)));
      if (!vectors) {
        release(field);
        return nullptr;
      }
      std::fill(vectors, vectors + cells * 4, 0.0f);
      field->vectors = {vectors, cells * 4};
    } else if (records == 1 || records == 2) {
      float* bounds = records == 1 ? field->min_bounds : field->max_bounds;
      for (int i = 0; i < 3; ++i) bounds[i] = float(v[i]);
    } else {
      // Keeps the write below inside the buffer: more vectors than cells refuse the file, fewer do
      // not.
      if (cell == cells) {
        release(field);
        return nullptr;
      }
      float* out = field->vectors.data() + cell * 4;
      out[0] = float(v[0]);
      out[1] = float(v[1]);
      out[2] = float(v[2]);
      // The fourth real tells a cell given by the file from one left at zero.
      out[3] = 1.0f;
      ++cell;
    }
    ++records;
  }
  return field;
}

void fga_free(FGA_Field* field) { release(field); }

bool fga_read(Context*, qio::Stream* stream, uint64_t, void** out_object) {
  // A failed read leaves out_object untouched; a refused text sets it to null.
  std::optional<std::vector<uint8_t>> bytes = qio::stream_read_all(stream);
  if (!bytes) return false;
  FGA_Field* field = fga_read_bytes(*bytes);
  *out_object = field;
  return field != nullptr;
}

void fga_free_untyped(Context*, void* object) { fga_free(static_cast<FGA_Field*>(object)); }

}  // namespace qam
