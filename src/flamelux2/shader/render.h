#pragma once
// Raster programs made of one vertex and one fragment source from the
// program's embedded GLSL, with a cache of uniform locations by name and a
// reload of the sources from disk for shader developers.
//
// The reload only ever looks under the developer directory set with
// `flamelux_simulator::set_shader_override_directory` (off by default): the
// file of "shaders/overlay_move_vs.glsl" is then
// "<directory>/shaders/overlay_move_vs.glsl". With the setting off no file is
// examined and nothing is logged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace renderer {

// Uniform locations by name; a name the program lacks is kept as -1.
struct Location_Hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept;
};
using Location_Cache = std::unordered_map<std::string, int32_t, Location_Hash, std::equal_to<>>;

struct Render_Program {
  uint32_t handle = 0;          // the linked GL program; 0 when none built
  std::string vertex_source;    // current texts, before their includes are pasted
  std::string fragment_source;
  std::string vertex_path;      // names in the embedded set ("shaders/overlay_move_vs.glsl")
  std::string fragment_path;
  int64_t vertex_time = 0;      // modification times of the files, nanoseconds
  int64_t fragment_time = 0;
  uint64_t vertex_hash = 0;     // FNV-1a 64 of the current texts
  uint64_t fragment_hash = 0;
  bool watching = false;        // the files are polled for changes
  Location_Cache locations;
};

// Builds a program from the two texts, named by their paths in the embedded
// set. With the developer directory set, the files there that replace the
// texts are read and watched. A program that does not build logs "Failed to
// compile program <vs> <fs>" and the driver's logs, and keeps handle 0.
// Needs a current OpenGL context; never null.
Render_Program* render_program_create(std::string_view vertex_source, std::string_view fragment_source,
                                      std::string_view vertex_path, std::string_view fragment_path);
// The same from the embedded texts of the two paths; an unknown path is
// logged and gives an empty text, which does not build.
Render_Program* render_program_create_embedded(std::string_view vertex_path, std::string_view fragment_path);
// Deletes the GL program and the record.
void render_program_destroy(Render_Program* program);

// The reload check callers make before each use: when watched files have
// new times, their texts are compared by hash and, when changed, rebuilt;
// a rebuild that fails keeps the previous handle. A file whose time can no
// longer be read ends the watching. Binds nothing.
void render_program_update(Render_Program* program);

// The uniform's location, asking GL only the first time a name is seen.
int32_t get_loc(Render_Program* program, std::string_view name);

// The text handed to the driver for one stage: the source with the
// `#include`s of the embedded set pasted in. None when an include fails.
std::optional<std::string> program_stage_text(std::string_view source);

// The file that replaces `path` under the developer directory; empty when
// that setting is off.
std::string override_file(std::string_view path);

}  // namespace renderer
