// Latitude-longitude environment maps resampled into octahedral maps, tile
// by tile on the task system.
#include <Imath/half.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "qam/image_formats.h"
#include "qts/context.h"

namespace qam {

namespace {

constexpr uint32_t OCTAHEDRAL_LIMIT = 2048;  // larger sides are transformed, and not below this
constexpr uint32_t TILE = 256;

enum class Image_Wrap : uint64_t { CLAMP = 0, REPEAT = 1 };

// What a sampler needs for one destination pixel. Source pixel i spans i to i + 1 in `coord`, with
// its centre at i + 0.5. `index` counts whole pixels, so a sampler scales it by the channels and
// by its own component size.
struct Sample_Params {
  Image_Size size;  // source
  float coord[2];   // source position in pixels
  uint64_t index;   // destination pixel
  uint32_t channels;
  Image_Wrap wrap[2];
};

using Sampler = void (*)(const uint8_t* src, uint8_t* dst, const Sample_Params& p);

constexpr uint8_t TRANSFORM_OCTAHEDRAL = 1;
constexpr uint8_t TRANSFORM_FLAGS = 3;  // only bit 0 changes what a job computes

// One tile's share of a layer. The spans borrow the layer's pixels and the new buffer, and
// `counter` points into the frame of transform_layer, so all three must outlive that function's
// wait.
struct Transform_Job {
  Transform_Tile tile;
  std::span<const uint8_t> src;
  std::span<uint8_t> dst;
  Image_Size src_size;
  Image_Size dst_size;
  Sampler sampler;
  uint32_t channels;
  uint8_t flags;
  Image_Wrap wrap[2];
  qts::Event_Counter* counter;
};

// ---------------------------------------------------------------- samplers

template <typename T>
T load(const uint8_t* p) {
  // Copied bytewise, so p needs no alignment for T.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Handles one step over an edge, not a full modulo: with size 4 and REPEAT, -1 gives 3 and 4 gives
// 0, but 5 gives 0 too. The clamp in sample_bilinear keeps i between -1 and size + 1.
int wrap_index(int i, int size, Image_Wrap wrap) {
  if (i < 0) return wrap == Image_Wrap::REPEAT ? size - 1 : 0;
  if (i >= size) return wrap == Image_Wrap::REPEAT ? 0 : size - 1;
  return i;
}

// Bilinear filtering of the four source pixels around the position; `In`
// reads one component as a float, `Out` writes one.
template <typename In, typename Out>
void sample_bilinear(const uint8_t* src, uint8_t* dst, const Sample_Params& p, In in, Out out) {
  // Any other channel count writes nothing, and the pixel keeps the zeros transform_layer put
  // there.
  if (p.channels < 1 || p.channels > 4) return;
  // Measures from pixel centres: coordinate 2.25 becomes 1.75, so pixels 1 and 2 are blended with
  // weights 0.25 and 0.75.
  const float hx = p.coord[0] - 0.5f, hy = p.coord[1] - 0.5f;
  const float flx = std::floor(hx), fly = std::floor(hy);
  const float fx = hx - flx, fy = hy - fly;
  const int w = int(p.size.width), h = int(p.size.height);
  // Positions far outside the map (never produced by the mapping) stay in
  // int range before wrapping.
  const int x0 = int(std::clamp(flx, -1.0f, float(w))), y0 = int(std::clamp(fly, -1.0f, float(h)));
  // Both neighbours wrap on their own: in the last column REPEAT pairs column w - 1 with column 0,
  // which closes the longitude seam.
  const int ax = wrap_index(x0, w, p.wrap[0]), bx = wrap_index(x0 + 1, w, p.wrap[0]);
  const int ay = wrap_index(y0, h, p.wrap[1]), by = wrap_index(y0 + 1, h, p.wrap[1]);
  const uint64_t c = p.channels;
  auto at = [&](int x, int y) { return (uint64_t(y) * uint64_t(w) + uint64_t(x)) * c; };
  // The first digit picks the column (a or b), the second the row; each index counts components,
  // not bytes.
  const uint64_t i00 = at(ax, ay), i01 = at(ax, by), i10 = at(bx, ay), i11 = at(bx, by);
  for (uint64_t k = 0; k < c; ++k) {
    float v = 0.0f;
    v += in(src, i00 + k) * (1 - fx) * (1 - fy);
    v += in(src, i01 + k) * (1 - fx) * fy;
    v += in(src, i10 + k) * fx * (1 - fy);
    v += in(src, i11 + k) * fx * fy;
    out(dst, uint64_t(p.index) * c + k, v);
  }
}

template <typename T>
float read_uint(const uint8_t* s, uint64_t i) {
  return float(load<T>(s + i * sizeof(T)));
}

// Rounded to the nearest integer: the weights sum to one only within float
// rounding, and truncation would turn a uniform 7 into 6 here and there.
template <typename T>
void write_uint(uint8_t* d, uint64_t i, float v) {
  // For 32-bit components `top` rounds up to 2^32, so the comparison with >= catches every value
  // the cast could not represent. NaN fails both comparisons and is stored as 0.
  constexpr float top = float(std::numeric_limits<T>::max());
  v += 0.5f;
  store<T>(d + i * sizeof(T), v >= top ? std::numeric_limits<T>::max() : v > 0 ? T(v) : T(0));
}

float read_half(const uint8_t* s, uint64_t i) {
  Imath::half h;
  h.setBits(load<uint16_t>(s + i * 2));
  return float(h);
}

void write_half(uint8_t* d, uint64_t i, float v) { store<uint16_t>(d + i * 2, Imath::half(v).bits()); }

float read_single(const uint8_t* s, uint64_t i) { return load<float>(s + i * 4); }

// Above 10000 the curve bends away from the identity and reaches 65440, the
// half value it then holds, with zero slope at 654400.
void write_rolled_off_half(uint8_t* d, uint64_t i, float v) {
  // Must come before the curve, a parabola that would fall again past this point. It also catches
  // infinity.
  if (v >= 654400.0f) {
    store<uint16_t>(d + i * 2, 0x7BFD);
    return;
  }
  // 100000 becomes about 24405 here; unbent it would overflow to infinity, as any value from 65520
  // up does in a half.
  if (v > 10000.0f) v = (-1.3350929e-7f * v + 0.17473710f) * v + 8265.98f;
  write_half(d, i, v);
}

void sample_bilinear_8(const uint8_t* s, uint8_t* d, const Sample_Params& p) {
  sample_bilinear(s, d, p, read_uint<uint8_t>, write_uint<uint8_t>);
}
void sample_bilinear_16(const uint8_t* s, uint8_t* d, const Sample_Params& p) {
  sample_bilinear(s, d, p, read_uint<uint16_t>, write_uint<uint16_t>);
}
void sample_bilinear_32(const uint8_t* s, uint8_t* d, const Sample_Params& p) {
  sample_bilinear(s, d, p, read_uint<uint32_t>, write_uint<uint32_t>);
}
void sample_bilinear_f16(const uint8_t* s, uint8_t* d, const Sample_Params& p) {
  sample_bilinear(s, d, p, read_half, write_half);
}
void sample_bilinear_f32_to_f16(const uint8_t* s, uint8_t* d, const Sample_Params& p) {
  sample_bilinear(s, d, p, read_single, write_rolled_off_half);
}

// Has to agree with the destination format chosen in transform_layer: F32 sources are written as
// halves, while the other components keep their type.
Sampler sampler_for(Image_Component component) {
  switch (component) {
    case Image_Component::UNORM8:
    case Image_Component::U8:
      return sample_bilinear_8;
    case Image_Component::UNORM16:
    case Image_Component::U16:
      return sample_bilinear_16;
    case Image_Component::U32:
      return sample_bilinear_32;
    case Image_Component::F16:
      return sample_bilinear_f16;
    case Image_Component::F32:
      return sample_bilinear_f32_to_f16;
  }
  return nullptr;
}

// ---------------------------------------------------------------- mapping

float sign(float v) { return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f; }

// The latitude-longitude position (in source pixels) seen by the octahedral
// map at the source-scaled position s.
void octahedral_lookup(float s[2], const Image_Size& src, const Image_Size& dst) {
  const float Sx = float(src.width), Sy = float(src.height);
  const float Dx = float(dst.width), Dy = float(dst.height);
  const float qx = (s[0] + 0.5f) / Sx, qy = (s[1] + 0.5f) / Sy;
  // One pixel of border on each side.
  float tx = qx * Dx / float(int64_t(dst.width) - 2) - 1.0f / Dx;
  // The divisors are positive because image_layer_transform only sends layers whose destination
  // sides are at least 2048.
  float ty = qy * Dy / float(int64_t(dst.height) - 2) - 1.0f / Dy;
  // Mirror across the edges into the neighbouring fold.
  const float fx = std::floor(std::fabs(tx - 0.5f) + 0.5f), fy = std::floor(std::fabs(ty - 0.5f) + 0.5f);
  // fx and fy are 0 inside the map and 1 just outside. With one axis outside, both flip: (-0.01,
  // 0.3) becomes (1.01, 0.7) and wraps to (0.01, 0.7), the point that meets it across the edge.
  // With both outside, wrapping alone leads to the opposite corner.
  if (fx != fy) tx = 1 - tx, ty = 1 - ty;
  tx -= std::floor(tx);
  ty -= std::floor(ty);
  // Unfold the octahedron.
  float px = 2 * tx - 1, py = 2 * ty - 1;
  const float z = 1 - std::fabs(px) - std::fabs(py);
  // The lower half lies in the corner triangles and folds back over the diagonals: px 0.8, py 0.6
  // give z -0.4 and become 0.4, 0.2. Both results are computed before either is assigned, as each
  // needs the other's old value.
  if (z < 0) {
    const float nx = (1 - std::fabs(py)) * sign(px), ny = (1 - std::fabs(px)) * sign(py);
    px = nx, py = ny;
  }
  // Never zero, since the absolute values of px, py and z sum to one.
  const float len = std::sqrt(px * px + py * py + z * z);
  const float dx = px / len, dy = py / len, dz = z / len;
  const double pi = std::numbers::pi;
  // Direction -x lands at u = 0.5 and +x on the seam between 1 and 0. Direction +z gives v = 1,
  // which the flip below turns into the top row.
  const float u = float((std::atan2(double(dy), -double(dx)) + pi) / (2 * pi));
  const float v = float((std::asin(double(dz)) + pi / 2) / pi);
  s[0] = Sx * u;
  s[1] = Sy * (1 - v);
}

// Fills one tile. Tiles do not overlap, so jobs share the destination buffer without locking.
void image_layer_transform_job(void* data, int) {
  auto* job = static_cast<Transform_Job*>(data);
  const float Sx = float(job->src_size.width), Sy = float(job->src_size.height);
  const float Dx = float(job->dst_size.width), Dy = float(job->dst_size.height);
  for (uint32_t y = job->tile.y0; y < job->tile.y1; ++y) {
    for (uint32_t x = job->tile.x0; x < job->tile.x1; ++x) {
      // Scales the destination pixel to the source: from 8192 to 4096 wide, x = 100 starts at 200.
      // Without the octahedral flag this would be a plain resize.
      float s[2] = {float(x) / Dx * Sx, float(y) / Dy * Sy};
      if (job->flags & TRANSFORM_OCTAHEDRAL) octahedral_lookup(s, job->src_size, job->dst_size);
      Sample_Params p{job->src_size, {s[0], s[1]}, uint64_t(y) * job->dst_size.width + x, job->channels,
                      {job->wrap[0], job->wrap[1]}};
      job->sampler(job->src.data(), job->dst.data(), p);
    }
  }
  // Must stay the last use of the job: once every tile is counted, the waiting thread may destroy
  // jobs and counter.
  qts::event_counter_done(job->counter);
}

// Replaces the layer's pixels with the octahedral map, blocking until all tiles are done. Up to
// the call of image_layer_init a failure leaves the layer untouched.
bool transform_layer(Image_Layer* layer, qts::Context* qts_ctx, const Allocator& a) {
  const Image_Format_Info* info = image_format_info(layer->format);
  // A layer without pixels has no position to sample.
  if (!info || layer->size.width == 0 || layer->size.height == 0) return false;
  const Image_Size dst_size = transform_destination_size(layer->size);
  const bool single = info->component == Image_Component::F32;
  const Image_Format dst_format =
      single ? image_format_with_channels(Image_Component::F16, info->channels) : layer->format;
  uint64_t bytes = 0;
  if (!image_byte_count(dst_format, dst_size.width, dst_size.height, &bytes)) return false;
  auto* dst = static_cast<uint8_t*>(a.alloc(bytes));
  if (!dst) return false;
  std::memset(dst, 0, bytes);

  const std::vector<Transform_Tile> tiles = transform_tiles(dst_size);
  qts::Event_Counter counter;
  counter.event.ctx = qts_ctx;
  // Set in full before the first job is queued, so that an early finisher cannot bring the count
  // to zero while others are still to come.
  counter.count = int64_t(tiles.size());
  std::vector<Transform_Job> jobs;
  jobs.reserve(tiles.size());
  for (const Transform_Tile& t : tiles) {
    jobs.push_back(Transform_Job{t, layer->pixels, {dst, bytes}, layer->size, dst_size, sampler_for(info->component),
                                 info->channels, TRANSFORM_FLAGS, {Image_Wrap::REPEAT, Image_Wrap::CLAMP}, &counter});
  }
  // Queued only after the vector is complete, because the tasks keep pointers to its elements.
  for (Transform_Job& job : jobs) qts::queue(qts_ctx, image_layer_transform_job, &job);
  qts::event_wait_counter(&counter);

  // A copy, because the call below rewrites the layer that holds the original.
  std::string name = layer->name;
  // On success the layer owns the buffer; on failure it is still this function's to free.
  if (!image_layer_init(layer, name, dst_format, dst_size, {dst, bytes}, Image_Layer_Mode::TAKE, a)) {
    a.free(dst, bytes);
    return false;
  }
  image_layer_add_metadata(layer, "TRANSFER", "HDRI_F32_TO_F16", a);
  image_layer_add_metadata(layer, "PROJECTION", "OCTAHEDRAL", a);
  return true;
}

}  // namespace

// Halves each side but not below the limit: 8192 x 4096 gives 4096 x 2048, while 3000 x 1500 gives
// 2048 x 2048, so a short side can grow.
Image_Size transform_destination_size(Image_Size s) {
  if (s.width <= OCTAHEDRAL_LIMIT && s.height <= OCTAHEDRAL_LIMIT) return s;
  return {std::max(s.width / 2, OCTAHEDRAL_LIMIT), std::max(s.height / 2, OCTAHEDRAL_LIMIT)};
}

// Row by row, with the counts rounded up and the last tiles cut to the map: a width of 2100 gives
// 9 columns, the last from 2048 to 2100. Together they cover each pixel once.
std::vector<Transform_Tile> transform_tiles(Image_Size d) {
  std::vector<Transform_Tile> tiles;
  const uint32_t tx = (d.width + TILE - 1) / TILE, ty = (d.height + TILE - 1) / TILE;
  tiles.reserve(size_t(tx) * ty);
  for (uint32_t i = 0; i < ty; ++i) {
    for (uint32_t j = 0; j < tx; ++j) {
      tiles.push_back({TILE * j, TILE * i, std::min(d.width, TILE * (j + 1)), std::min(d.height, TILE * (i + 1))});
    }
  }
  return tiles;
}

// Layers within the limit on both sides keep their projection and format. The first failure stops
// the loop, and layers before it stay transformed.
bool image_layer_transform(Image* image, qts::Context* qts_ctx, const Allocator& allocator) {
  for (Image_Layer* layer : image->layers) {
    const Image_Size s = layer->size;
    if (s.width <= OCTAHEDRAL_LIMIT && s.height <= OCTAHEDRAL_LIMIT) continue;
    if (!transform_layer(layer, qts_ctx, allocator)) return false;
  }
  return true;
}

}  // namespace qam
