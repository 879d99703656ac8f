#pragma once
// What an input of the asset manager's fuzz targets reads as, in the words
// of its line in the corpus's outcome list (support/fuzz_outcome.h): an
// image's layers with their channels, component type and size, a field's
// cells, a scene's meshes with their vertex and index counts; and digests
// of the values read (each layer's pixels; a field's vectors; a scene's
// positions and indices).
#include <xxhash.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "qam/fbx_records.h"
#include "qam/format_fga.h"
#include "qam/image.h"

namespace fuzz_reading {

class Digest {
 public:
  Digest() { XXH3_64bits_reset(state_.get()); }
  void add(const void* bytes, size_t size) {
    if (size > 0) XXH3_64bits_update(state_.get(), bytes, size);
  }
  std::string text() { return fmt::format("xxh3={:016x}", XXH3_64bits_digest(state_.get())); }

 private:
  std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state_{XXH3_createState(), XXH3_freeState};
};

inline const char* component_name(qam::Image_Component c) {
  switch (c) {
    case qam::Image_Component::UNORM8:
      return "UNORM8";
    case qam::Image_Component::UNORM16:
      return "UNORM16";
    case qam::Image_Component::F16:
      return "F16";
    case qam::Image_Component::F32:
      return "F32";
    case qam::Image_Component::U8:
      return "U8";
    case qam::Image_Component::U16:
      return "U16";
    case qam::Image_Component::U32:
      return "U32";
  }
  return "?";
}

// A name as one word: bytes other than visible ASCII, and '#', '%' and
// ':', as %XX.
inline std::string word(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c > ' ' && c < 0x7f && c != '#' && c != '%' && c != ':')
      out += char(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// "main:RGBA_F16:64x32:xxh3=... matte:R_F16:64x32:xxh3=...": each layer's
// name, its channels and component, its size and a digest of its pixels.
inline std::string of_image(const qam::Image& image) {
  std::string words;
  for (const qam::Image_Layer* layer : image.layers) {
    const qam::Image_Format_Info* info = qam::image_format_info(layer->format);
    const int channels = info ? info->channels : 0;
    Digest digest;
    digest.add(layer->pixels.data(), layer->pixels.size());
    words +=
        fmt::format("{}{}:{}_{}:{}x{}:{}", words.empty() ? "" : " ", word(layer->name),
                    std::string_view("RGBA").substr(0, size_t(channels)), info ? component_name(info->component) : "?",
                    layer->size.width, layer->size.height, digest.text());
  }
  return words.empty() ? std::string("no-layers") : words;
}

// "field:2x3x4 xxh3=...": the cells along x, y and z; the digest takes the
// bounds and the vectors.
inline std::string of_field(const qam::FGA_Field& field) {
  Digest digest;
  digest.add(field.min_bounds, sizeof field.min_bounds);
  digest.add(field.max_bounds, sizeof field.max_bounds);
  digest.add(field.vectors.data(), field.vectors.size_bytes());
  return fmt::format("field:{}x{}x{} {}", field.num[0], field.num[1], field.num[2], digest.text());
}

// "models:1 meshes:2 vertices:24 indices:36 lights:0 cameras:0 animations:0
// xxh3=...": the digest takes each mesh's positions and indices.
inline std::string of_scene(const qam::FBX_Scene& scene) {
  Digest digest;
  int64_t meshes = 0, vertices = 0, indices = 0;
  for (const qam::FBX_Model& model : scene.models)
    for (const qam::FBX_Mesh& mesh : model.meshes) {
      ++meshes;
      indices += mesh.indices.count;
      digest.add(mesh.indices.data, size_t(mesh.indices.count > 0 ? mesh.indices.count : 0) * sizeof(uint32_t));
      if (mesh.vertices == nullptr) continue;
      vertices += mesh.vertices->positions.count;
      for (const qam::FBX_Vector& p : mesh.vertices->positions) digest.add(p.v.data(), 3 * sizeof(float));
    }
  return fmt::format("models:{} meshes:{} vertices:{} indices:{} lights:{} cameras:{} animations:{} {}",
                     scene.models.count, meshes, vertices, indices, scene.lights.count, scene.cameras.count,
                     scene.animations.count, digest.text());
}

}  // namespace fuzz_reading
