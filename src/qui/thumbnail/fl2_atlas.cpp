/*
 * Packs the thumbnail frames drawn in one UI frame into a single large texture and draws them from
 * there. atlas_draw_frame finds the frame's cell in the source image, takes a region of the same
 * size from the tree of Atlas_Nodes, blits the cell into it and draws that part of the texture.
 * Regions are not freed one by one: atlas_reset drops the whole tree, so it must run regularly or
 * the atlas fills up and drawing stops. atlas_create comes before any drawing, and atlas_release
 * needs the renderer to be still alive.
 */
#include "qui/thumbnail/fl2_atlas.h"

#include <algorithm>
#include <cmath>

#include "gl/gl.h"
#include "qui/draw.h"
#include "qui/renderer/backend.h"
#include "qui/thumbnail/thumbnail.h"

namespace qui_thumbnail {

namespace qr = qui_renderer;

// A node with children is taken, and its rect is the region handed out; a leaf is free space.
// Children are made in pairs and may have a width or height of zero, in which case no frame of a
// pixel or more fits them.
Atlas_Node* atlas_node_allocate(Atlas_Node* node, int32_t w, int32_t h) {
  if (node->left != nullptr || node->right != nullptr) {
    if (node->left != nullptr)
      if (Atlas_Node* r = atlas_node_allocate(node->left, w, h)) return r;
    return node->right != nullptr ? atlas_node_allocate(node->right, w, h) : nullptr;
  }
  if (w > node->w || h > node->h) return nullptr;
  auto* left = new Atlas_Node;
  auto* right = new Atlas_Node;
  const int32_t dw = node->w - w;
  const int32_t dh = node->h - h;
  // The cut runs so that the longer leftover side stays in one piece. Taking 320 x 180 from 4096 x
  // 4096 leaves 3776 x 180 beside it and the full width of 4096 x 3916 below. Taking it from 4096
  // x 200 leaves 320 x 20 below and 3776 x 200 beside it.
  if (dw <= dh) {
    *left = {nullptr, nullptr, node->x + w, node->y, dw, h};
    *right = {nullptr, nullptr, node->x, node->y + h, node->w, dh};
  } else {
    *left = {nullptr, nullptr, node->x, node->y + h, w, dh};
    *right = {nullptr, nullptr, node->x + w, node->y, dw, node->h};
  }
  node->left = left;
  node->right = right;
  // The node shrinks to the region only now, as both leaves were worked out from its old size.
  node->w = w;
  node->h = h;
  return node;
}

// Does not delete the node it is given, since the root is a member of Atlas and not allocated on
// its own.
void node_destroy(Atlas_Node* node) {
  if (node == nullptr) return;
  if (node->left != nullptr) {
    node_destroy(node->left);
    delete node->left;
  }
  if (node->right != nullptr) {
    node_destroy(node->right);
    delete node->right;
  }
  node->left = node->right = nullptr;
}

void atlas_reset(Atlas* atlas) {
  node_destroy(&atlas->root);
  atlas->root = {nullptr, nullptr, 0, 0, atlas->size[0], atlas->size[1]};
}

// Clears the whole record first, so an observer must be set after this call and an atlas in use
// must be released before it. Where it returns early, gpu stays false and the atlas only packs.
void atlas_create(Atlas* atlas, qui::Context* ctx) {
  *atlas = {};
  atlas->ctx = ctx;
  atlas->size[0] = atlas->size[1] = ATLAS_SIZE;
  atlas_reset(atlas);
  const qr::Renderer& r = ctx->renderer;
  if (r.backend == nullptr || r.backend == &qr::null_backend || r.backend->texture_create == nullptr) return;
  qr::Image image;
  image.width = ATLAS_SIZE;
  image.height = ATLAS_SIZE;
  image.channels = qr::Channel_Kind::RGBA;
  const qr::Texture_Result t =
      r.backend->texture_create(r.ctx, image, qr::Texture_Filter::LINEAR, qr::Texture_Wrap::CLAMP, "Thumbnail atlas");
  if (!t.ok || t.texture == nullptr) {
    if (t.texture != nullptr && r.backend->texture_destroy != nullptr) r.backend->texture_destroy(r.ctx, t.texture);
    return;
  }
  atlas->texture = t.texture;
  const uintptr_t name = r.backend->texture_handle != nullptr ? r.backend->texture_handle(r.ctx, t.texture) : 0;
  // A back end that is not OpenGL has no texture name to copy into.
  if (name == 0 || !gl::loaded()) return;
  gl::api.CreateFramebuffers(2, atlas->framebuffers);
  if (atlas->framebuffers[0] == 0 || atlas->framebuffers[1] == 0) return;
  gl::api.NamedFramebufferTexture(atlas->framebuffers[0], GL_COLOR_ATTACHMENT0, GLuint(name), 0);
  atlas->gpu = true;
}

void atlas_release(Atlas* atlas) {
  atlas_reset(atlas);
  if (atlas->ctx != nullptr && atlas->texture != nullptr) {
    const qr::Renderer& r = atlas->ctx->renderer;
    if (r.backend != nullptr && r.backend->texture_destroy != nullptr) r.backend->texture_destroy(r.ctx, atlas->texture);
  }
  // Tests the names and not gpu, because atlas_create can stop with only one of the two
  // framebuffers made.
  if ((atlas->framebuffers[0] != 0 || atlas->framebuffers[1] != 0) && gl::loaded())
    gl::api.DeleteFramebuffers(2, atlas->framebuffers);
  *atlas = {};
}

// An alpha of 0.25 gives 63.75, stored as 63.
qui::Color atlas_tint(double alpha) {
  const double a = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 0.0;
  return {255, 255, 255, uint8_t(a * 255)};
}

// Frames count along the rows: in a 1280 x 720 image of 4 x 4, frame 6 is column 2, row 1, so its
// cell starts at 640, 180 and measures 320 x 180. A still image, a negative frame or one past the
// last row gives the first cell.
Frame_Cell thumbnail_frame_cell(const Thumbnail* t, int64_t frame) {
  const int64_t columns = std::max(t->columns, 1);
  const int64_t rows = std::max(t->rows, 1);
  Frame_Cell c;
  c.w = int32_t(std::max(t->width, 0) / columns);
  c.h = int32_t(std::max(t->height, 0) / rows);
  const int64_t n = std::min<int64_t>(columns * rows, t->frame_count);
  if (n < 2 || frame < 0) return c;
  const int64_t column = frame % columns;
  const int64_t row = frame / columns;
  if (row >= rows) return c;
  c.x = int32_t(column * c.w);
  c.y = int32_t(row * c.h);
  return c;
}

void atlas_draw_frame(Atlas* atlas, qui::Rect rect, const Thumbnail* thumbnail, int64_t frame, double alpha) {
  if (atlas->observer != nullptr) atlas->observer(atlas->observer_data, atlas, rect, thumbnail, frame, alpha);
  const Frame_Cell cell = thumbnail_frame_cell(thumbnail, frame);
  if (cell.w < 1 || cell.h < 1) return;
  // The region is taken before gpu is tested, so the packing is the same with and without a GPU.
  Atlas_Node* region = atlas_node_allocate(&atlas->root, cell.w, cell.h);
  if (region == nullptr || !atlas->gpu || thumbnail->texture == nullptr) return;
  const qr::Renderer& r = atlas->ctx->renderer;
  const uintptr_t source = r.backend->texture_handle(r.ctx, thumbnail->texture);
  if (source == 0) return;
  gl::api.NamedFramebufferTexture(atlas->framebuffers[1], GL_COLOR_ATTACHMENT0, GLuint(source), 0);
  // Source and target have the same size, so the pixels are copied one to one. Any scaling happens
  // when the region is drawn over rect.
  gl::api.BlitNamedFramebuffer(atlas->framebuffers[1], atlas->framebuffers[0], cell.x, cell.y, cell.x + cell.w,
                               cell.y + cell.h, region->x, region->y, region->x + region->w, region->y + region->h,
                               GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // Texture coordinates run from 0 to 1 over the atlas: a region at x 1024 and 320 wide spans 0.25
  // to 0.328125.
  const double left = double(region->x) / atlas->size[0];
  const double top = double(region->y) / atlas->size[1];
  const double right = left + double(region->w) / atlas->size[0];
  const double bottom = top + double(region->h) / atlas->size[1];
  const qr::Texture_Id_Result id = r.backend->texture_reference(r.ctx, atlas->texture);
  if (!id.ok) return;
  qui::draw_texture(atlas->ctx, rect, id.id, atlas_tint(alpha), {left, top},
                    {right, bottom});
}

}  // namespace qui_thumbnail
