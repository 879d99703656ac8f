/*
 * Turns read-back pixels, stored bottom row first, into top-down export images.
 * `build_convert_jobs` cuts every captured target into tiles, `run_convert_jobs` queues them and
 * blocks until a shared counter reaches zero, and each job clips its tile to both images before
 * mapping the channels. Jobs only borrow the pixel memory, so it has to stay in place until
 * `run_convert_jobs` returns.
 */
#include "flamelux2/export_simulation.h"

#include <Imath/half.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "flamelux2/nodes/node_records.h"
#include "qts/context.h"
#include "qts/sync.h"

// The tile conversion of read-back pixels, on the task system's workers.
// Kept apart from the rest of the export (no GL, no asset manager) so the
// conversion batch can be checked alone under ThreadSanitizer.

namespace flamelux2 {

// ---------------------------------------------------------------- conversion

namespace {

// Half-open ranges counted from the tile's own corner: columns i0 to i1, rows n0 to n1. All zeros
// mean nothing to convert.
struct Tile_Span {
  int64_t i0, i1, n0, n1;
};

// The part of the tile that lies inside the read, the bytes of the read,
// the destination image and its bytes.
Tile_Span clip_tile(const Convert_Image_Job& j, int64_t element_size) {
  const Tile_Span none{0, 0, 0, 0};
  const int64_t sw = j.src_size[0], sh = j.src_size[1], dw = j.dst_size[0], dh = j.dst_size[1];
  const int64_t channels = j.dst_channels;
  if (j.src == nullptr || j.dst == nullptr || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || channels <= 0) return none;
  const int64_t sx = j.src_origin[0], sy = j.src_origin[1], dx = j.dst_origin[0], dy = j.dst_origin[1];
  // A negative origin moves the start inwards: with dx = -10 the first column used is 10, which
  // lands on destination column 0.
  Tile_Span s{std::max<int64_t>({0, -sx, -dx}), std::min<int64_t>({j.tile_size[0], sw - sx, dw - dx}),
              std::max<int64_t>({0, -sy, -dy}), std::min<int64_t>({j.tile_size[1], sh - sy, dh - dy})};
  if (s.i0 >= s.i1 || s.n0 >= s.n1) return none;
  // Source rows are stored bottom-up: a short read holds the bottom rows.
  const int64_t src_pixels = std::max<int64_t>(j.src_len, 0) / (4 * element_size);
  // The pixels needed to hold the bottom row's part. With fewer, no row fits, and the division
  // below relies on a difference that is not negative.
  const int64_t src_end = sx + s.i1;
  if (src_pixels < src_end) return none;
  // Row n needs (sh - 1 - sy - n) * sw + src_end pixels. With sw 100, sh 50, sy 0, src_end 64 and
  // 2500 pixels present, (2500 - 64) / 100 is 24, so n0 becomes 25 and the top 25 rows are
  // skipped.
  s.n0 = std::max(s.n0, sh - 1 - (src_pixels - src_end) / sw - sy);
  const int64_t dst_pixels = std::max<int64_t>(j.dst_len, 0) / (channels * element_size);
  const int64_t dst_end = dx + s.i1;
  if (dst_pixels < dst_end) return none;
  // The destination runs top-down, so a short one loses its last rows instead; the + 1 makes the
  // limit exclusive.
  s.n1 = std::min(s.n1, (dst_pixels - dst_end) / dw - dy + 1);
  if (s.n0 >= s.n1) return none;
  return s;
}

template <typename T>
T luminance_of(const T* rgb);

// v^2.2 of every byte value, exactly as powf gives it.
const std::array<float, 256>& gamma_table() {
  // Built once, even when several workers arrive together; afterwards it is only read.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (size_t v = 0; v < t.size(); v++) t[v] = std::pow(float(v), 2.2f);
    return t;
  }();
  return table;
}

template <>
uint8_t luminance_of<uint8_t>(const uint8_t* rgb) {
  const std::array<float, 256>& g = gamma_table();
  const float l = 0.2126f * g[rgb[0]] + 0.7152f * g[rgb[1]] + 0.0722f * g[rgb[2]];
  // The bytes need no division by 255, since the inverse power returns the sum to the 0 to 255
  // scale: pure red 255 gives about 126.15, truncated to 126.
  return uint8_t(int32_t(std::pow(l, 0.45454547f)));
}

template <>
uint16_t luminance_of<uint16_t>(const uint16_t* rgb) {
  Imath::half r, g, b;
  r.setBits(rgb[0]);
  g.setBits(rgb[1]);
  b.setBits(rgb[2]);
  // Half floats are weighted as they are, without the gamma step of the byte version.
  const float l = 0.2126f * float(r) + 0.7152f * float(g) + 0.0722f * float(b);
  return Imath::half(l).bits();
}

template <typename T>
void convert_tile(const Convert_Image_Job& j) {
  const Tile_Span s = clip_tile(j, int64_t(sizeof(T)));
  if (s.i0 >= s.i1) return;
  // A map entry for a channel the destination lacks would write into the
  // next pixel: such entries are dropped.
  std::array<int32_t, 4> map = j.channel_map;
  for (int64_t c = j.dst_channels; c < 4; c++) map[size_t(c)] = -1;
  const auto* src = reinterpret_cast<const T*>(j.src);
  auto* dst = reinterpret_cast<T*>(j.dst);
  const int64_t sw = j.src_size[0], sh = j.src_size[1], dw = j.dst_size[0], channels = j.dst_channels;
  for (int64_t n = s.n0; n < s.n1; n++) {
    const int64_t y = j.src_origin[1] + n;
    const T* src_row = src + ((sh - 1 - y) * sw + j.src_origin[0]) * 4;
    T* dst_row = dst + ((j.dst_origin[1] + n) * dw + j.dst_origin[0]) * channels;
    for (int64_t i = s.i0; i < s.i1; i++) {
      const T* p = src_row + i * 4;
      T* q = dst_row + i * channels;
      const T l = j.luminance ? luminance_of<T>(p) : T(0);
      for (size_t c = 0; c < 4; c++) {
        const int32_t m = map[c];
        if (m < 0) continue;
        // Entries 0 to 2 pick a source colour channel and higher ones the luminance, so source
        // alpha is never copied. Negative entries leave the destination value as it was.
        q[c] = m > 2 ? l : p[m];
      }
    }
  }
}

}  // namespace

