// The project thumbnail as JPEG for saving: the asset manager's JPG writer
// encodes the thumbnail's decoded picture on a task-system worker into a
// temporary file of the memory mount, whose bytes are read back and stored.
#include <atomic>

#include <fmt/format.h>

#include "flamelux2/project.h"
#include "qam/image.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/filesystem.h"
#include "qio/mount_mem.h"
#include "qui/thumbnail/thumbnail.h"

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

}  // namespace

std::vector<uint8_t> encode_thumbnail_jpeg_through(qam::Context* assets, const qui_thumbnail::Thumbnail* thumbnail) {
  qam::Image* image = thumbnail_image(thumbnail);
  qio::Mount* mem = assets->qio_ctx->mem_mount;
  if (!image || !mem) return {};
  const std::optional<std::string> name = fresh_memory_file_name(mem);
  if (!name) return {};
  const std::string path = fmt::format("{}://{}", qio::mount_private(mem)->label, *name);
  // Flags 0: the writer works on its own copy (it converts pixels in place)
  // at its default quality.
  qam::Resource* write = qam::write_file(assets, path, "JPG", image, 0);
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
