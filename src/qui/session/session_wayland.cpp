// The "wayland" session: the compositor gives no capture to clients, so the
// `grim` tool captures the rectangle as a JPEG on its standard output, which
// the asset manager decodes from memory.
#include <mutex>

#include <fmt/format.h>

#include "qam/image.h"
#include "qam/image_formats.h"
#include "qam/qam.h"
#include "qio/mount_mem.h"
#include "qio/process.h"
#include "qio/stream.h"
#include "qui/session/session.h"

namespace qui_session {

namespace {

struct Wayland {
  qam::Context* qam_ctx = nullptr;
  qio::Context* qio_ctx = nullptr;
};

Init_Result wayland_init(Context* ctx) { return {new Wayland{ctx->qam_ctx, ctx->qio_ctx}, true}; }

void wayland_fini(void* instance) { delete static_cast<Wayland*>(instance); }

// Decodes JPEG bytes through the asset manager without writing a file: the
// bytes are linked into the memory mount for the read and unlinked after it.
const qam::Image_Layer* decode(Wayland* w, const std::vector<uint8_t>& bytes, qam::Resource** out_resource) {
  qio::Mount* mem = w->qio_ctx->mem_mount;
  qio::Mem_Fs* mem_fs = mem != nullptr ? qio::mem_fs_of(mem) : nullptr;
  if (mem_fs == nullptr || w->qam_ctx == nullptr) return nullptr;
  std::optional<std::string> name;
  {
    std::lock_guard guard(mem_fs->mutex);
    if (auto linked = qio::mem_fs_link_unlocked(*mem_fs, bytes.data(), bytes.size(), false)) name.emplace(*linked);
  }
  if (!name) return nullptr;
  // Flag 2: the three JPEG channels come back as four.
  *out_resource = qam::read_file(w->qam_ctx, fmt::format("{}://{}", qio::mount_private(mem)->label, *name), "JPG",
                                 qam::READ_FLAG_GPU);
  const qam::Image_Layer* layer = nullptr;
  if (*out_resource != nullptr && qam::resource_wait(*out_resource) == qam::Status::COMPLETED) {
    const auto* image = static_cast<const qam::Image*>(qam::resource_object(*out_resource));
    if (image != nullptr && !image->layers.empty()) layer = image->layers[0];
  }
  // The reader's close removed the link; one never opened is removed here,
  // before the caller frees the bytes it refers to.
  qio::call_remove(mem, *name);
  return layer;
}

Screenshot wayland_screenshot(void* instance, std::array<int32_t, 2> position, std::array<int32_t, 2> dimensions) {
  auto* w = static_cast<Wayland*>(instance);
  if (w == nullptr || dimensions[0] <= 0 || dimensions[1] <= 0) return {};
  qio::Process_Result child = qio::process_spawn(w->qio_ctx, grim_arguments(position, dimensions), {},
                                                 {qio::Process_Flag::INHERIT_ENVIRONMENT});
  if (!child.ok || child.process == nullptr) return {};
  const qio::Process_Provider* provider = qio::process_provider_of(w->qio_ctx);

  // The pipe has no size: read in pieces until the child closes it.
  qio::Stream* out = provider->stdout_(child.process);
  std::optional<std::vector<uint8_t>> bytes = out != nullptr ? qio::stream_read_all(out) : std::nullopt;
  Screenshot result;
  if (bytes && !bytes->empty()) {
    qam::Resource* resource = nullptr;
    const qam::Image_Layer* layer = decode(w, *bytes, &resource);
    const auto width = uint32_t(dimensions[0]), height = uint32_t(dimensions[1]);
    if (layer != nullptr &&
        (layer->format == qam::Image_Format::RGBA_UNORM8 || layer->format == qam::Image_Format::SRGBA) &&
        layer->size.width == width && layer->size.height == height &&
        layer->pixels.size() == size_t(width) * height * 4) {
      // Blue, green, red, opaque: the byte order of the X11 capture.
      result.pixels.resize(layer->pixels.size());
      for (size_t i = 0; i < result.pixels.size(); i += 4) {
        result.pixels[i + 0] = layer->pixels[i + 2];
        result.pixels[i + 1] = layer->pixels[i + 1];
        result.pixels[i + 2] = layer->pixels[i + 0];
        result.pixels[i + 3] = 255;
      }
      result.ok = true;
    }
    if (resource != nullptr) qam::dispose(w->qam_ctx, resource);
  }
  provider->join(child.process);
  return result;
}

void wayland_dock(void*, uint64_t) {}

}  // namespace

const Backend wayland_backend = {"wayland", wayland_init, wayland_fini, wayland_screenshot, wayland_dock, nullptr};

std::vector<std::string> grim_arguments(std::array<int32_t, 2> position, std::array<int32_t, 2> dimensions) {
  return {"grim", "-g", fmt::format("{},{} {}x{}", position[0], position[1], dimensions[0], dimensions[1]),
          "-t", "jpeg", "-"};
}

}  // namespace qui_session
