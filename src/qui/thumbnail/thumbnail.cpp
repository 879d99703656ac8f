/*
 * Loads pictures in the background and turns them into textures, for image files, bytes in memory
 * and the previews stored in projects. The load functions create a Thumbnail and start its read;
 * update, to be called regularly, carries the pending ones on to Loaded or Failed. A project takes
 * one step more: a job first fetches the preview, whose JPEG bytes are then read through the
 * memory mount. A Context owns its thumbnails until dispose, and its cache maps paths to those
 * that file and project share between callers.
 */
#include "qui/thumbnail/thumbnail.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "qam/image.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/mount_mem.h"
#include "qui/context.h"
#include "qui/renderer/renderer.h"
#include "qui/renderer/texture_from_image.h"

namespace qui_thumbnail {

namespace qr = qui_renderer;

// load_thumbnail_custom takes no context and puts its thumbnails in this one, so it needs init and
// update like any other.
Context g_ctx;

namespace {

qam::Context* assets_of(const Context* ctx) { return ctx->ui ? ctx->ui->qam_ctx : nullptr; }

// New thumbnails go to the end of both lists. thumbnails therefore stays in order of creation,
// which update uses to find the oldest cached one.
Thumbnail* create(Context* ctx, Thumbnail_Kind kind) {
  auto* t = new Thumbnail;
  t->ctx = ctx;
  t->kind = kind;
  t->renderer = ctx->ui ? &ctx->ui->renderer : nullptr;
  ctx->thumbnails.push_back(t);
  ctx->pending.push_back(t);
  return t;
}

void remove_from(std::vector<Thumbnail*>& list, Thumbnail* t) {
  if (auto it = std::find(list.begin(), list.end(), t); it != list.end()) list.erase(it);
}

// The read of an image at path: by content, or "RAW" with the options; the
// image comes GPU-ready (three channels become four).
void start_read(Thumbnail* t, std::string_view path, const std::optional<qam::RAW_Options>& raw) {
  qam::Context* assets = assets_of(t->ctx);
  // Without assets no read starts and resource stays null, which update turns into Failed.
  if (assets == nullptr) return;
  if (raw) {
    qam::RAW_Options options = *raw;
    options.flags = uint16_t(qam::READ_FLAG_GPU);
    t->resource = qam::read_file(assets, path, "RAW", qam::raw_options_to_flags(options));
  } else {
    t->resource = qam::read_file(assets, path, "", qam::READ_FLAG_GPU);
  }
}

// A copy of the bytes as a temporary file of the memory mount; its reader's
// close removes it.
std::optional<std::string> link_into_memory(Context* ctx, std::span<const uint8_t> bytes) {
  qio::Mount* mem = ctx->qio_ctx ? ctx->qio_ctx->mem_mount : nullptr;
  qio::Mem_Fs* fs = mem ? qio::mem_fs_of(mem) : nullptr;
  if (fs == nullptr) return std::nullopt;
  // mem_fs_link_unlocked does not lock by itself, so the file system's mutex is held around it.
  std::lock_guard guard(fs->mutex);
  const std::optional<std::string_view> name = qio::mem_fs_link_unlocked(*fs, bytes.data(), bytes.size(), true);
  if (!name) return std::nullopt;
  return fmt::format("{}://{}", qio::mount_private(mem)->label, *name);
}

void read_from_memory(Thumbnail* t, std::span<const uint8_t> bytes, const std::optional<qam::RAW_Options>& raw) {
  if (const std::optional<std::string> path = link_into_memory(t->ctx, bytes)) start_read(t, *path, raw);
}

// Project thumbnails: the preview read from the file becomes a read of its
// JPEG bytes.
// A file without a usable preview leaves the defaults (and fails).
void start_preview_decode(Thumbnail* t) {
  // Set before the early return, so that a project without a preview is not taken up again in
  // every update.
  t->preview_taken = true;
  if (t->preview.jpeg.empty()) return;
  t->frame_count = int(t->preview.frame_count);
  t->fps = t->preview.fps;
  t->columns = int(t->preview.columns);
  t->rows = int(t->preview.rows);
  // The memory file holds its own copy of the bytes, so the preview can be destroyed below while
  // the read is still running.
  read_from_memory(t, t->preview.jpeg, std::nullopt);
  if (t->preview.manual) t->flags.add(Thumbnail_Flag::Manual);
  serialize::thumbnail_preview_destroy(&t->preview);
}

// The decoded image as a texture; false when there is none to make.
bool make_texture(Thumbnail* t) {
  const qr::Image image = qr::image_from_qam_image(static_cast<const qam::Image*>(qam::resource_object(t->resource)));
  if (image.width <= 0 || image.height <= 0 || t->renderer == nullptr) return false;
  const qr::Texture_Result r = t->renderer->backend->texture_create(t->renderer->ctx, image, qr::Texture_Filter::LINEAR,
                                                                    qr::Texture_Wrap::CLAMP, "Thumbnail");
  if (!r.ok || r.texture == nullptr) return false;
  t->texture = r.texture;
  t->width = image.width;
  t->height = image.height;
  return true;
}

}  // namespace

void init(Context* ctx, qio::Context* qio_ctx, qui::Context* ui) {
  ctx->qio_ctx = qio_ctx;
  ctx->ui = ui;
}

void fini(Context* ctx) {
  // Disposes the cached thumbnails only. The loop after it takes those that callers loaded
  // themselves, and it ends because dispose removes each from the list.
  clear(ctx);
  while (!ctx->thumbnails.empty()) dispose(ctx->thumbnails.back());
  ctx->thumbnails = {};
  ctx->pending = {};
  ctx->cache = {};
}

Thumbnail* load_thumbnail_file(Context* ctx, std::string_view path) {
  Thumbnail* t = create(ctx, Thumbnail_Kind::File);
  t->path = path;
  if (!t->path.empty()) start_read(t, t->path, std::nullopt);
  return t;
}

// With the cache, a path already asked for gives null until it is Loaded, and also after it
// failed, without a new read. Without it, each call makes a new thumbnail that the caller must
// dispose.
Thumbnail* file(Context* ctx, std::string_view path, bool use_cache) {
  if (use_cache) {
    if (auto it = ctx->cache.find(path); it != ctx->cache.end())
      return it->second->flags.has(Thumbnail_Flag::Loaded) ? it->second : nullptr;
  }
  Thumbnail* t = load_thumbnail_file(ctx, path);
  if (use_cache) {
    t->flags.add(Thumbnail_Flag::Cached);
    ctx->cache[t->path] = t;
  }
  return t;
}

Thumbnail* load_thumbnail_custom(std::span<const uint8_t> data, std::optional<qam::RAW_Options> options) {
  Thumbnail* t = create(&g_ctx, Thumbnail_Kind::Custom);
  t->bytes.assign(data.begin(), data.end());
  t->raw = options;
  read_from_memory(t, t->bytes, options);
  return t;
}

Thumbnail* load_thumbnail_project(Context* ctx, std::string_view path) {
  Thumbnail* t = create(ctx, Thumbnail_Kind::Project);
  t->path = path;
  t->event.ctx = ctx->ui ? ctx->ui->qts_ctx : nullptr;
  // The job works through pointers into the thumbnail itself, so the thumbnail must stay where it
  // is until loading is false again; dispose waits for that.
  t->target = {ctx->qio_ctx, t->path, &t->event.mutex, &t->event.cond, &t->loading, &t->preview};
  if (t->event.ctx == nullptr || ctx->qio_ctx == nullptr) return t;  // no preview to wait for: Failed
  // Must be set before the job is queued. A quick job could otherwise finish first, and the flag
  // would then stay true for good.
  t->loading.store(true, std::memory_order_release);
  qts::queue(t->event.ctx, serialize::thumbnail_preview_job, &t->target);
  return t;
}

// Returns the cached entry in whatever state it is, unlike file. A failed project stays cached and
// so is not read again on every frame.
Thumbnail* project(Context* ctx, std::string_view path) {
  if (auto it = ctx->cache.find(path); it != ctx->cache.end()) return it->second;
  Thumbnail* t = load_thumbnail_project(ctx, path);
  t->flags.add(Thumbnail_Flag::Cached);
  ctx->cache[t->path] = t;
  return t;
}

void update(Context* ctx) {
  int completed = 0;
  for (size_t i = 0; i < ctx->pending.size();) {
    Thumbnail* t = ctx->pending[i];
    if (t->kind == Thumbnail_Kind::Project) {
      // The job may still be writing the preview. Its fields are read only once loading is false,
      // and the acquire makes the job's writes visible here.
      if (t->loading.load(std::memory_order_acquire)) {
        i++;
        continue;
      }
      if (!t->preview_taken) start_preview_decode(t);
    }
    // At most COMPLETIONS_PER_FRAME textures are made in one call, to spread the uploads over
    // frames. The loop goes on past the limit so that previews that have arrived still start
    // decoding.
    if (completed >= COMPLETIONS_PER_FRAME || t->flags.has(Thumbnail_Flag::Failed)) {
      i++;
      continue;
    }
    if (t->resource == nullptr) {
      t->flags.add(Thumbnail_Flag::Failed);
      i++;
      continue;
    }
    if (qam::resource_status(t->resource) == qam::Status::PENDING) {
      i++;
      continue;
    }
    // A failed thumbnail stays pending until disposed; it no longer counts.
    if (qam::resource_wait(t->resource) != qam::Status::COMPLETED || !make_texture(t)) {
      t->flags.add(Thumbnail_Flag::Failed);
      i++;
      continue;
    }
    t->flags.add(Thumbnail_Flag::Loaded);
    // The next entry moves to index i, so i is not advanced here.
    ctx->pending.erase(ctx->pending.begin() + ptrdiff_t(i));
    completed++;
  }
  // Evicts by age of creation, not by last use, until the cache is below its limit. A cached
  // thumbnail may be deleted here, so callers ask for it again each frame and do not keep the
  // pointer across update.
  while (ctx->cache.size() >= CACHE_LIMIT) {
    auto oldest = std::find_if(ctx->thumbnails.begin(), ctx->thumbnails.end(),
                               [](const Thumbnail* t) { return t->flags.has(Thumbnail_Flag::Cached); });
    if (oldest == ctx->thumbnails.end()) break;
    dispose(*oldest);
  }
}

void dispose(Thumbnail* t) {
  if (t == nullptr) return;
  Context* ctx = t->ctx;
  if (t->flags.has(Thumbnail_Flag::Cached)) {
    auto it = ctx->cache.find(t->path);
    // The path may by now belong to another thumbnail, whose entry must stay.
    if (it != ctx->cache.end() && it->second == t) ctx->cache.erase(it);
  }
  remove_from(ctx->pending, t);
  if (t->kind == Thumbnail_Kind::Project) {
    // Waits for the job, which still writes into this thumbnail; deleting it earlier would leave
    // the job with dangling pointers.
    t->event.mutex.lock();
    while (t->loading.load(std::memory_order_acquire)) qts::event_wait(&t->event);
    t->event.mutex.unlock();
    serialize::thumbnail_preview_destroy(&t->preview);
  }
  if (t->resource != nullptr && assets_of(ctx) != nullptr) qam::dispose(assets_of(ctx), t->resource);
  // A texture exists only if make_texture found a renderer, so renderer is not null here.
  if (t->texture != nullptr) t->renderer->backend->texture_destroy(t->renderer->ctx, t->texture);
  remove_from(ctx->thumbnails, t);
  delete t;
}

void clear(Context* ctx) {
  // Gathered first, because dispose removes entries from ctx->thumbnails and would upset a loop
  // over it.
  std::vector<Thumbnail*> cached;
  for (Thumbnail* t : ctx->thumbnails)
    if (t->flags.has(Thumbnail_Flag::Cached)) cached.push_back(t);
  for (Thumbnail* t : cached) dispose(t);
  ctx->cache.clear();
}

}  // namespace qui_thumbnail
