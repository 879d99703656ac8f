// Build-time generator: writes the built-in images as PNG files.
//   draw_builtin_images <placeholder.png> <shadow.png>
//   draw_builtin_images --icons <folder>
//   draw_builtin_images --pictures <tour_header.png> <about_banner.png>
// The second form draws every entry of the built-in icon table from its
// vector description, at scale 1 into <folder>/x100/<name>.png and at 2.5
// into <folder>/x250/<name>.png. The third draws the guided-tour panel's
// header (718 x 285) and the About window's banner (1282 x 706). The output
// is the same bytes on every run.
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "builtin_icon_glyphs.h"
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

enum class Png_Kind { Rgba, Palette1, Palette4 };

// A whole PNG file of the RGBA pixels. The palette forms hold white at
// 2 or 16 alpha levels (tRNS), so they still decode to RGBA.
std::vector<uint8_t> encode_png(int width, int height, const std::vector<uint8_t>& rgba,
                                Png_Kind kind = Png_Kind::Rgba) {
  const int bits = kind == Png_Kind::Palette1 ? 1 : 4;
  const int levels = kind == Png_Kind::Palette1 ? 2 : 16;
  std::vector<uint8_t> rows;  // filter byte 0 before every row
  for (int y = 0; y < height; ++y) {
    rows.push_back(0);
    if (kind == Png_Kind::Rgba) {
      rows.insert(rows.end(), rgba.begin() + y * width * 4, rgba.begin() + (y + 1) * width * 4);
      continue;
    }
    std::vector<uint8_t> packed(size_t((width * bits + 7) / 8), 0);
    for (int x = 0; x < width; ++x) {
      const int alpha = rgba[size_t(y * width + x) * 4 + 3];
      const int index = (alpha * (levels - 1) + 127) / 255;
      const int bit = x * bits;
      packed[size_t(bit / 8)] |= uint8_t(index << (8 - bits - bit % 8));
    }
    rows.insert(rows.end(), packed.begin(), packed.end());
  }
  uLongf packed_size = compressBound(uLong(rows.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, rows.data(), uLong(rows.size()), 9) != Z_OK) return {};
  packed.resize(packed_size);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> header;
  put_u32(header, uint32_t(width));
  put_u32(header, uint32_t(height));
  if (kind == Png_Kind::Rgba)
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter set, not interlaced
  else
    header.insert(header.end(), {uint8_t(bits), 3, 0, 0, 0});  // palette
  put_chunk(png, "IHDR", header);
  if (kind != Png_Kind::Rgba) {
    std::vector<uint8_t> palette, alphas;
    for (int i = 0; i < levels; ++i) {
      palette.insert(palette.end(), {255, 255, 255});
      alphas.push_back(uint8_t(i * 255 / (levels - 1)));
    }
    put_chunk(png, "PLTE", palette);
    put_chunk(png, "tRNS", alphas);
  }
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return png;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool write_png(const char* path, int width, int height, const std::vector<uint8_t>& rgba) {
  return write_file(path, encode_png(width, height, rgba));
}

struct Icon_Entry {
  std::string_view name;
  int width, height;
  std::string_view layer2;
  std::string_view shares;  // the entry whose picture this one uses
  bool shares_x250;         // also at 2.5 (else only at 1)
};

#define ICON(name, w, h, normal, hover, active, layer2, shares, shares_x250) {name, w, h, layer2, shares, shares_x250 != 0},
const Icon_Entry ICON_TABLE[] = {
#include "flamelux2/builtin_icons/builtin_icon_table.inc"
};
#undef ICON

int round_half_up(double v) { return int(std::floor(v + 0.5)); }

// The x250 size: 2.5 times, except for the entries drawn square at 2.5 and
// "blank", which keeps its size.
std::pair<int, int> x250_size(const Icon_Entry& e) {
  const std::string_view n = e.name;
  if (n == "blank") return {16, 16};
  if (n == "emitter_node_group" || n == "emitter_node_small" || n == "particles_emitter_node_small") return {46, 46};
  if (n == "light_ambient_node_small" || n == "light_ambient_node_small2") return {45, 45};
  if (n == "modifier_node_large") return {55, 55};
  return {round_half_up(2.5 * e.width), round_half_up(2.5 * e.height)};
}

Png_Kind png_kind(std::string_view name) {
  if (name == "blank") return Png_Kind::Palette1;
  if (name == "region_handle_right") return Png_Kind::Palette4;
  return Png_Kind::Rgba;
}

std::vector<uint8_t> draw_icon(const Icon_Entry& e, int out_w, int out_h, int variant) {
  vector_canvas::Picture pic(e.width, e.height);
  builtin_icon_glyphs::draw_glyph(pic, e.name, variant);
  const double sx = double(out_w) / e.width, sy = double(out_h) / e.height;
  // A picture of another shape is scaled evenly and centred.
  const bool same_aspect = std::abs(sx - sy) < 0.1;
  const double s = std::min(sx, sy);
  if (same_aspect) return pic.render(out_w, out_h, sx, sy);
  return pic.render(out_w, out_h, s, s, (out_w - s * e.width) / 2, (out_h - s * e.height) / 2);
}

int draw_icons(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const char* scale : {"x100", "x250"}) std::filesystem::create_directories(folder / scale, ec);
  for (int scale = 0; scale < 2; ++scale) {
    const char* scale_name = scale == 0 ? "x100" : "x250";
    std::map<std::string_view, std::vector<uint8_t>> png_of;  // by entry name, this scale
    // Pixels already drawn, with the entry they belong to: an unrelated
    // entry may not come out the same.
    std::map<std::vector<uint8_t>, std::string> owner;
    // Pictures of their own first, then the entries that share them.
    for (int pass = 0; pass < 2; ++pass)
    for (const Icon_Entry& e : ICON_TABLE) {
      const bool shared = !e.shares.empty() && (scale == 0 || e.shares_x250);
      if (shared != (pass == 1)) continue;
      std::vector<uint8_t> png;
      if (shared) {
        png = png_of.at(e.shares);
      } else {
        const auto [w, h] = scale == 0 ? std::pair{e.width, e.height} : x250_size(e);
        const std::string key = builtin_icon_glyphs::identity_name(e.name);
        std::vector<uint8_t> rgba;
        for (int variant = 0;; ++variant) {
          rgba = draw_icon(e.shares.empty() ? e : *[&] {
            for (const Icon_Entry& c : ICON_TABLE)
              if (c.name == e.shares) return &c;
            return &e;
          }(), w, h, variant);
          rgba.push_back(uint8_t(w));
          rgba.push_back(uint8_t(h));
          auto it = owner.find(rgba);
          if (it == owner.end() || it->second == key || variant > 64) break;
        }
        owner.emplace(rgba, key);
        rgba.resize(rgba.size() - 2);
        png = encode_png(w, h, rgba, png_kind(e.name));
      }
      if (!write_file((folder / scale_name / (std::string(e.name) + ".png")).string(), png)) {
        std::fprintf(stderr, "draw_builtin_images: could not write %s/%s.png\n", scale_name,
                     std::string(e.name).c_str());
        return 1;
      }
      png_of.emplace(e.name, std::move(png));
    }
  }
  return 0;
}

