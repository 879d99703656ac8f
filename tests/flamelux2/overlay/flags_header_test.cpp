// The one header of overlay flag bits: every name and value as the mesh and
// program designs give them, nothing but comments and defines, and valid GLSL
// (glslangValidator and the driver both compile a stub that uses every name).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "overlay_flags.glinc"
#include "support/gl/gl_fixture.h"
#include "support/test_support.h"

namespace {

// Pairs the value the C++ compiler sees for a name with the value written out in the table; the
// name itself is kept for messages and for the shader text.
struct Flag {
  const char* name;
  long compiled;
  long expected;
};

// clang-format off
#define FLAG(NAME, VALUE) {#NAME, long(NAME), long(VALUE)}

// FLAG turns the name into text without expanding it, while long(NAME) expands it, so one entry
// yields both "MANIP_MODE_Y" and 1. A name the header lacks stops the build; a name the header has
// but this table lacks fails HeaderHoldsOnlyCommentsAndTheseDefines. Values repeat between groups,
// such as 4 for several USE_LINE flags, so they cannot serve as keys. Some entries are unions:
// MANIP_ROTATE_MASK_HOVER_XYZ is 8 + 16 + 32 = 56.
const Flag FLAGS[] = {
    FLAG(MANIP_MODE_X, 0), FLAG(MANIP_MODE_Y, 1), FLAG(MANIP_MODE_Z, 2), FLAG(MANIP_MODE_W, 3),
    FLAG(MANIP_MODE_MASK, 0x3),
    // move
    FLAG(MANIP_MASK_HOVER_NONE, 0x4), FLAG(MANIP_MASK_HOVER_X, 0x8), FLAG(MANIP_MASK_HOVER_Y, 0x10),
    FLAG(MANIP_MASK_HOVER_Z, 0x20), FLAG(MANIP_MASK_HOVER_XY, 0x40), FLAG(MANIP_MASK_HOVER_YZ, 0x80),
    FLAG(MANIP_MASK_HOVER_XZ, 0x100), FLAG(MANIP_MASK_HOVER_NXY, 0x200), FLAG(MANIP_MASK_HOVER_NYZ, 0x400),
    FLAG(MANIP_MASK_HOVER_NXZ, 0x800), FLAG(MANIP_MASK_HOVER_FOREGROUND, 0x1000), FLAG(MANIP_MASK_ALPHA, 0x2000),
    FLAG(MANIP_MASK_MOVING_X, 0x4000), FLAG(MANIP_MASK_MOVING_Y, 0x8000), FLAG(MANIP_MASK_MOVING_Z, 0x10000),
    FLAG(MANIP_MASK_MOVING_C, 0x20000), FLAG(MANIP_MASK_MOVING_XYZ, 0x3c000), FLAG(MANIP_MASK_ALPHA_AXIS, 0x40000),
    FLAG(MANIP_MASK_MOVING_LINE, 0x80000), FLAG(MANIP_MASK_LINE, 0x100000), FLAG(MANIP_MASK_HOVER_CENTRE, 0x200000),
    // rotate
    FLAG(MANIP_ROTATE_MASK_HOVER_NONE, 4), FLAG(MANIP_ROTATE_MASK_HOVER_X, 8), FLAG(MANIP_ROTATE_MASK_HOVER_Y, 16),
    FLAG(MANIP_ROTATE_MASK_HOVER_Z, 32), FLAG(MANIP_ROTATE_MASK_HOVER_XYZ, 56), FLAG(MANIP_ROTATE_MASK_HOVER_NX, 64),
    FLAG(MANIP_ROTATE_MASK_HOVER_NY, 128), FLAG(MANIP_ROTATE_MASK_HOVER_NZ, 256),
    FLAG(MANIP_ROTATE_MASK_HOVER_FOREGROUND, 512), FLAG(MANIP_ROTATE_MASK_X, 1024), FLAG(MANIP_ROTATE_MASK_Y, 2048),
    FLAG(MANIP_ROTATE_MASK_Z, 4096), FLAG(MANIP_ROTATE_MASK_PLANE, 8192), FLAG(MANIP_ROTATE_MASK_AXIS, 16384),
    FLAG(MANIP_ROTATE_MASK_ARROW_START, 32768), FLAG(MANIP_ROTATE_MASK_ARROW_END, 65536),
    FLAG(MANIP_ROTATE_MASK_AXIS_LINE, 131072), FLAG(MANIP_ROTATE_MASK_LINE, 262144),
    FLAG(MANIP_ROTATE_LOOK_AT_CIRCLE, 524288), FLAG(MANIP_ROTATE_SPHERE, 1048576),
    FLAG(MANIP_ROTATE_DISABLE_ON_DIR, 2097152), FLAG(MANIP_ROTATE_SPECIAL_DIR, 4194304),
    FLAG(MANIP_ROTATE_SHOW_WHOLE_X, 8388608), FLAG(MANIP_ROTATE_SHOW_WHOLE_Y, 16777216),
    FLAG(MANIP_ROTATE_SHOW_WHOLE_Z, 33554432),
    // scale
    FLAG(MANIP_SCALE_MASK_HOVER_NONE, 0x4), FLAG(MANIP_SCALE_MASK_HOVER_X, 0x8), FLAG(MANIP_SCALE_MASK_HOVER_Y, 0x10),
    FLAG(MANIP_SCALE_MASK_HOVER_Z, 0x20), FLAG(MANIP_SCALE_MASK_HOVER_FOREGROUND, 0x40),
    FLAG(MANIP_SCALE_MASK_MOVING_X, 0x80), FLAG(MANIP_SCALE_MASK_MOVING_Y, 0x100),
    FLAG(MANIP_SCALE_MASK_MOVING_Z, 0x200), FLAG(MANIP_SCALE_MASK_MOVING_C, 0x400),
    FLAG(MANIP_SCALE_MASK_ALPHA_AXIS, 0x800), FLAG(MANIP_SCALE_MASK_ALPHA, 0x1000), FLAG(MANIP_SCALE_MASK_GIZMO, 0x2000),
    FLAG(MANIP_SCALE_MASK_ALPHA_CORNER, 0x4000), FLAG(MANIP_SCALE_MASK_HOVER_XY, 0x8000),
    FLAG(MANIP_SCALE_MASK_HOVER_YZ, 0x10000), FLAG(MANIP_SCALE_MASK_HOVER_XZ, 0x20000),
    FLAG(MANIP_SCALE_MASK_HOVER_NXY, 0x40000), FLAG(MANIP_SCALE_MASK_HOVER_NYZ, 0x80000),
    FLAG(MANIP_SCALE_MASK_HOVER_NXZ, 0x100000), FLAG(MANIP_SCALE_MASK_ALPHA_AXIS_LINE, 0x200000),
    FLAG(MANIP_SCALE_MASK_LINE, 0x400000), FLAG(MANIP_SCALE_MASK_HIGHLIGHT, 0x800000),
    FLAG(MANIP_SCALE_MASK_CENTER_BOX, 0x1000000),
    // lights
    FLAG(MANIP_POINT_LIGHT_USE_LINE, 4), FLAG(MANIP_POINT_LIGHT_LOOK_AT_CIRCLE, 8),
    FLAG(MANIP_POINT_LIGHT_DOWN_TO_GROUND, 16), FLAG(MANIP_POINT_LIGHT_GROUND_CROSS, 32),
    FLAG(MANIP_DIR_LIGHT_USE_LINE, 4), FLAG(MANIP_DIR_LIGHT_LOOK_AT_CIRCLE, 8), FLAG(MANIP_AMBIENT_LIGHT_SPHERE, 4),
    FLAG(MANIP_SPOT_LIGHT_USE_LINE, 4), FLAG(MANIP_SPOT_LIGHT_LOOK_AT_CIRCLE, 8),
    // forces
    FLAG(MANIP_POINT_FORCE_USE_LINE, 4), FLAG(MANIP_POINT_FORCE_SPHERE, 8), FLAG(MANIP_LINE_FORCE_USE_LINE, 4),
    FLAG(MANIP_LINE_FORCE_SPHERE, 8), FLAG(MANIP_LINE_FORCE_CIRCLE_FROM, 16), FLAG(MANIP_LINE_FORCE_CIRCLE_TO, 32),
    FLAG(MANIP_LINE_FORCE_PUSH_ARROW, 64), FLAG(MANIP_LINE_FORCE_PUSH_ARROW_HEAD, 128),
    FLAG(MANIP_LINE_FORCE_TWIST_ARROW, 256), FLAG(MANIP_LINE_FORCE_TWIST_ARROW_HEAD, 512),
    FLAG(MANIP_LINE_FORCE_AXIS, 1024), FLAG(MANIP_TORUS_FORCE_USE_LINE, 4), FLAG(MANIP_TORUS_FORCE_SPHERE, 8),
    FLAG(MANIP_TORUS_FORCE_TWIST_ARROW, 16), FLAG(MANIP_TORUS_FORCE_TWIST_ARROW_HEAD, 32),
    FLAG(MANIP_TORUS_ARROW_POSITIONS, 0xC0), FLAG(MANIP_TORUS_FORCE_REPEL_ARROW, 256),
    FLAG(MANIP_TORUS_FORCE_REPEL_ARROW_HEAD, 512), FLAG(MANIP_TORUS_FORCE_PUSH_ARROW, 1024),
    FLAG(MANIP_TORUS_FORCE_PUSH_ARROW_HEAD, 2048), FLAG(MANIP_TORUS_ARROW_POSITIONS2, 0x3000),
    FLAG(MANIP_TORUS_HOVER_TWIST, 1), FLAG(MANIP_TORUS_HOVER_REPEL, 2), FLAG(MANIP_TORUS_HOVER_REPEL_P, 0xC),
    FLAG(MANIP_TORUS_HOVER_PUSH, 16), FLAG(MANIP_TORUS_HOVER_TWIST_P, 0x60),
    // vector force, arrow
    FLAG(MANIP_VECTOR_FORCE_USE_LINE, 4), FLAG(MANIP_VECTOR_FORCE_CUBE, 8), FLAG(MANIP_VECTOR_FORCE_PLANE, 16),
    FLAG(MANIP_VECTOR_FORCE_AXIS_X, 32), FLAG(MANIP_VECTOR_FORCE_AXIS_Y, 64), FLAG(MANIP_VECTOR_FORCE_AXIS_Z, 128),
    FLAG(MANIP_VECTOR_FORCE_HOVER_HIGHLIGHT_X, 256), FLAG(MANIP_VECTOR_FORCE_HOVER_HIGHLIGHT_Y, 512),
    FLAG(MANIP_VECTOR_FORCE_HOVER_HIGHLIGHT_Z, 1024), FLAG(MANIP_ARROW_HEAD, 2), FLAG(MANIP_ARROW_SHAFT, 4),
    // shape
    FLAG(MANIP_SHAPE_SPHERE, 2), FLAG(MANIP_SHAPE_BOX, 4), FLAG(MANIP_SHAPE_BOX_ROUNDED_SQUARE, 8),
    FLAG(MANIP_SHAPE_BOX_ROUNDED_CIRCLE, 16), FLAG(MANIP_SHAPE_TRIANGLE_CUBE, 32), FLAG(MANIP_SHAPE_CYLINDER, 64),
    FLAG(MANIP_SHAPE_TORUS, 128), FLAG(MANIP_SHAPE_MINICIRCLE, 0x700), FLAG(MANIP_SHAPE_TUBE, 2048),
    FLAG(MANIP_SHAPE_TRIANGLE_CUBE2, 4096), FLAG(MANIP_SHAPE_SPIRAL, 8192),
};
// clang-format on

std::string header_path() { return test_support::source_dir() + "/shaders/overlay_flags.glinc"; }

// A file that cannot be opened gives an empty string, not an error here; the size comparison in
// HeaderHoldsOnlyCommentsAndTheseDefines then fails with 0 names.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether `line` is "#define NAME value": an upper-case name and a value made
// only of what integer expressions in both languages need here.
bool is_define(const std::string& line, std::string& name) {
  const std::string prefix = "#define ";
  if (!line.starts_with(prefix)) return false;
  const size_t space = line.find(' ', prefix.size());
  // Turns down "#define NAME" (no second space), a doubled space after #define (empty name) and
  // "#define NAME " (empty value).
  if (space == std::string::npos || space == prefix.size() || space + 1 == line.size()) return false;
  // The name is filled in before the checks below, so it means something to the caller only when
  // the result is true.
  name = line.substr(prefix.size(), space - prefix.size());
  // The first character has to be a letter, which the loop below would not demand, as it also
  // accepts digits and underscores. The cast is needed because isupper is undefined for negative
  // char values.
  if (!std::isupper(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isupper(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) && c != '_')
      return false;
  // Hex digits, x, parentheses, shifts to the left and bitwise or pass, so "(1 << 4)" is accepted;
  // a semicolon or a suffix such as the u in "4u" is not.
  for (char c : line.substr(space + 1))
    if (std::string_view("0123456789abcdefABCDEFx()<| ").find(c) == std::string_view::npos) return false;
  return true;
}

// The names the header defines, in order; a line that is neither a comment
// nor a "#define NAME value" fails the test.
std::vector<std::string> defined_names(const std::string& text) {
  // Repeated names stay in the list, so the caller can count them.
  std::vector<std::string> names;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::string name;
    // Only a comment starting in the first column is skipped. Indented comments and blank lines go
    // on to is_define and are reported.
    if (line.starts_with("//")) continue;
    if (is_define(line, name))
      names.push_back(name);
    else
      ADD_FAILURE() << "line " << number << " is neither a comment nor a define: \"" << line << "\"";
  }
  return names;
}

TEST(Overlay_Flags, EveryNameHasItsValue) {
  for (const Flag& f : FLAGS) EXPECT_EQ(f.compiled, f.expected) << f.name;
}

TEST(Overlay_Flags, HeaderHoldsOnlyCommentsAndTheseDefines) {
  const std::vector<std::string> names = defined_names(read_text(header_path()));
  std::map<std::string, int> defined;
  // The count starts at 0 for a new name, so its first sighting yields 1 and a second yields 2,
  // which fails.
  for (const std::string& n : names) EXPECT_EQ(++defined[n], 1) << n << " is defined twice";
  std::map<std::string, int> known;
  for (const Flag& f : FLAGS) known[f.name] = 1;
  for (const auto& [n, count] : defined) EXPECT_TRUE(known.count(n)) << n << " has no expected value";
  // The loop above shows that the header's names are in the table; equal sizes then mean that the
  // two sets are the same.
  EXPECT_EQ(defined.size(), known.size());
}

TEST(Overlay_Flags, HeaderCheckRejectsStrayLines) {
  // The check itself: a stray line is reported.
  EXPECT_NONFATAL_FAILURE(defined_names("#pragma once\n"), "neither a comment nor a define");
  // Refused for its lower-case first letter; the next case is refused for the semicolon in its
  // value.
  EXPECT_NONFATAL_FAILURE(defined_names("#define lower 1\n"), "neither a comment nor a define");
  EXPECT_NONFATAL_FAILURE(defined_names("#define NAME 1;\n"), "neither a comment nor a define");
  // getline yields one empty line here, so a blank line counts as stray.
  EXPECT_NONFATAL_FAILURE(defined_names("\n"), "neither a comment nor a define");
}

// A vertex shader that includes the header text and uses every name.
std::string stub_shader() {
  // GLSL wants #version ahead of everything but comments and white space, so the header text has
  // to follow it.
  std::string s = "#version 440 core\n" + read_text(header_path()) + "void main() {\n  int v = 0;\n";
  // Each name becomes a statement such as "v ^= MANIP_MODE_X;", so a value that is not a valid
  // GLSL int expression breaks the compile. Macros that are merely defined would not be checked,
  // as their text is parsed only where they are used.
  for (const Flag& f : FLAGS) s += std::string("  v ^= ") + f.name + ";\n";
  // Writing v to the output makes the result of the xor chain part of what the shader produces.
  s += "  gl_Position = vec4(float(v));\n}\n";
  return s;
}

TEST(Overlay_Flags, GlslangValidatorCompilesTheHeader) {
  const std::filesystem::path stub = test_support::output_dir() / "flags_check.vert";
  // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the validator opens it.
  std::ofstream(stub) << stub_shader();
  // The quotes keep a path with spaces in one piece, and 2>&1 puts error text into the output
  // shown on failure.
  const test_support::Command_Result r =
      test_support::run_command("glslangValidator -S vert '" + stub.string() + "' 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
}

// A fixture of its own, so that only the driver test needs a GL context and the checks above run
// without one.
class Overlay_Flags_Gl : public test_support::Gl_Context_Test {};

TEST_F(Overlay_Flags_Gl, TheDriverCompilesTheHeader) {
  const std::string source = stub_shader();
  // Points into source, which has to stay alive and unchanged until ShaderSource has copied the
  // text.
  const char* text = source.c_str();
  const GLuint shader = gl::api.CreateShader(GL_VERTEX_SHADER);
  // The null length array tells GL that the string ends at its zero byte.
  gl::api.ShaderSource(shader, 1, &text, nullptr);
  gl::api.CompileShader(shader);
  GLint ok = 0;
  gl::api.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  // Zeroed so that the message is a valid empty string if no log is written; a longer log is cut
  // to 2047 characters.
  char log[2048] = {};
  gl::api.GetShaderInfoLog(shader, sizeof log, nullptr, log);
  EXPECT_EQ(ok, GL_TRUE) << log;
  gl::api.DeleteShader(shader);
}

}  // namespace
