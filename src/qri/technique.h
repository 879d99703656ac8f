#pragma once
// A technique: one GLSL file that describes a GPU program (its shaders,
// uniforms, storage buffers) and the configurations it is built in. The
// technique mode of the preprocessor fills it directive by directive with
// `parse_pragma`; the compiler expands its configurations into technique
// programs.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "qri/file.h"
#include "qri/fixed_map.h"
#include "qri/module.h"
#include "qri/types.h"
#include "qts/sync.h"

namespace qri {

struct Program;  // a render-interface program, made when a technique program is evaluated
struct Preprocessor;
struct Preprocessor_Location;
struct Pragma;

using u128 = unsigned __int128;

// Bounds checked while a technique is read, so that every later stage can
// keep its items in fixed arrays.
inline constexpr int64_t MAX_CONFIGURATIONS = 256;
inline constexpr int64_t MAX_UNIFORMS = 128;
inline constexpr int64_t MAX_STORAGE_BUFFERS = 16;
inline constexpr int64_t MAX_INOUTS = 16;
inline constexpr int64_t MAX_PERMUTE_SPECIALIZATIONS = 10;
inline constexpr int64_t MAX_SEQUENCE_COUNT = 1024;
inline constexpr int64_t MAX_REPEAT_COUNT = 4096;

enum class Technique_Configuration_Kind : int64_t { GENERAL = 0, VARIANT = 1, PERMUTE = 2, SEQUENCE = 3 };

struct Technique_Program;

struct Technique_Configuration {
  Technique_Configuration_Kind kind = Technique_Configuration_Kind::GENERAL;
  std::string name;  // "FOR_..."
  // One per compiled program; held by pointer because a program carries its
  // own lock and is never moved once built.
  std::vector<std::unique_ptr<Technique_Program>> programs;
  std::vector<std::string> specializations;
  // A SEQUENCE's count (sign-extended) at element 0; one mask per compiled
  // program of a PERMUTE.
  std::vector<u128> permutations;
};

using Technique_Uniform_Variant = std::variant<int32_t, uint32_t, float, bool>;

struct Technique_Uniform_Definition {
  std::string name;       // "u_..."
  std::string predicate;  // the "when" expression, empty without one
  Value_Properties properties;
  int64_t index = 0;  // declaration order
  std::optional<Technique_Uniform_Variant> initial;
};

struct Technique_Storage_Buffer_Definition {
  std::string name;  // "b_..."
  std::string predicate;
  Storage_Buffer_Definition definition;
  int64_t index = 0;
};

struct Technique_Shader_InOut {
  Shader_InOut_Kind kind = Shader_InOut_Kind::INT;
  std::optional<Shader_InOut_Interpolant_Kind> interpolant;
  std::string predicate;
  int64_t index = 0;  // declaration order within its direction
};

struct Technique_Shader_Dependency {
  std::string name;
  std::string predicate;
};

struct Technique_Shader_Definition {
  Shader_Kind kind = Shader_Kind::NONE;
  Source_Fragment source;  // set when the shader is closed
  int64_t line = 0;        // file line of its "shader" directive
  std::string filename;
  std::vector<Technique_Shader_Dependency> dependencies;
  std::unordered_map<std::string, Technique_Shader_InOut> inputs;
  std::unordered_map<std::string, Technique_Shader_InOut> outputs;
  int64_t input_index = 0;
  int64_t output_index = 0;
  std::optional<std::array<uint32_t, 3>> local_size;
  Shader_Features features;
};

struct Technique {
  File_Info file;
  std::string name;  // empty until the "name" directive
  Fixed_Map<Technique_Configuration, 256> configurations;
  Fixed_Map<Technique_Uniform_Definition, 256> uniforms;
  Fixed_Map<Technique_Storage_Buffer_Definition, 32> storage_buffers;
  std::array<std::optional<Technique_Shader_Definition>, 4> shaders;  // by Shader_Kind
};

// One compiled permutation of a configuration.
struct Technique_Program_Uniform {
  Technique_Uniform_Definition uniform;
  bool disabled = false;
};
struct Technique_Program_Storage_Buffer {
  Technique_Storage_Buffer_Definition storage_buffer;
  bool disabled = false;
};
struct Technique_Program {
  std::string_view name;  // the technique's own text
  std::array<Shader, 2> shaders;
  std::array<Technique_Program_Uniform, MAX_UNIFORMS> uniforms;
  int64_t uniform_count = 0;
  std::array<Technique_Program_Storage_Buffer, MAX_STORAGE_BUFFERS> storage_buffers;
  int64_t storage_buffer_count = 0;
  Program* program = nullptr;
  Program* pending = nullptr;
  std::atomic<uint8_t>* promise = nullptr;  // completion of `pending`'s Initialize
  bool failed = false;
  std::string description;
  qts::Mutex lock;
};

// ------------------------------------------------------------ constructors

void technique_init(Technique& technique, const File& file, std::string_view name);
Technique_Configuration technique_configuration_init(Technique_Configuration_Kind kind, std::string_view name);
void technique_configuration_add_specialization(Technique_Configuration& configuration, std::string_view name);
Technique_Uniform_Definition technique_uniform_definition_init(std::string_view name, const Value_Properties& properties,
                                                               std::string_view predicate);
Technique_Storage_Buffer_Definition technique_storage_buffer_definition_init(std::string_view name,
                                                                            const Storage_Buffer_Definition& definition,
                                                                            std::string_view predicate);
Technique_Shader_Definition technique_shader_definition_init(Shader_Kind kind, int64_t line, std::string_view path);
Technique_Shader_Dependency technique_shader_dependency_init(std::string_view name, std::string_view predicate);
void technique_shader_definition_add_dependency(Technique_Shader_Definition& shader,
                                                Technique_Shader_Dependency dependency);
Technique_Shader_InOut technique_shader_inout_init(Shader_InOut_Kind kind,
                                                  std::optional<Shader_InOut_Interpolant_Kind> interpolant,
                                                  std::string_view predicate);
enum class InOut_Direction { INPUT, OUTPUT };
void technique_shader_definition_add_inout(Technique_Shader_Definition& shader, std::string_view name,
                                           InOut_Direction direction, Technique_Shader_InOut inout);

// ------------------------------------------------------------ parsing

// Records one accepted directive of a technique file; false after its
// message has been logged at the location.
bool parse_pragma(Preprocessor& preprocessor, Preprocessor_Location& location, const std::vector<std::string>& arguments,
                  std::string_view predicate, const Pragma& pragma, Technique& technique);
// Closes the open shader: the collected text becomes its source.
bool technique_shader_flush(Preprocessor_Location& location, Preprocessor& preprocessor, Technique& technique);

// ------------------------------------------------------------ teardown

// Releases everything the technique owns, its technique programs included,
// and leaves it all zero: a second call releases nothing.
void technique_fini(Technique& technique);
void technique_configuration_fini(Technique_Configuration& configuration);
void technique_shader_definition_fini(Technique_Shader_Definition& definition);
// Releases a technique program's texts and stage records, queues the
// destruction of its ready and pending programs, and leaves it all zero: a
// second call releases and queues nothing.
void technique_program_fini(Technique_Program& program);

}  // namespace qri
