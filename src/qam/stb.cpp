// The one compilation of the stb image decoder and encoder in the program.
// Their global options keep their defaults: no vertical flip, TGA run-length
// encoding on, PNG compression level 8.
#include <cstdlib>

#include "qam/image_formats.h"
#include "qam/read_limits.h"

namespace {

// The decoder's allocations count as the reader's.
void* counted_malloc(size_t n) {
  qam::image_read_bytes_allocated += n;
  return std::malloc(n);
}
void* counted_realloc(void* p, size_t n) {
  qam::image_read_bytes_allocated += n;
  return std::realloc(p, n);
}

}  // namespace

#define STBI_MALLOC(n) counted_malloc(n)
#define STBI_REALLOC(p, n) counted_realloc(p, n)
#define STBI_FREE(p) std::free(p)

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

#define STBI_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

// The writer keeps its file functions: in this version the HDR encoder to a
// callback is compiled only with them.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#pragma GCC diagnostic pop

namespace qam {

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
