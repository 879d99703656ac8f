// The project thumbnail as JPEG for saving: the asset manager's JPG writer
// encodes the thumbnail's decoded picture on a task-system worker into a
// temporary file of the memory mount, whose bytes are read back and stored.
// A picture larger than the readers take (a capture at a large flipbook
// size, an imported picture) is stored scaled down to fit.
#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "flamelux2/project.h"
#include "qam/image.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/filesystem.h"
#include "qio/mount_mem.h"
#include "qui/thumbnail/thumbnail.h"
#include "serialize/thumbnail_preview.h"

namespace flamelux2 {

namespace {

qam::Context* g_thumbnail_assets = nullptr;
std::atomic<uint64_t> g_next_thumbnail_file{0};

std::vector<uint8_t> encode_with_installed(const qui_thumbnail::Thumbnail* thumbnail) {
  return g_thumbnail_assets ? encode_thumbnail_jpeg_through(g_thumbnail_assets, thumbnail) : std::vector<uint8_t>{};
}

// The decoded picture of the thumbnail's read request, once the request is
// final; none when it did not complete.
qam::Image* thumbnail_image(const qui_thumbnail::Thumbnail* thumbnail) {
  auto* request = static_cast<qam::Resource*>(thumbnail->resource);
  if (!request || qam::resource_wait(request) != qam::Status::COMPLETED) return nullptr;
  return static_cast<qam::Image*>(qam::resource_object(request));
}

// A name on the memory mount that no file holds. The writer opens it with
// CREATE, so the file outlives the writer's close (a linked temporary file
// would vanish there, before its bytes could be read back).
std::optional<std::string> fresh_memory_file_name(qio::Mount* mem) {
  qio::Mem_Fs* fs = qio::mem_fs_of(mem);
  if (!fs) return std::nullopt;
  fs->mutex.lock();
  std::string name;
  do {
    name = fmt::format("thumbnail-{}.jpg", g_next_thumbnail_file.fetch_add(1));
  } while (fs->files.contains(name));
  fs->mutex.unlock();
  return name;
}

void remove_memory_file(qio::Mount* mem, std::string_view name) {
  qio::Mount_Private* m = qio::mount_private(mem);
  m->lock.lock();
  qio::call_remove(mem, name);
  m->lock.unlock();
}

// Where source pixel i of an axis of `from` pixels falls on the axis of `to`
// (<= from) pixels: the output pixel it starts in and the parts of it that
// land there and in the next one, in units of 1/from of a source pixel (a
// source pixel is `to` units, an output pixel `from`).
struct Axis_Share {
  uint32_t first;
  uint64_t in_first;
  uint64_t in_next;
};

Axis_Share axis_share(uint64_t i, uint64_t from, uint64_t to) {
  const uint64_t start = i * to, end = start + to;
  const uint64_t first = start / from, boundary = (first + 1) * from;
  if (end <= boundary) return {uint32_t(first), to, 0};
  return {uint32_t(first), boundary - start, end - boundary};
}

}  // namespace

std::array<uint32_t, 2> thumbnail_stored_size(uint32_t w, uint32_t h) {
  constexpr uint64_t MAX = serialize::THUMBNAIL_SIDE_MAX;
  if (w <= MAX && h <= MAX) return {w, h};
  if (w >= h) return {uint32_t(MAX), uint32_t(std::max<uint64_t>(1, (uint64_t(h) * MAX + w / 2) / w))};
  return {uint32_t(std::max<uint64_t>(1, (uint64_t(w) * MAX + h / 2) / h)), uint32_t(MAX)};
}

qam::Image* thumbnail_scaled_picture(const qam::Image_Layer& layer, const Allocator& allocator) {
  const uint32_t w = layer.size.width, h = layer.size.height;
  const auto [to_w, to_h] = thumbnail_stored_size(w, h);
  if (to_w == w && to_h == h) return nullptr;
  qam::Image_Layer source;
  bool ok = qam::image_layer_init(&source, layer.name, layer.format, layer.size, layer.pixels,
                                  qam::Image_Layer_Mode::COPY, allocator) &&
            qam::image_layer_to_unorm8(&source, allocator);
  const qam::Image_Format_Info* info = ok ? qam::image_format_info(source.format) : nullptr;
  qam::Image* out = info ? qam::image_new("", allocator) : nullptr;
  qam::Image_Layer* scaled =
      out ? qam::image_add_layer(out, "main", source.format, {to_w, to_h}, {}, qam::Image_Layer_Mode::COPY, allocator)
          : nullptr;
  if (!scaled) {
    qam::image_free(out, allocator);
    qam::image_layer_fini(&source, allocator);
    return nullptr;
  }
  // Source rows stream through; each adds to at most two output rows, so
  // only those two are kept. Sums are exact: every output pixel gathers
  // w x h units of weight from the pixels it covers.
  const size_t c = info->channels, row_values = size_t(to_w) * c;
  std::vector<Axis_Share> columns(w);
  for (uint32_t x = 0; x < w; ++x) columns[x] = axis_share(x, w, to_w);
  std::vector<uint64_t> row(row_values), current(row_values, 0), next(row_values, 0);
  const uint64_t total = uint64_t(w) * h;
  uint32_t out_row = 0;
  auto emit = [&] {
    uint8_t* dst = scaled->pixels.data() + size_t(out_row) * row_values;
    for (size_t k = 0; k < row_values; ++k) dst[k] = uint8_t((current[k] + total / 2) / total);
    std::swap(current, next);
    std::fill(next.begin(), next.end(), 0);
    ++out_row;
  };
  for (uint32_t y = 0; y < h; ++y) {
    std::fill(row.begin(), row.end(), 0);
    const uint8_t* src = source.pixels.data() + size_t(y) * w * c;
    for (uint32_t x = 0; x < w; ++x) {
      const Axis_Share& s = columns[x];
      for (size_t k = 0; k < c; ++k) {
        row[s.first * c + k] += src[x * c + k] * s.in_first;
        if (s.in_next) row[(s.first + 1) * c + k] += src[x * c + k] * s.in_next;
      }
    }
    const Axis_Share s = axis_share(y, h, to_h);
    while (out_row < s.first) emit();
    for (size_t k = 0; k < row_values; ++k) {
      current[k] += row[k] * s.in_first;
      if (s.in_next) next[k] += row[k] * s.in_next;
    }
  }
  while (out_row < to_h) emit();
  qam::image_layer_fini(&source, allocator);
  return out;
}

std::vector<uint8_t> encode_thumbnail_jpeg_through(qam::Context* assets, const qui_thumbnail::Thumbnail* thumbnail) {
  qam::Image* image = thumbnail_image(thumbnail);
  qio::Mount* mem = assets->qio_ctx->mem_mount;
  if (!image || !mem) return {};
  const std::optional<std::string> name = fresh_memory_file_name(mem);
  if (!name) return {};
  const std::string path = fmt::format("{}://{}", qio::mount_private(mem)->label, *name);
  qam::Image* scaled = image->layers.empty() ? nullptr : thumbnail_scaled_picture(*image->layers[0], heap_allocator());
  // Flags 0: the writer works on its own copy (it converts pixels in place)
  // at its default quality.
  qam::Resource* write = qam::write_file(assets, path, "JPG", scaled ? scaled : image, 0);
  if (scaled) qam::image_free(scaled, heap_allocator());
  std::vector<uint8_t> jpeg;
  if (write) {
    if (qam::resource_wait(write) == qam::Status::COMPLETED) {
      if (std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(assets->qio_ctx, path))
        jpeg = std::move(*bytes);
    }
    qam::dispose(assets, write);
  }
  remove_memory_file(mem, *name);
  return jpeg;
}

void install_thumbnail_jpeg_encoder(qam::Context* assets) {
  g_thumbnail_assets = assets;
  encode_thumbnail_jpeg = assets ? encode_with_installed : nullptr;
}

}  // namespace flamelux2
