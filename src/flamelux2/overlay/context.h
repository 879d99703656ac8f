#pragma once
// The overlay record: one per process, made at start-up and freed at
// shutdown. It holds the gizmo vertex store (the vertex array, the two gizmo
// buffers, the vertex list and the shape slots), the overlay programs, the
// manipulators of the frame with the viewport camera, and the size of the
// overlay's off-screen target; and the start-up procedure that fills it.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "flamelux2/overlay/manip_records.h"
#include "flamelux2/overlay/vertex_types.h"

namespace renderer {
struct Render_Program;
}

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

// The overlay programs, in slot order. A slot holds null until its program
// is created; a program whose sources did not build has handle 0 and draws
// nothing.
enum class Program_Slot : int32_t {
  Move,
  Rotate,
  Scale,
  Manipdot,
  Point_Light,
  Dir_Light,
  Ambient_Light,
  Spot_Light,
  Point_Force,
  Line_Force,
  Torus_Force,
  Vector_Force,
  Vector_Force_Arrow,
  Vector_Force_2d,
  Vector_Force_3d,
  Bbox,
  Shape,
};
inline constexpr int PROGRAM_SLOT_COUNT = 17;

struct Context {
  uint32_t vao = 0;          // vertex array object without attributes
  Gpu_Buffer vertex_buffer;  // binding 0: `vertices`
  Gpu_Buffer line_buffer;    // binding 1: the line points

  renderer::Render_Program* program_move = nullptr;
  renderer::Render_Program* program_rotate = nullptr;
  renderer::Render_Program* program_scale = nullptr;
  renderer::Render_Program* program_manipdot = nullptr;
  renderer::Render_Program* program_point_light = nullptr;
  renderer::Render_Program* program_dir_light = nullptr;
  renderer::Render_Program* program_ambient_light = nullptr;
  renderer::Render_Program* program_spot_light = nullptr;
  renderer::Render_Program* program_point_force = nullptr;
  renderer::Render_Program* program_line_force = nullptr;
  renderer::Render_Program* program_torus_force = nullptr;
  renderer::Render_Program* program_vector_force = nullptr;
  renderer::Render_Program* program_vector_force_arrow = nullptr;
  renderer::Render_Program* program_vector_force_2d = nullptr;
  renderer::Render_Program* program_vector_force_3d = nullptr;
  renderer::Render_Program* program_bbox = nullptr;
  renderer::Render_Program* program_shape = nullptr;

  // The manipulators of the frame, rebuilt each frame before the overlays
  // are drawn, and the camera they are seen through.
  std::vector<Manip> manips;           // transform gizmo records
  std::vector<Manip> specific_manips;  // node-specific handles
  Gizmo_Mode gizmo_mode = Gizmo_Mode::Move;
  std::array<double, 16> view_projection{};  // column-major, without jitter
  Manip_Camera camera;
  std::array<float, 3> domain_offset{};
  double manip_scale = 1;  // preference percent / 100
  double voxel_size = 0;
  uint32_t vector_grid_buffer = 0;
  bool hover_latch = false;
  bool gizmo_hovered = false;
  std::vector<double> hover_depths;                 // per gizmo record, the hover test's depth
  Gizmo_Mode stored_gizmo_mode = Gizmo_Mode::Move;  // kept aside while the gizmos are toggled off

  // Width and height of the overlay's off-screen target; the overlay pass
  // clamps its viewport to it.
  std::array<int32_t, 2> framebuffer_size{};

  std::vector<Packed_Vertex> vertices;  // every mesh back to back, heap
  std::array<Shape_Slot, SHAPE_SLOT_COUNT> shapes{};

  Shape_Slot& slot(Vertex_Shape s) { return shapes[size_t(s)]; }
  renderer::Render_Program*& program(Program_Slot p);
  renderer::Render_Program* program(Program_Slot p) const;
  const Shape_Slot& slot(Vertex_Shape s) const { return shapes[size_t(s)]; }
};

// The size of the overlay's off-screen target for the current display modes
// (width, height per display; a failed query counts as 0 x 0): the largest
// width and the largest height, raised to at least 1080 x 1920 when that
// height exceeds that width, else (no display too) to at least 1920 x 1080.
std::array<int32_t, 2> overlay_framebuffer_size(std::span<const std::array<int32_t, 2>> display_modes);

// Start-up, on the thread that owns the OpenGL context: a zero-filled record
// on the heap, every gizmo mesh generated into it (`generate_vertex_shapes`,
// which also uploads the line points), the overlay programs created from
// their embedded sources, `vertex_buffer` made and filled with `vertices`,
// the vertex array object made, and `framebuffer_size` set for
// `display_modes`.
Context* create_context(std::span<const std::array<int32_t, 2>> display_modes = {});
// Shutdown, with the same context current: the programs, the GL objects and
// the record.
void destroy_context(Context* ctx);
// The record `create_context` made last and `destroy_context` has not freed
// (the program makes one), or null.
Context* process_context();

// Makes one buffer name into `buffer`, binds it to GL_SHADER_STORAGE_BUFFER and
// uploads `size` bytes with GL_STATIC_DRAW, unless there is no data and
// `size` is the size already recorded (then nothing is uploaded).
void create_storage_buffer(Gpu_Buffer& buffer, const void* data, int64_t size);

}  // namespace overlay