// ---- the two wide pictures: a dusk gradient with flames rising from a
// glowing floor, each flame's layers drawn as masks over it.

struct Rgb {
  double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// One flame tongue in a 100-high design box: a teardrop from a round base
// up to a point, leaning by `lean`.
void tongue(vector_canvas::Picture& pic, double cx, double base, double r, double height, double lean) {
  pic.circle({cx, base - r}, r);
  pic.polygon({{cx - r, base - r}, {cx + r, base - r}, {cx + lean, base - r - height}});
}

// A flame at a fraction of the width, drawn `scale` times the size of the
// tour header's, standing on the floor line.
struct Flame {
  double x, scale;
};

// Where the flames stand and how far the glow at their feet reaches.
struct Flame_Scene {
  std::vector<Flame> flames;
  double floor;             // the flames' base, in design units from the top (0..100)
  double glow_y;            // the glow's centre, a fraction of the height
  double glow_rx, glow_ry;  // its reach, fractions of the width and the height
};

std::vector<uint8_t> draw_flame_picture(int w, int h, const Flame_Scene& scene) {
  // The masks, in a design box as high as the picture and as wide as it is
  // in proportion.
  const double dw = 100.0 * w / h, dh = 100.0;
  vector_canvas::Picture outer(dw, dh), middle(dw, dh), core(dw, dh), floor(dw, dh);
  const double b = scene.floor;
  for (const Flame& f : scene.flames) {
    const double fx = dw * f.x, k = f.scale;
    tongue(outer, fx, b, k * 17, k * 62, k * -4);
    tongue(outer, fx + k * -14, b, k * 10, k * 36, k * -9);
    tongue(outer, fx + k * 15, b, k * 11, k * 42, k * 7);
    tongue(middle, fx, b + k * -2, k * 12, k * 46, k * -3);
    tongue(middle, fx + k * 10, b + k * -2, k * 7, k * 28, k * 5);
    tongue(core, fx, b + k * -4, k * 7, k * 26, k * -2);
  }
  const double centre = dw * scene.flames.front().x;
  floor.box({centre, b + 2}, {dw * 0.32, 1.2}, 1.2);
  const double s = double(h) / dh;
  const std::vector<uint8_t> m_outer = outer.render(w, h, s, s), m_middle = middle.render(w, h, s, s),
                             m_core = core.render(w, h, s, s), m_floor = floor.render(w, h, s, s);
  const Rgb top{18, 12, 40}, bottom{64, 53, 137}, glow{140, 85, 255};
  const Rgb flame_outer{235, 80, 30}, flame_middle{255, 160, 40}, flame_core{255, 240, 190};
  std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
      Rgb c = mix(top, bottom, double(y) / (h - 1));
      // A soft purple glow around the flames' feet.
      const double dx = (x - centre * s) / (scene.glow_rx * w), dy = (y - scene.glow_y * h) / (scene.glow_ry * h);
      c = mix(c, glow, 0.55 * std::exp(-3.0 * (dx * dx + dy * dy)));
      c = mix(c, glow, m_floor[i + 3] / 255.0);
      c = mix(c, flame_outer, m_outer[i + 3] / 255.0);
      c = mix(c, flame_middle, m_middle[i + 3] / 255.0);
      c = mix(c, flame_core, m_core[i + 3] / 255.0);
      rgba[i] = uint8_t(std::lround(c.r));
      rgba[i + 1] = uint8_t(std::lround(c.g));
      rgba[i + 2] = uint8_t(std::lround(c.b));
      rgba[i + 3] = 255;
    }
  return rgba;
}

