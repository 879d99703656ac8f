#pragma once
// Thumbnails: the small pictures the UI shows (the open project's picture,
// home-screen project cards). So far only the record, the thumbnail made from
// image bytes held in memory and its disposal; the background decoding,
// textures and the home-screen cache come with the per-frame update.
#include <cstdint>
#include <span>
#include <vector>

#include "qts/bit_set.h"

namespace qui_thumbnail {

enum class Thumbnail_Kind : uint64_t { Project = 0, File = 1, Custom = 2 };

enum class Thumbnail_Flag : uint8_t {
  Loaded = 0,  // the texture exists; width and height are valid
  Failed = 1,  // the image could not be read or decoded
  Manual = 2,  // chosen or captured by the user, never replaced automatically
  Cached = 3,  // held by the home screen's cache
};
using Thumbnail_Flags = Bit_Set<Thumbnail_Flag, uint16_t>;

struct Context;

struct Thumbnail {
  Context* ctx = nullptr;
  Thumbnail_Kind kind = Thumbnail_Kind::Custom;
  void* resource = nullptr;  // the image's read request (a qam::Resource); none when none was made
  void* renderer = nullptr;
  void* texture = nullptr;
  int width = 0;
  int height = 0;
  int frame_count = 1;
  double fps = 60;
  int columns = 1;
  int rows = 1;
  Thumbnail_Flags flags{};
  // Kind Custom: the encoded image bytes, owned, waiting to be decoded.
  std::vector<uint8_t> bytes;
};

// A new thumbnail that will show the encoded image `bytes` (copied); it is
// returned at once, before any decoding.
Thumbnail* load_thumbnail_custom(Context* ctx, std::span<const uint8_t> bytes);
// Frees the thumbnail and everything it owns; nullptr is ignored.
void dispose(Thumbnail* thumbnail);

}  // namespace qui_thumbnail
