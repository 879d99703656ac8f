/*
 * Turns GLSL text into linked GL programs and reads facts back from them, through gl::api on the
 * current context. Each build function compiles its stages to shader handles, 0 marking a failure,
 * and hands them with the shared log to link(), which deletes the shaders whether or not a program
 * results. A program that comes back belongs to the caller, who has to delete it.
 */
#include "support/gl_compute/compute_program.h"

namespace test_support {

namespace {

GLuint compile(GLenum kind, std::string_view source, std::string& log) {
  GLuint s = gl::api.CreateShader(kind);
  // The explicit length lets `source` be a view with no terminating null.
  const GLchar* text = source.data();
  const GLint length = GLint(source.size());
  gl::api.ShaderSource(s, 1, &text, &length);
  gl::api.CompileShader(s);
  GLint ok = 0;
  gl::api.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (ok) return s;
  char buffer[4096] = {};
  gl::api.GetShaderInfoLog(s, sizeof buffer, nullptr, buffer);
  log = buffer;
  gl::api.DeleteShader(s);
  return 0;
}

Built_Program link(std::initializer_list<GLuint> shaders, std::string log) {
  Built_Program out;
  for (GLuint s : shaders) {
    // One failed stage abandons the build: with {0, 7}, shader 7 is deleted and the compile log
    // returned before any program is created.
    if (s != 0) continue;
    for (GLuint t : shaders)
      if (t != 0) gl::api.DeleteShader(t);
    out.log = std::move(log);
    return out;
  }
  GLuint p = gl::api.CreateProgram();
  for (GLuint s : shaders) gl::api.AttachShader(p, s);
  gl::api.LinkProgram(p);
  for (GLuint s : shaders) {
    // A shader still attached would only be flagged for deletion; the linked program no longer
    // needs it.
    gl::api.DetachShader(p, s);
    gl::api.DeleteShader(s);
  }
  GLint ok = 0;
  gl::api.GetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char buffer[4096] = {};
    gl::api.GetProgramInfoLog(p, sizeof buffer, nullptr, buffer);
    out.log = buffer;
    gl::api.DeleteProgram(p);
    return out;
  }
  out.program = p;
  return out;
}

}  // namespace

Built_Program build_compute_program(std::string_view source) {
  std::string log;
  GLuint cs = compile(GL_COMPUTE_SHADER, source, log);
  return link({cs}, std::move(log));
}

Built_Program build_raster_program(std::string_view vertex, std::string_view fragment) {
  std::string log;
  GLuint vs = compile(GL_VERTEX_SHADER, vertex, log);
  // When both stages fail, the fragment log replaces the vertex one; a stage that compiles leaves
  // `log` as it was.
  GLuint fs = compile(GL_FRAGMENT_SHADER, fragment, log);
  return link({vs, fs}, std::move(log));
}

std::vector<Active_Uniform> active_uniforms(GLuint program) {
  GLint count = 0;
  gl::api.GetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
  std::vector<Active_Uniform> out;
  for (GLint i = 0; i < count; ++i) {
    char name[256] = {};
    GLsizei length = 0;
    Active_Uniform u;
    gl::api.GetActiveUniform(program, GLuint(i), sizeof name, &length, &u.size, &u.type, name);
    u.name.assign(name, size_t(length));
    u.location = gl::api.GetUniformLocation(program, u.name.c_str());
    out.push_back(std::move(u));
  }
  return out;
}

std::array<GLint, 3> work_group_size(GLuint program) {
  // The zeros remain if GL rejects the query, as it does for a program without a compute stage.
  std::array<GLint, 3> size{};
  gl::api.GetProgramiv(program, GL_COMPUTE_WORK_GROUP_SIZE, size.data());
  return size;
}

}  // namespace test_support
