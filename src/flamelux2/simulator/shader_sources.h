#pragma once
// The GLSL sources of the simulator, built into the executable under their
// paths ("shaders/Utils/cs_init.glsl"), and the preprocessor that turns one
// of them into the text handed to the driver: `#include`s pasted in from the
// same set, the program's compile-time constants substituted, and the
// compute work-group size read from the `layout(local_size_...)` line.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace flamelux_simulator {

// One embedded file, as the build's embedding step writes it.
struct Embedded_File {
  const char* name;
  const unsigned char* data;
  size_t size;
};

struct Shader_Source {
  std::string_view path;
  std::string_view source;
};

// Every embedded source.
std::span<const Shader_Source> shader_sources();

// The entry whose path equals `path` byte for byte; null when there is none.
// Sources added by `Extra_Shader_Sources` are searched first.
const Shader_Source* find_shader_source(std::string_view path);

// Adds sources to the lookup while it lives (tests: broken or special
// sources next to the real ones). Not nested across threads.
class Extra_Shader_Sources {
 public:
  explicit Extra_Shader_Sources(std::span<const Shader_Source> sources);
  ~Extra_Shader_Sources();
  Extra_Shader_Sources(const Extra_Shader_Sources&) = delete;
  Extra_Shader_Sources& operator=(const Extra_Shader_Sources&) = delete;

 private:
  std::span<const Shader_Source> previous_;
};

// A developer setting: a directory holding edited copies of the sources at
// the same relative paths ("<dir>/shaders/Utils/cs_init.glsl"). Off (empty)
// by default: sources are never read from the working directory, so a
// planted "shaders" folder cannot replace GPU code. Only an absolute path is
// accepted; false (and the setting unchanged) otherwise.
bool set_shader_override_directory(std::string_view directory);
std::string_view shader_override_directory();

// The text of `path`: the override file when the setting is on and the file
// there differs from the embedded text (logged at warning level), else the
// embedded text. None, logged as "Source %s not found", for an unknown path.
std::optional<std::string> read_entire_file(std::string_view path);

// Paths already pasted into the stage being preprocessed.
using Included_Set = std::unordered_map<std::string, bool>;

// Preprocesses `path`. On failure the result is none and `local_size` may
// hold values read before the failure.
std::optional<std::string> shader_preprocess(std::string_view path, std::span<const int64_t> consts,
                                             Included_Set& included, std::array<uint32_t, 3>& local_size);
// The same for a text already read (a source replaced from disk): its
// `#include`s are taken from the set as above.
std::optional<std::string> shader_preprocess_text(std::string source, std::span<const int64_t> consts,
                                                  Included_Set& included, std::array<uint32_t, 3>& local_size);

}  // namespace flamelux_simulator
