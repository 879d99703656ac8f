#pragma once
// Thumbnails: the small pictures the UI shows (the open project's picture,
// home-screen project cards, video and tour cards). Images are read and
// decoded in the background by the asset manager; `update`, once a frame on
// the main thread, turns finished images into textures (at most two a frame)
// and keeps the home screen's cache under 96 entries.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qam/image_formats.h"
#include "qts/bit_set.h"
#include "qts/context.h"
#include "serialize/thumbnail_preview.h"

namespace qam {
struct Resource;
}
namespace qio {
struct Context;
}
namespace qui {
struct Context;
}
namespace qui_renderer {
struct Renderer;
struct Texture;
}  // namespace qui_renderer

namespace qui_thumbnail {

enum class Thumbnail_Kind : uint64_t { Project = 0, File = 1, Custom = 2 };

enum class Thumbnail_Flag : uint8_t {
  Loaded = 0,  // the texture exists; width and height are valid
  Failed = 1,  // the image could not be read or decoded
  Manual = 2,  // chosen or captured by the user, never replaced automatically
  Cached = 3,  // held by the home screen's cache
};
using Thumbnail_Flags = Bit_Set<Thumbnail_Flag, uint16_t>;

// The cache holds fewer entries than this after each `update`.
inline constexpr size_t CACHE_LIMIT = 96;
// Textures made per `update`: uploads are the expensive part of a frame.
inline constexpr int COMPLETIONS_PER_FRAME = 2;

struct Context;

// One record for the three kinds; the fields after `flags` belong to some
// kinds only.
struct Thumbnail {
  Context* ctx = nullptr;
  Thumbnail_Kind kind = Thumbnail_Kind::Custom;
  qam::Resource* resource = nullptr;  // the image's read request, kept until disposed
  qui_renderer::Renderer* renderer = nullptr;
  qui_renderer::Texture* texture = nullptr;
  int width = 0;
  int height = 0;
  int frame_count = 1;
  double fps = 60;
  int columns = 1;
  int rows = 1;
  Thumbnail_Flags flags{};
  // File and Project: the thumbnail's own path (the cache key when cached).
  std::string path;
  // Project: the preview job publishes `preview` under `event` and clears
  // `loading`.
  qts::Event event;
  std::atomic<bool> loading{false};
  serialize::Thumbnail_Preview preview;
  serialize::Thumbnail_Preview_Target target;
  bool preview_taken = false;  // `update` has turned the preview into a read
  // Custom: the image bytes (encoded, or raw pixels with `raw`), kept so the
  // picture can be stored again.
  std::vector<uint8_t> bytes;
  std::optional<qam::RAW_Options> raw;
};

struct Context {
  qio::Context* qio_ctx = nullptr;
  qui::Context* ui = nullptr;  // its renderer, task system and asset manager
  std::vector<Thumbnail*> thumbnails;  // every live thumbnail, oldest first
  std::vector<Thumbnail*> pending;     // not Loaded yet (Failed ones stay), oldest first
  std::unordered_map<std::string_view, Thumbnail*> cache;  // keys view each thumbnail's `path`
};

// The program's one thumbnail context.
extern Context g_ctx;

void init(Context* ctx, qio::Context* qio_ctx, qui::Context* ui);
// `clear`, then frees whatever thumbnails are left.
void fini(Context* ctx);

// With use_cache: the cached thumbnail of path when it is Loaded, nil while it
// loads or after it failed; a new cached one when path is not cached yet.
// Without: always a new, uncached thumbnail.
Thumbnail* file(Context* ctx, std::string_view path, bool use_cache);
Thumbnail* load_thumbnail_file(Context* ctx, std::string_view path);
// A thumbnail of `g_ctx` from image bytes (copied), encoded, or raw pixels
// described by `options`.
Thumbnail* load_thumbnail_custom(std::span<const uint8_t> data, std::optional<qam::RAW_Options> options = {});
// The cached thumbnail of a project file's stored preview, made when missing.
Thumbnail* project(Context* ctx, std::string_view path);
Thumbnail* load_thumbnail_project(Context* ctx, std::string_view path);

void update(Context* ctx);
// Frees the thumbnail and everything it holds, waiting for its preview job;
// nil does nothing.
void dispose(Thumbnail* thumbnail);
// Disposes every cached thumbnail (uncached ones, such as the project's own,
// stay).
void clear(Context* ctx);

}  // namespace qui_thumbnail
