#pragma once
// Render-interface programs: the record a technique program is evaluated
// into, its uniform registers and their assignment, its creation (queued as
// an Initialize with a promise), replacement and release.
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qri/module.h"
#include "qri/resource.h"
#include "qri/types.h"

namespace qri {

struct Context;
struct Label;
struct Technique_Program;

struct Program;

struct Program_Uniform {
  Program* program = nullptr;
  std::string name;
  int64_t register_index = -1;  // -1: disabled in this permutation, no register
  int64_t offset = 0;           // first bit inside the register
  Value_Properties properties;
};

struct Program_Storage_Buffer {
  std::string name;
  Storage_Buffer_Kind kind = Storage_Buffer_Kind::IVEC2;
  int64_t extent = 0;
  int64_t binding = 0;
};

inline constexpr size_t REGISTER_BYTES = 64;

// A register's value block: 64 bytes, aligned 16, zeroed when made. Bit b is
// bit (b mod 8) of byte (b div 8).
struct Uniform_Register {
  Value_Properties properties;
  uint8_t* data = nullptr;
};

struct Program {
  Label* label = nullptr;
  std::string description;
  Context* context = nullptr;
  std::vector<Program_Uniform> uniforms;
  std::vector<Program_Storage_Buffer> storage_buffers;
  Shader_Features features;
  std::array<Shader, 2> shaders;
  std::bitset<128> dirty;
  std::vector<Uniform_Register> registers;
  Program_Kind kind = Program_Kind::RASTER;
  std::optional<std::array<uint32_t, 3>> local_size;
};

// The size in bits of a value of this kind, as registers and uniform data
// count it.
uint32_t value_kind_bits(Value_Kind kind);
// Opaque, four-component and matrix kinds get a register of their own.
bool has_own_register(Value_Kind kind);

// Appends a register with a zeroed block and a used-bits count of 0;
// returns its index.
int64_t allocate(const Value_Properties& properties, std::vector<Uniform_Register>& registers,
                 std::vector<uint32_t>& used);
// Places every enabled uniform in a register: largest kinds first, own
// registers where the kind needs one, shared UVEC4 registers first-fit for
// the rest, partly used registers narrowed.
void assign_registers(Program& program);

// Records the program's destruction (under `command_lock`) and lists it for
// `execute`; without room for the command nothing happens.
void destroy_program(Program* program);
// Releases everything the record owns, zeroes it and frees its pool slot.
void program_fini(Program* program);

// (program, true) when ready; (pending, false) while it builds; (none,
// false) after a failure or when creation has just been queued or could not
// start.
std::pair<Program*, bool> technique_program_evaluate(Context& ctx, Technique_Program& technique_program);

}  // namespace qri
