// Draws the splash screen's art at build time, the same bytes on every run:
// a looping procedural flame of 300 frames ("frame0.jpg" to "frame299.jpg",
// 640 x 304 JPEG) stored in a zip archive written through the program's own
// zip mount, and the 652 x 441 RGBA overlay PNG: a rounded dark frame around
// the animation with the product name in the UI's bold font.
//
//   make_splash_art <frames.zip> <overlay.png> <font.ttf>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/mount.h"
#include "qio/mount_zip.h"
#include "qio/stream.h"

namespace {

constexpr int FRAME_W = 640, FRAME_H = 304, FRAMES = 300;
constexpr int OVERLAY_W = 652, OVERLAY_H = 441;
// Every entry carries this time (2026-01-01 00:00 UTC), not the build's.
constexpr int64_t ENTRY_TIME_NS = 1767225600LL * 1'000'000'000;

uint32_t hash3(int32_t x, int32_t y, int32_t z) {
  uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ uint32_t(z) * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}

float smooth(float t) { return t * t * (3 - 2 * t); }

// Value noise on a lattice whose y repeats every `period` cells, so that a
// pattern scrolled by exactly one period loops without a seam.
float noise(float x, float y, int octave, int period) {
  const float fx = std::floor(x), fy = std::floor(y);
  const int32_t ix = int32_t(fx), iy = int32_t(fy);
  const float tx = smooth(x - fx), ty = smooth(y - fy);
  auto at = [&](int32_t cx, int32_t cy) {
    const int32_t wy = ((cy % period) + period) % period;
    return float(hash3(cx, wy, octave) & 0xffffu) / 65535.0f;
  };
  const float a = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
  const float b = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
  return a + (b - a) * ty;
}

// Heat in [0, 1] at pixel (x, y) of frame f: turbulent noise rising through
// a flame-shaped envelope standing on the bottom edge.
float heat(int x, int y, int f) {
  const float u = (float(x) + 0.5f) / FRAME_W, v = 1.0f - (float(y) + 0.5f) / FRAME_H;  // v 0 at the bottom
  const float phase = float(f) / FRAMES;
  constexpr int BASE_PERIOD = 4;
  float sum = 0, amplitude = 0.5f;
  for (int o = 0; o < 4; ++o) {
    const int period = BASE_PERIOD << o;
    const float scale = float(period);
    // One period of scroll per loop at every octave.
    sum += amplitude * noise(u * scale * 2.1f, v * scale - phase * float(period), o, period);
    amplitude *= 0.5f;
  }
  const float centre = 0.5f + 0.04f * std::sin(6.2831853f * (phase + v));
  const float width = 0.36f * (1.0f - 0.75f * v);
  const float across = std::max(0.0f, 1.0f - std::abs(u - centre) / std::max(width, 1e-3f));
  const float envelope = across * across * std::max(0.0f, 1.25f - v * 1.1f);
  return std::clamp(envelope * (0.55f + sum) * 1.35f - 0.25f * v, 0.0f, 1.0f);
}

std::array<uint8_t, 3> flame_color(float h) {
  // Black, deep red, orange, yellow, near white.
  static constexpr std::array<std::array<float, 3>, 5> STOPS{
      {{0.02f, 0.02f, 0.03f}, {0.45f, 0.04f, 0.02f}, {0.95f, 0.35f, 0.05f}, {1.0f, 0.78f, 0.25f}, {1.0f, 0.97f, 0.85f}}};
  const float s = h * float(STOPS.size() - 1);
  const size_t i = std::min(size_t(s), STOPS.size() - 2);
  const float t = s - float(i);
  std::array<uint8_t, 3> out{};
  for (size_t c = 0; c < 3; ++c)
    out[c] = uint8_t(std::lround(255.0f * (STOPS[i][c] + (STOPS[i + 1][c] - STOPS[i][c]) * t)));
  return out;
}

void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* p = static_cast<const uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

std::vector<uint8_t> frame_jpeg(int f) {
  std::vector<uint8_t> rgb(size_t(FRAME_W) * FRAME_H * 3);
  for (int y = 0; y < FRAME_H; ++y)
    for (int x = 0; x < FRAME_W; ++x) {
      const std::array<uint8_t, 3> c = flame_color(heat(x, y, f));
      std::copy(c.begin(), c.end(), rgb.begin() + (size_t(y) * FRAME_W + size_t(x)) * 3);
    }
  std::vector<uint8_t> jpeg;
  stbi_write_jpg_to_func(append_bytes, &jpeg, FRAME_W, FRAME_H, 3, rgb.data(), 80);
  return jpeg;
}

bool write_archive(const std::string& path) {
  std::filesystem::remove(path);
  qio::Context ctx;
  ctx.sys_mount = qio::mount_unlocked(&ctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
  if (ctx.sys_mount == nullptr) return false;
  const qio::File_Flags flags{qio::File_Flag::READ, qio::File_Flag::WRITE, qio::File_Flag::CREATE};
  qio::Mount* archive = qio::mount(&ctx, "splash", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::zip_kind,
                                   qio::Mount_Request{flags, path});
  bool ok = archive != nullptr;
  for (int f = 0; ok && f < FRAMES; ++f) {
    const std::vector<uint8_t> jpeg = frame_jpeg(f);
    qio::Stream* data = qio::create_temp_file(&ctx);
    ok = data != nullptr && qio::stream_write_all(data, jpeg.data(), jpeg.size());
    qio::Zip* zip = qio::zip_of(archive);
    const std::string name = "frame" + std::to_string(f) + ".jpg";
    ok = ok && qio::zip_locked(zip, [&] { return qio::zip_write_unlocked(zip, name, data, ENTRY_TIME_NS); });
    qio::stream_close(data);  // the temporary file goes with it
  }
  if (archive != nullptr) qio::unmount(&ctx, archive);
  qio::unmount_unlocked(&ctx, ctx.sys_mount);
  return ok;
}

// Coverage of a rounded rectangle's inside at a pixel centre, one pixel soft.
float inside_rounded(float x, float y, float w, float h, float r) {
  const float qx = std::max(std::abs(x - w / 2) - (w / 2 - r), 0.0f);
  const float qy = std::max(std::abs(y - h / 2) - (h / 2 - r), 0.0f);
  const float d = std::sqrt(qx * qx + qy * qy) - r;
  return std::clamp(0.5f - d, 0.0f, 1.0f);
}

bool write_overlay(const std::string& path, const std::string& font_path) {
  std::ifstream font_file(font_path, std::ios::binary);
  const std::vector<uint8_t> font((std::istreambuf_iterator<char>(font_file)), std::istreambuf_iterator<char>());
  stbtt_fontinfo info;
  if (font.empty() || !stbtt_InitFont(&info, font.data(), stbtt_GetFontOffsetForIndex(font.data(), 0))) return false;

  std::vector<uint8_t> rgba(size_t(OVERLAY_W) * OVERLAY_H * 4, 0);
  // The panel below the animation and the border, dark, with rounded corners;
  // the animation's area (x 12 to 651, y 0 to 303) stays clear.
  for (int y = 0; y < OVERLAY_H; ++y)
    for (int x = 0; x < OVERLAY_W; ++x) {
      const float cover = inside_rounded(float(x) + 0.5f, float(y) + 0.5f, OVERLAY_W, OVERLAY_H, 16);
      const bool animation = x >= 12 && y < 304;
      const float a = animation ? 0.0f : cover;
      uint8_t* p = &rgba[(size_t(y) * OVERLAY_W + size_t(x)) * 4];
      p[0] = 18, p[1] = 19, p[2] = 21, p[3] = uint8_t(std::lround(a * 255));
    }
  // "Flamelux", centred in the panel.
  const char* text = "Flamelux";
  const float scale = stbtt_ScaleForPixelHeight(&info, 56);
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
  float width = 0;
  for (const char* c = text; *c != 0; ++c) {
    int advance = 0, lsb = 0;
    stbtt_GetCodepointHMetrics(&info, *c, &advance, &lsb);
    width += float(advance) * scale;
    if (c[1] != 0) width += float(stbtt_GetCodepointKernAdvance(&info, c[0], c[1])) * scale;
  }
  float pen = (OVERLAY_W - width) / 2;
  const int baseline = 304 + (OVERLAY_H - 304) / 2 + int(float(ascent + descent) * scale / 2);
  for (const char* c = text; *c != 0; ++c) {
    int w = 0, h = 0, xoff = 0, yoff = 0;
    unsigned char* glyph = stbtt_GetCodepointBitmapSubpixel(&info, scale, scale, pen - std::floor(pen), 0, *c, &w, &h,
                                                            &xoff, &yoff);
    for (int gy = 0; gy < h; ++gy)
      for (int gx = 0; gx < w; ++gx) {
        const int x = int(std::floor(pen)) + xoff + gx, y = baseline + yoff + gy;
        if (x < 0 || y < 0 || x >= OVERLAY_W || y >= OVERLAY_H) continue;
        const float a = float(glyph[size_t(gy) * size_t(w) + size_t(gx)]) / 255.0f;
        uint8_t* p = &rgba[(size_t(y) * OVERLAY_W + size_t(x)) * 4];
        for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::lround(float(p[k]) * (1 - a) + 240.0f * a));
      }
    stbtt_FreeBitmap(glyph, nullptr);
    int advance = 0, lsb = 0;
    stbtt_GetCodepointHMetrics(&info, *c, &advance, &lsb);
    pen += float(advance) * scale;
    if (c[1] != 0) pen += float(stbtt_GetCodepointKernAdvance(&info, c[0], c[1])) * scale;
  }
  std::vector<uint8_t> png;
  if (!stbi_write_png_to_func(append_bytes, &png, OVERLAY_W, OVERLAY_H, 4, rgba.data(), OVERLAY_W * 4)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_splash_art <frames.zip> <overlay.png> <font.ttf>\n");
    return 2;
  }
  if (!write_archive(argv[1])) {
    std::fprintf(stderr, "make_splash_art: could not write %s\n", argv[1]);
    return 1;
  }
  if (!write_overlay(argv[2], argv[3])) {
    std::fprintf(stderr, "make_splash_art: could not write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
