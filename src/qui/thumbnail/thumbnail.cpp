#include "qui/thumbnail/thumbnail.h"

namespace qui_thumbnail {

Thumbnail* load_thumbnail_custom(Context* ctx, std::span<const uint8_t> bytes) {
  auto* t = new Thumbnail;
  t->ctx = ctx;
  t->kind = Thumbnail_Kind::Custom;
  t->bytes.assign(bytes.begin(), bytes.end());
  return t;
}

void dispose(Thumbnail* thumbnail) { delete thumbnail; }

}  // namespace qui_thumbnail
