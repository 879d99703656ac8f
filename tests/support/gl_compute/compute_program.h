#pragma once
// Small GL programs for tests, built from GLSL text with the current context.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "gl/gl.h"

namespace test_support {

struct Built_Program {
  GLuint program = 0;  // 0 when compiling or linking failed
  std::string log;     // the driver's compile or link log on failure
};

// Compiles and links one compute shader; `source` is the whole text,
// "#version 450" line included.
Built_Program build_compute_program(std::string_view source);

// Compiles and links a vertex and a fragment shader.
Built_Program build_raster_program(std::string_view vertex, std::string_view fragment);

struct Active_Uniform {
  std::string name;  // as GL reports it ("weights[0]")
  GLint location = -1;
  GLint size = 0;
  GLenum type = 0;
};

std::vector<Active_Uniform> active_uniforms(GLuint program);

// GL_COMPUTE_WORK_GROUP_SIZE of a linked compute program.
std::array<GLint, 3> work_group_size(GLuint program);

}  // namespace test_support
