/*
 * Resolves the GL entry points into a local table and publishes it to `api` in one assignment, so
 * callers never see a partly filled table. `g_loaded` changes in step with it.
 */
#include "gl/gl.h"

#include <SDL2/SDL_video.h>

#include "qts/runtime.h"

namespace gl {

Api api;

namespace {

bool g_loaded = false;

void* sdl_get_proc_address(const char* name) { return SDL_GL_GetProcAddress(name); }

// Fills `table`; answers the first name that does not resolve, or nullptr.
const char* fill(Api& table, Get_Proc_Address get) {
#define FLAMELUX_GL_LOAD(TYPE, Name)                                           \
  table.Name = reinterpret_cast<PFNGL##TYPE##PROC>(get("gl" #Name));           \
  if (table.Name == nullptr) return "gl" #Name;
  FLAMELUX_GL_ENTRY_POINTS(FLAMELUX_GL_LOAD)
#undef FLAMELUX_GL_LOAD
  return nullptr;
}

}  // namespace

Load_Result load(Get_Proc_Address get_proc_address) {
  if (get_proc_address == nullptr) get_proc_address = sdl_get_proc_address;
  Api table;
  if (const char* missing = fill(table, get_proc_address)) {
    // A failed reload also drops the table of an earlier successful load, so every pointer in
    // `api` is null until a later load succeeds.
    api = Api{};
    g_loaded = false;
    qlog::error("Missing OpenGL entry point {}", missing);
    return {false, missing};
  }
  api = table;
  g_loaded = true;
  return {true, {}};
}

bool loaded() { return g_loaded; }

}  // namespace gl