void convert_image_job(void* data, int) {
  auto* job = static_cast<Convert_Image_Job*>(data);
  if (job->half)
    convert_tile<uint16_t>(*job);
  else
    convert_tile<uint8_t>(*job);
  job->mutex->lock();
  // Counting down and signalling under the lock keeps the waiter from missing the wake-up between
  // its check and its sleep, and from returning before the signal while the mutex and condition
  // live on its stack.
  std::atomic_ref<int64_t>(*job->remaining).fetch_sub(1);
  job->cond->signal();
  job->mutex->unlock();
}

std::vector<Convert_Image_Job> build_convert_jobs(const Async_Read& slot) {
  std::vector<Convert_Image_Job> jobs;
  jobs.reserve(16);
  for (const Async_Read_Entry& entry : slot.entries) {
    const Readback_Buffer* b = entry.buffer;
    if (b == nullptr) continue;
    const int32_t width = b->size[0], height = b->size[1];
    for (const Capture_Target& target : entry.targets) {
      const Export_Group_Image* image = target.image;
      if (image == nullptr || image->destination == nullptr) continue;
      // Map entry 3 asks for luminance; without one, the per-pixel weighting is skipped.
      const bool luminance =
          std::find(target.channel_map.begin(), target.channel_map.end(), 3) != target.channel_map.end();
      for (int32_t y = 0; y < height; y += CONVERT_TILE)
        for (int32_t x = 0; x < width; x += CONVERT_TILE) {
          Convert_Image_Job job;
          job.src = static_cast<const uint8_t*>(b->mapped);
          job.src_len = std::max<int64_t>(b->byte_size, 0);
          job.dst = image->pixels.data();
          job.dst_len = int64_t(image->pixels.size());
          job.src_size = b->size;
          job.dst_size = image->size;
          job.src_origin = {x, y};
          job.dst_origin = {x + entry.offset[0], y + entry.offset[1]};
          // Tiles at the right and bottom edges shrink to what is left, so tiles of one target
          // never overlap.
          job.tile_size = {std::min(CONVERT_TILE, width - x), std::min(CONVERT_TILE, height - y)};
          job.luminance = luminance;
          job.channel_map = target.channel_map;
          job.dst_channels = image->destination->channel_count;
          job.half = b->half;
          jobs.push_back(job);
        }
    }
  }
  return jobs;
}

void run_convert_jobs(qts::Context* tasks, std::vector<Convert_Image_Job>& jobs) {
  if (jobs.empty()) return;
  qts::Mutex mutex;
  qts::Cond cond;
  // The full count is set before anything is queued, so early finishers cannot bring it to zero
  // too soon.
  int64_t remaining = int64_t(jobs.size());
  for (Convert_Image_Job& job : jobs) {
    job.mutex = &mutex;
    job.cond = &cond;
    job.remaining = &remaining;
  }
  // Workers get pointers into the vector, which must not grow or move until the wait below ends.
  for (Convert_Image_Job& job : jobs) qts::queue(tasks, convert_image_job, &job);
  mutex.lock();
  while (std::atomic_ref<int64_t>(remaining).load() >= 1) cond.wait(mutex);
  mutex.unlock();
}

}  // namespace flamelux2
