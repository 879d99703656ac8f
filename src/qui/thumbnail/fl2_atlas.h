#pragma once
// The thumbnail atlas: one 4096 x 4096 texture into which the home screen
// copies, on the GPU, every thumbnail frame it draws in a UI frame, so all
// card images of a frame come from one UI texture. Regions are handed out by
// a guillotine packer that is emptied at the start of every home-screen
// frame.
#include <cstdint>

#include "qui/context.h"

namespace qui_renderer {
struct Texture;
}

namespace qui_thumbnail {

struct Thumbnail;

struct Atlas_Node {
  Atlas_Node* left = nullptr;
  Atlas_Node* right = nullptr;
  int32_t x = 0, y = 0, w = 0, h = 0;
};

struct Atlas;
// Sees every `atlas_draw_frame` call before it draws (tests record cards'
// draws with it, also without a GPU).
using Atlas_Observer = void (*)(void* data, const Atlas* atlas, qui::Rect rect, const Thumbnail* thumbnail,
                                int64_t frame, double alpha);

struct Atlas {
  qui::Context* ctx = nullptr;
  qui_renderer::Texture* texture = nullptr;
  uint32_t framebuffers[2] = {0, 0};  // [0] holds the texture, [1] each source in turn
  int32_t size[2] = {0, 0};
  Atlas_Node root;
  // Whether copies can run: the texture and both framebuffers exist on an
  // OpenGL back end. Otherwise regions are still packed but nothing is drawn
  // and no GL call is made.
  bool gpu = false;
  Atlas_Observer observer = nullptr;
  void* observer_data = nullptr;
};

inline constexpr int32_t ATLAS_SIZE = 4096;

// A region of exactly w x h from the free leaves below node (depth first,
// first fit), or nil when none can hold it.
Atlas_Node* atlas_node_allocate(Atlas_Node* node, int32_t w, int32_t h);
// Frees every node below node; node itself stays as it is.
void node_destroy(Atlas_Node* node);

// Makes the texture and framebuffers through ctx's renderer back end.
void atlas_create(Atlas* atlas, qui::Context* ctx);
// Forgets every region: the root covers the whole atlas again.
void atlas_reset(Atlas* atlas);
// Resets, then frees the texture and framebuffers and zeroes the record.
void atlas_release(Atlas* atlas);

// Copies frame `frame` of a Loaded thumbnail into a new region and draws it
// stretched over rect, tinted white at alpha (0..1). Nothing is drawn when
// the atlas is full, the frame is smaller than a pixel, or copies cannot run.
void atlas_draw_frame(Atlas* atlas, qui::Rect rect, const Thumbnail* thumbnail, int64_t frame, double alpha);

// The white tint a frame is drawn with: alpha (0..1) times 255, truncated;
// an alpha outside 0..1 is clamped, a non-finite one is transparent.
qui::Color atlas_tint(double alpha);

// One frame's cell of a thumbnail image: columns and rows below 1 count as 1.
struct Frame_Cell {
  int32_t x = 0, y = 0, w = 0, h = 0;
};
Frame_Cell thumbnail_frame_cell(const Thumbnail* thumbnail, int64_t frame);

}  // namespace qui_thumbnail