inline constexpr int TOUR_HEADER_WIDTH = 718, TOUR_HEADER_HEIGHT = 285;
inline constexpr int ABOUT_BANNER_WIDTH = 1282, ABOUT_BANNER_HEIGHT = 706;

int draw_pictures(const char* tour_header, const char* about_banner) {
  // The tour header: one tall flame in the middle.
  const Flame_Scene tour{{{0.5, 1.0}}, 88, 0.85, 0.45, 0.6};
  // The About window shows the banner's upper two thirds behind its text,
  // which reaches down to about 45 % of the picture: the flames stay low,
  // below the text, and the sky above them dark, so that dim text stays as
  // readable there as anywhere in the program.
  const Flame_Scene about{{{0.36, 0.2}, {0.22, 0.14}, {0.5, 0.15}}, 64, 0.65, 0.3, 0.1};
  if (!write_png(tour_header, TOUR_HEADER_WIDTH, TOUR_HEADER_HEIGHT,
                 draw_flame_picture(TOUR_HEADER_WIDTH, TOUR_HEADER_HEIGHT, tour)) ||
      !write_png(about_banner, ABOUT_BANNER_WIDTH, ABOUT_BANNER_HEIGHT,
                 draw_flame_picture(ABOUT_BANNER_WIDTH, ABOUT_BANNER_HEIGHT, about))) {
    std::fprintf(stderr, "draw_builtin_images: could not write the pictures\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--icons") return draw_icons(argv[2]);
  if (argc == 4 && std::string_view(argv[1]) == "--pictures") return draw_pictures(argv[2], argv[3]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <placeholder.png> <shadow.png> | --icons <folder> | --pictures <tour.png> <about.png>\n", argv[0]);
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
