#include "qui/renderer/texture_from_image.h"

#include <mutex>

#include <fmt/format.h>

#include "qam/image.h"
#include "qam/image_formats.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/mount_mem.h"
#include "qui/renderer/renderer.h"

namespace qui_renderer {

namespace {

Channel_Kind channel_kind_of(qam::Image_Format format) {
  switch (format) {
    case qam::Image_Format::SRGBA:
    case qam::Image_Format::RGBA_UNORM8: return Channel_Kind::RGBA;
    case qam::Image_Format::R_UNORM8: return Channel_Kind::R;
    case qam::Image_Format::RG_UNORM8: return Channel_Kind::RG;
    case qam::Image_Format::R_F16: return Channel_Kind::RF16;
    case qam::Image_Format::RG_F16: return Channel_Kind::RGF16;
    case qam::Image_Format::RGBA_F16: return Channel_Kind::RGBAF16;
    default: return Channel_Kind::NONE;
  }
}

}  // namespace

Image image_from_qam_image(const qam::Image* image) {
  if (image == nullptr || image->layers.empty() || image->layers[0] == nullptr) return {};
  const qam::Image_Layer* layer = image->layers[0];
  const qam::Image_Format_Info* info = qam::image_format_info(layer->format);
  if (info != nullptr && info->component == qam::Image_Component::UNORM16 && info->channels != 3) {
    // UI textures hold 8 bits a channel: a 16-bit picture (a 16-bit PNG)
    // is shown at 8.
    const Allocator heap = heap_allocator();
    qam::Image_Layer copy;
    Image out;
    if (qam::image_layer_init(&copy, layer->name, layer->format, layer->size, layer->pixels,
                              qam::Image_Layer_Mode::COPY, heap) &&
        qam::image_layer_to_unorm8(&copy, heap))
      out = {int32_t(copy.size.width), int32_t(copy.size.height), channel_kind_of(copy.format),
             std::vector<uint8_t>(copy.pixels.begin(), copy.pixels.end())};
    qam::image_layer_fini(&copy, heap);
    return out;
  }
  Channel_Kind kind = channel_kind_of(layer->format);
  if (kind == Channel_Kind::NONE) return {};
  return {int32_t(layer->size.width), int32_t(layer->size.height), kind,
          std::vector<uint8_t>(layer->pixels.begin(), layer->pixels.end())};
}

bool decode_image_from_memory(Renderer* renderer, std::span<const uint8_t> data, Image* out) {
  qio::Context* fs = renderer->qio_ctx;
  qio::Mount* mem = fs != nullptr ? fs->mem_mount : nullptr;
  if (mem == nullptr || renderer->qam_ctx == nullptr) return false;
  qio::Mount_Private* mount = qio::mount_private(mem);
  qio::Mem_Fs* mem_fs = qio::mem_fs_of(mem);
  if (mem_fs == nullptr) return false;
  // The file refers to the caller's bytes, which outlive it: the reader's
  // close removes it before this call returns.
  std::optional<std::string> name;
  {
    std::lock_guard guard(mem_fs->mutex);
    if (std::optional<std::string_view> linked = qio::mem_fs_link_unlocked(*mem_fs, data.data(), data.size(), false))
      name.emplace(*linked);
  }
  if (!name) return false;

  // Flag 2 makes the image readers hand over GPU-ready layers (three
  // channels become four).
  qam::Resource* resource = qam::read_file(renderer->qam_ctx, fmt::format("{}://{}", mount->label, *name), "",
                                           1 | qam::READ_FLAG_GPU);
  bool decoded = false;
  if (resource != nullptr) {
    decoded = qam::resource_wait(resource) == qam::Status::COMPLETED;
    if (decoded) *out = image_from_qam_image(static_cast<const qam::Image*>(qam::resource_object(resource)));
    qam::dispose(renderer->qam_ctx, resource);
  }
  // The link vanished when the reader closed it; one that was never opened
  // (no request, or none that got as far as the file) goes here.
  qio::call_remove(mem, *name);
  return decoded;
}

Texture_Result load_texture_from_memory(Renderer* renderer, std::span<const uint8_t> data, std::string_view label) {
  Image image;
  if (!decode_image_from_memory(renderer, data, &image)) return {nullptr, false};
  return renderer->backend->texture_create(renderer->ctx, image, Texture_Filter::LINEAR, Texture_Wrap::CLAMP, label);
}

}  // namespace qui_renderer
