// The one compilation of the stb image decoder and encoder in the program.
// Their global options keep their defaults: no vertical flip, TGA run-length
// encoding on, PNG compression level 8.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qam/image_formats.h"
#include "qam/read_limits.h"

namespace {

// Every block the decoder holds carries its size ahead of it, so that what
// the decoder holds at once is known when it asks for more and a request
// past the budget is refused (the decoder then fails with "outofmem").
constexpr size_t BLOCK_HEAD = 16;  // keeps the decoder's blocks 16-byte aligned
constinit thread_local uint64_t decoder_held = 0;
constinit thread_local uint64_t decoder_budget = 0;  // 0: that of an empty file
// What the decoder held when the open budget began: blocks of an enclosing
// read, which count against that read's budget, not this one.
constinit thread_local uint64_t decoder_base = 0;
constinit thread_local bool decoder_refused = false;
// The most the decoder held at once since the open budget began, counted as
// `decoder_held` is (absolute, the blocks of an enclosing read included).
constinit thread_local uint64_t decoder_peak = 0;

size_t block_size(void* p) {
  size_t n = 0;
  std::memcpy(&n, static_cast<uint8_t*>(p) - BLOCK_HEAD, sizeof n);
  return n;
}

bool may_hold(uint64_t more) {
  const uint64_t budget = decoder_budget ? decoder_budget : qam::stb_decode_budget(0);
  const uint64_t held = decoder_held > decoder_base ? decoder_held - decoder_base : 0;
  if (more > budget || held > budget - more) {
    decoder_refused = true;
    return false;
  }
  return true;
}

// The decoder's allocations count as the reader's, each with its head. The
// bytes a block gains are zeroed: the decoder reads some of its state
// before writing it (the tables of a file that defines none), and what it
// decodes must not depend on what the heap held.
void* counted_realloc(void* p, size_t n) {
  const size_t old = p ? block_size(p) : 0;
  if (n > SIZE_MAX - 2 * BLOCK_HEAD) return nullptr;
  if (n > old && !may_hold(n - old + (p ? 0 : BLOCK_HEAD))) return nullptr;
  uint8_t* head = p ? static_cast<uint8_t*>(p) - BLOCK_HEAD : nullptr;
  auto* block = static_cast<uint8_t*>(qam::stb_block_realloc.load(std::memory_order_relaxed)(
      head, p ? old + BLOCK_HEAD : 0, n + BLOCK_HEAD));
  if (!block) return nullptr;
  std::memcpy(block, &n, sizeof n);
  if (n > old) std::memset(block + BLOCK_HEAD + old, 0, n - old);
  decoder_held = decoder_held - old + n + (p ? 0 : BLOCK_HEAD);
  decoder_peak = std::max(decoder_peak, decoder_held);
  qam::image_read_bytes_allocated += n;
  return block + BLOCK_HEAD;
}
void* counted_malloc(size_t n) { return counted_realloc(nullptr, n); }
void counted_free(void* p) {
  if (!p) return;
  decoder_held -= block_size(p) + BLOCK_HEAD;
  std::free(static_cast<uint8_t*>(p) - BLOCK_HEAD);
}

}  // namespace

#define STBI_MALLOC(n) counted_malloc(n)
#define STBI_REALLOC(p, n) counted_realloc(p, n)
#define STBI_FREE(p) counted_free(p)

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wtype-limits"
#pragma GCC diagnostic ignored "-Wshift-negative-value"

// The decoder's doubling of chroma is put right in two ways. Its horizontal
// doubling (4:2:2 files, sampled 2 x 1) weights its last pair wrongly: the
// first pixel of that pair takes 3/4 of the sample before the last instead
// of 3/4 of the last, up to 68 levels off in the column 2 x (samples - 1).
// And a row of at most two chroma samples (a picture 1 to 4 pixels wide,
// sampled 2 x 1 or 2 x 2) has too few samples to interpolate between: the
// JPEG library's own decoder repeats each sample over the pixels it covers
// there, across and down, where the decoder blended them (up to 24 levels
// apart). The decoder's routines are renamed where they are defined (the
// macros take only a name followed by its arguments) and it picks ours,
// declared here under the routines' names.
namespace {
unsigned char* stbi__resample_row_h_2(unsigned char* out, unsigned char* in_near, unsigned char* in_far, int w,
                                      int hs);
unsigned char* stbi__resample_row_hv_2(unsigned char* out, unsigned char* in_near, unsigned char* in_far, int w,
                                       int hs);
[[maybe_unused]] unsigned char* stbi__resample_row_hv_2_simd(unsigned char* out, unsigned char* in_near,
                                                             unsigned char* in_far, int w, int hs);
}  // namespace
#define stbi__resample_row_h_2(...) stbi__resample_row_h_2_replaced(__VA_ARGS__)
#define stbi__resample_row_hv_2(...) stbi__resample_row_hv_2_replaced(__VA_ARGS__)
#define stbi__resample_row_hv_2_simd(...) stbi__resample_row_hv_2_simd_replaced(__VA_ARGS__)

#define STBI_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#undef stbi__resample_row_h_2
#undef stbi__resample_row_hv_2
#undef stbi__resample_row_hv_2_simd

