// Build-time generator: writes the built-in images as 8-bit RGBA PNG files.
//   draw_builtin_images <placeholder.png> <shadow.png>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qui/sdl/builtin_pixels.h"

namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

void put_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put_u32(out, uint32_t(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

bool write_png(const char* path, int width, int height, const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> rows;  // filter byte 0 before every row
  for (int y = 0; y < height; ++y) {
    rows.push_back(0);
    rows.insert(rows.end(), rgba.begin() + y * width * 4, rgba.begin() + (y + 1) * width * 4);
  }
  uLongf packed_size = compressBound(uLong(rows.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, rows.data(), uLong(rows.size()), 9) != Z_OK) return false;
  packed.resize(packed_size);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> header;
  put_u32(header, uint32_t(width));
  put_u32(header, uint32_t(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter set, not interlaced
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <placeholder.png> <shadow.png>\n", argv[0]);
    return 2;
  }
  using namespace qui_sdl;
  if (!write_png(argv[1], PLACEHOLDER_SIZE, PLACEHOLDER_SIZE, draw_placeholder_icon()) ||
      !write_png(argv[2], SHADOW_WIDTH, SHADOW_HEIGHT, draw_shadow())) {
    std::fprintf(stderr, "%s: could not write the images\n", argv[0]);
    return 1;
  }
  return 0;
}
