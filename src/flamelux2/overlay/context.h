#pragma once
// The overlay record: one per process, made at start-up and freed at
// shutdown. This file holds the gizmo vertex store (the vertex array, the two
// gizmo buffers, the vertex list and the shape slots) and the start-up
// procedure that fills it.
#include <array>
#include <cstdint>
#include <vector>

#include "flamelux2/overlay/vertex_types.h"

namespace overlay {

// A GL buffer object and the byte size last passed to glBufferData (0 until
// the first upload).
struct Gpu_Buffer {
  uint32_t name = 0;
  int64_t size = 0;
};

// A mesh's range in `Context::vertices`: first vertex and vertex count.
struct Shape_Slot {
  int64_t start = 0;
  int64_t count = 0;
  bool operator==(const Shape_Slot&) const = default;
};

// Index of a mesh in `Context::shapes`. Only these sixteen are placed; every
// other slot stays {0, 0}.
enum class Vertex_Shape : int32_t {
  Arrow_Normals = 5,
  Plane = 22,
  Bbox = 26,
  Shape = 27,
  Move = 28,
  Rotate = 29,
  Scale = 30,
  Point_Light = 31,
  Dir_Light = 32,
  Ambient_Light = 33,
  Spot_Light = 34,
  Point_Force = 35,
  Line_Force = 36,
  Torus_Force = 37,
  Vector_Force = 38,
  Vector_Force_Line = 39,
};
inline constexpr int SHAPE_SLOT_COUNT = 40;

// Shader storage bindings of the two gizmo buffers.
inline constexpr uint32_t VERTICES_BINDING = 0;       // "Vertices"
inline constexpr uint32_t LINE_VERTICES_BINDING = 1;  // "Line_Vertices"

struct Context {
  uint32_t vao = 0;          // vertex array object without attributes
  Gpu_Buffer vertex_buffer;  // binding 0: `vertices`
  Gpu_Buffer line_buffer;    // binding 1: the line points
  // The 17 program slots, the manipulator fields and `framebuffer_size`
  // follow here, in that order, when the overlay renderer adds them.
  std::vector<Packed_Vertex> vertices;  // every mesh back to back, heap
  std::array<Shape_Slot, SHAPE_SLOT_COUNT> shapes{};

  Shape_Slot& slot(Vertex_Shape s) { return shapes[size_t(s)]; }
  const Shape_Slot& slot(Vertex_Shape s) const { return shapes[size_t(s)]; }
};

// Start-up, on the thread that owns the OpenGL context: a zero-filled record
// on the heap, every gizmo mesh generated into it (`generate_vertex_shapes`,
// which also uploads the line points), `vertex_buffer` made and filled with
// `vertices`, and the vertex array object made.
Context* create_context();
// Shutdown, with the same context current: the GL objects and the record.
void destroy_context(Context* ctx);

// Makes one buffer name into `buffer`, binds it to GL_SHADER_STORAGE_BUFFER and
// uploads `size` bytes with GL_STATIC_DRAW, unless there is no data and
// `size` is the size already recorded (then nothing is uploaded).
void create_storage_buffer(Gpu_Buffer& buffer, const void* data, int64_t size);

}  // namespace overlay
