#pragma once
// Start-up of the simulator's GPU side: every program of the table is
// preprocessed, compiled and linked (in parallel when the driver can), and
// the fixed storage buffers, samplers, texture chains and framebuffers are
// made, while the splash screen shows how many programs are done.
#include <string>
#include <string_view>

#include "flamelux2/simulator/shader_programs.h"

namespace splashscreen {
struct Context;
}

namespace flamelux_simulator {

struct Context;

// The empty default of `Context::yield`.
void compile_programs_noop();

// Fills a freshly created context. Runs on the main thread with the GL
// context current, once; never stops the application: a program that fails
// keeps handle 0 and costs only itself, allocation failures are logged.
void compile_programs(Context& ctx, splashscreen::Context& splash, const Compile_Options& options = {});

// The program phase alone: builds the selected rows of `ctx.programs`
// (already holding the table) and reports progress to `splash`.
void build_programs(Context& ctx, splashscreen::Context& splash, const Compile_Options& options = {});

// Row `type` of the table built again with `defines` ("#define" lines) added
// to the device's, made on first use and kept in `ctx.program_variants`;
// null when it fails to build (reported like any program).
Program* program_variant(Context& ctx, Program_Type type, std::string_view defines);

// Puts the variant of a program built with `defines` in its row's place
// while it lives: the setters and the dispatch find programs by row. No
// defines, or a variant that fails to build, leaves the row as it is.
// Scopes of one program must not nest.
class Variant_Scope {
 public:
  Variant_Scope(Context& ctx, Program_Type type, const std::string& defines);
  ~Variant_Scope();
  Variant_Scope(const Variant_Scope&) = delete;
  Variant_Scope& operator=(const Variant_Scope&) = delete;
  bool built() const { return variant_ != nullptr; }

 private:
  Context& ctx_;
  Program_Type type_;
  Program* variant_ = nullptr;
};

// The "#define" lines of a render pass's variant: switches whose value the
// frame fixes become constants of the program (`FIXED_<name>`, which the
// program's source declares in place of the uniform) and features it does
// not use are left out (`<NAME>`). Empty, so the table's program runs,
// when the context's render variants are off.
class Render_Defines {
 public:
  explicit Render_Defines(const Context& ctx);
  Render_Defines& fix(std::string_view uniform, bool value);
  Render_Defines& fix(std::string_view uniform, int32_t value);
  Render_Defines& fix(std::string_view uniform, uint32_t value);
  Render_Defines& define(std::string_view name, bool on = true);
  // The colouring switches of the volume's colours, as the program's
  // other uniforms give them.
  Render_Defines& fix_volume_colors(int32_t smoke_source, bool smoke_by_temperature, int32_t flames_source,
                                    bool flames_clamp, uint32_t gradient_flags);
  const std::string& text() const { return text_; }

 private:
  bool on_;
  std::string text_;
};

// A scope of the render variant `defines` describes.
inline Variant_Scope render_variant(Context& ctx, Program_Type type, const Render_Defines& defines) {
  return Variant_Scope(ctx, type, defines.text());
}

}  // namespace flamelux_simulator