namespace {
// Each of at most two samples covers its two pixels alone.
unsigned char* repeat_samples(unsigned char* out, const unsigned char* in, int w) {
  for (int i = 0; i < w; ++i) out[2 * i] = out[2 * i + 1] = in[i];
  return out;
}

// Each output pixel is 3/4 of its nearer sample and 1/4 of the other
// neighbour, rounded as the decoder rounds; the ends copy their sample.
unsigned char* stbi__resample_row_h_2(unsigned char* out, unsigned char* in_near, unsigned char*, int w, int) {
  const unsigned char* in = in_near;
  if (w <= 2) return repeat_samples(out, in, w);
  out[0] = in[0];
  out[1] = static_cast<unsigned char>((in[0] * 3 + in[1] + 2) >> 2);
  for (int i = 1; i < w - 1; ++i) {
    const int n = 3 * in[i] + 2;
    out[i * 2] = static_cast<unsigned char>((n + in[i - 1]) >> 2);
    out[i * 2 + 1] = static_cast<unsigned char>((n + in[i + 1]) >> 2);
  }
  out[(w - 1) * 2] = static_cast<unsigned char>((in[w - 1] * 3 + in[w - 2] + 2) >> 2);
  out[(w - 1) * 2 + 1] = in[w - 1];
  return out;
}

// Rows of chroma sampled 2 x 2: `in_near` is the chroma row that covers the
// output row. Wider rows blend as the decoder blends them.
unsigned char* stbi__resample_row_hv_2(unsigned char* out, unsigned char* in_near, unsigned char* in_far, int w,
                                       int hs) {
  if (w <= 2) return repeat_samples(out, in_near, w);
  return stbi__resample_row_hv_2_replaced(out, in_near, in_far, w, hs);
}

unsigned char* stbi__resample_row_hv_2_simd(unsigned char* out, unsigned char* in_near, unsigned char* in_far, int w,
                                            int hs) {
  if (w <= 2) return repeat_samples(out, in_near, w);
#if defined(STBI_SSE2) || defined(STBI_NEON)
  return stbi__resample_row_hv_2_simd_replaced(out, in_near, in_far, w, hs);
#else
  return stbi__resample_row_hv_2_replaced(out, in_near, in_far, w, hs);
#endif
}
}  // namespace

// The writer keeps its file functions: in this version the HDR encoder to a
// callback is compiled only with them.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#pragma GCC diagnostic pop

namespace qam {

std::atomic<Stb_Block_Realloc> stb_block_realloc{[](void* block, size_t, size_t bytes) {
  return std::realloc(block, bytes);
}};

Stb_Budget::Stb_Budget(uint64_t bytes)
    : outer_budget_(decoder_budget),
      outer_base_(decoder_base),
      outer_peak_(decoder_peak),
      outer_refused_(decoder_refused) {
  decoder_budget = bytes;
  decoder_base = decoder_held;
  decoder_peak = decoder_held;
  decoder_refused = false;
}
Stb_Budget::~Stb_Budget() {
  decoder_budget = outer_budget_;
  decoder_base = outer_base_;
  // What an inner decoding held at once was held by the enclosing one too.
  decoder_peak = std::max(outer_peak_, decoder_peak);
  decoder_refused = outer_refused_;
}
bool Stb_Budget::refused() const { return decoder_refused; }
void Stb_Budget::widen(uint64_t bytes) { decoder_budget = std::max(decoder_budget, bytes); }
uint64_t Stb_Budget::peak() const { return decoder_peak - decoder_base; }

void stb_forget_failure_reason() { stbi__g_failure_reason = nullptr; }

// The decoder's own tests in the order its loader tries them, so that the
// header read is the one the decoding will follow (stbi_info_from_memory
// tries them in another order).
Stb_Header stb_header(const uint8_t* data, int length) {
  Stb_Header h;
  if (data == nullptr || length <= 0) return h;
  stbi__context s;
  auto is = [&](int (*test)(stbi__context*)) {
    stbi__start_mem(&s, data, length);
    return test(&s) != 0;
  };
  auto info = [&](Stb_Kind kind, int (*read)(stbi__context*, int*, int*, int*)) {
    stbi__start_mem(&s, data, length);
    h.kind = kind;
    h.known = read(&s, &h.width, &h.height, &h.components) != 0 && h.width > 0 && h.height > 0;
    return h;
  };
  if (is(stbi__png_test)) return info(Stb_Kind::PNG, stbi__png_info);
  if (is(stbi__bmp_test)) return info(Stb_Kind::BMP, stbi__bmp_info);
  if (is(stbi__gif_test)) return info(Stb_Kind::GIF, stbi__gif_info);
  if (is(stbi__psd_test)) return info(Stb_Kind::PSD, stbi__psd_info);
  if (is(stbi__pic_test)) return info(Stb_Kind::PIC, stbi__pic_info);
  if (is(stbi__jpeg_test)) return info(Stb_Kind::JPEG, stbi__jpeg_info);
  if (is(stbi__pnm_test)) return info(Stb_Kind::PNM, stbi__pnm_info);
  if (is(stbi__hdr_test)) return info(Stb_Kind::HDR, stbi__hdr_info);
  if (is(stbi__tga_test)) return info(Stb_Kind::TGA, stbi__tga_info);
  return h;
}

}  // namespace qam
