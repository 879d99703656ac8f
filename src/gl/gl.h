#pragma once
// The program's OpenGL loader: one table of entry points typed from
// GL/glcorearb.h, filled by name once a context is current on the main
// thread. Every GL call of the program goes through `gl::api`
// (`gl::api.DrawElements(...)`), so nothing depends on the system's libGL
// exporting a symbol.
#include <GL/glcorearb.h>

#include <string_view>

#include "gl/entry_points.h"

namespace gl {

struct Api {
#define FLAMELUX_GL_MEMBER(TYPE, Name) PFNGL##TYPE##PROC Name = nullptr;
  FLAMELUX_GL_ENTRY_POINTS(FLAMELUX_GL_MEMBER)
#undef FLAMELUX_GL_MEMBER
};

// The table of the context that was current at the last successful `load`.
extern Api api;

// Looks an entry point up by its full name ("glDrawElements").
using Get_Proc_Address = void* (*)(const char* name);

struct Load_Result {
  bool ok = false;
  std::string_view missing;  // the first entry point that was not found
};

// Fills `api` through `get_proc_address`, SDL_GL_GetProcAddress when none is
// given. Every entry point must resolve: on the first that does not, the
// table is left empty, the error "Missing OpenGL entry point <name>" is
// logged and the name is returned.
Load_Result load(Get_Proc_Address get_proc_address = nullptr);

// Whether `load` has filled the table.
bool loaded();

}  // namespace gl
