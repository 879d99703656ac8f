/*
 * Looks up shader text by path and expands it into one flat string. A lookup tries the extra
 * sources, then a table of views over the embedded bytes, and the text found can give way to a
 * differing copy under the override directory. shader_preprocess reads a text and passes it to
 * shader_preprocess_text, which calls shader_preprocess again for an include line, so the whole
 * recursion shares the caller's `included` and `local_size`. The extra sources and the override
 * directory are globals without a lock, so they must not change while another thread reads
 * sources.
 */
#include "flamelux2/simulator/shader_sources.h"

#include <xxhash.h>

#include <charconv>
#include <cstdio>
#include <fmt/format.h>
#include <vector>

#include "qts/runtime.h"

namespace flamelux_simulator {

// Written by the build from the files under shaders/.
extern const Embedded_File shader_source_files[];
extern const size_t shader_source_files_count;

namespace {

// Not an owner: the array behind the span must outlive the Extra_Shader_Sources object that
// installed it.
std::span<const Shader_Source> g_extra_sources;
std::string g_override_directory;

std::vector<Shader_Source> make_source_table() {
  std::vector<Shader_Source> table;
  table.reserve(shader_source_files_count);
  for (size_t i = 0; i < shader_source_files_count; ++i) {
    const Embedded_File& f = shader_source_files[i];
    // The view points straight at the embedded bytes and uses the recorded size, so the data needs
    // no closing zero; `name` does, as its length is found by scanning.
    table.push_back({f.name, std::string_view(reinterpret_cast<const char*>(f.data), f.size)});
  }
  return table;
}

std::optional<std::string> read_host_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  std::string bytes;
  char buffer[16384];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  // fread returns 0 both at end of file and on error; ferror tells them apart and must be asked
  // before fclose.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return bytes;
}

bool same_text(std::string_view a, std::string_view b) {
  const XXH128_hash_t ha = XXH3_128bits(a.data(), a.size());
  const XXH128_hash_t hb = XXH3_128bits(b.data(), b.size());
  return XXH128_isEqual(ha, hb) != 0;
}

// The length of the white-space character (Unicode White_Space, UTF-8) at the
// start of `s`, 0 when it starts with anything else.
size_t white_space_length(std::string_view s) {
  if (s.empty()) return 0;
  // Reads past the end give 0, which matches no continuation byte below, so a sequence cut off by
  // the end of `s` is not taken for white space.
  const auto b = [&](size_t i) { return i < s.size() ? uint8_t(s[i]) : uint8_t(0); };
  const uint8_t c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;                   // U+1680
  // A cut-off E2 80 gives b(2) == 0, which passes the <= 0x8A test; the return line turns that
  // case back into 0.
  if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return b(2) >= 0x80 ? 3 : 0;                                             // U+2000-200A, 2028, 2029, 202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;                   // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;                   // U+3000
  return 0;
}

std::string_view trim_leading(std::string_view s) {
  for (size_t n = white_space_length(s); n != 0; n = white_space_length(s)) s.remove_prefix(n);
  return s;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= 0x09 && s.front() <= 0x0D))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= 0x09 && s.back() <= 0x0D))) s.remove_suffix(1);
  return s;
}

// One pass from left to right; inserted text is not searched again. `from` must not be empty, or
// `start` would stop advancing and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  // A match leaves `start` at from.size() or more, so 0 means nothing was found and `text` can
  // stay as it is.
  if (start == 0) return;
  out.append(text, start);
  text = std::move(out);
}

// Two kinds of failure, because shader_preprocess_text logs Malformed but returns without a
// message on Bad_Value.
enum class Layout_Result { Read, Malformed, Bad_Value };

// Reads "layout(local_size_x = 8, local_size_y = 4) in;" into `local_size`.
Layout_Result read_local_size(std::string_view t, std::array<uint32_t, 3>& local_size) {
  const size_t open = t.find('(');
  const size_t close = t.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return Layout_Result::Malformed;
  std::string_view items = t.substr(open + 1, close - open - 1);
  while (true) {
    const size_t comma = items.find(',');
    // For the last item `comma` is npos, and substr then takes the rest. Empty parentheses give an
    // empty item, which has no '=' and is Malformed.
    const std::string_view item = items.substr(0, comma);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) return Layout_Result::Malformed;
    const std::string_view key = trim_ascii(item.substr(0, eq));
    std::string_view value = trim_ascii(item.substr(eq + 1));
    // from_chars does not accept a leading plus, so one is dropped here: "+8" reads as 8, "++8" is
    // a Bad_Value.
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    uint32_t v = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    // The `end` test rejects trailing characters: "8u" stops at the 'u', and "0x10" reads 0 and
    // stops at the 'x'. 4294967296 fails through `ec`, being one past uint32_t.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return Layout_Result::Bad_Value;
    size_t axis = 0;
    if (key == "local_size_x") axis = 0;
    else if (key == "local_size_y") axis = 1;
    else if (key == "local_size_z") axis = 2;
    else return Layout_Result::Malformed;
    // A size of 0 is stored as 1. Axes the line does not name keep what the caller or an earlier
    // layout line put there.
    local_size[axis] = v == 0 ? 1 : v;
    if (comma == std::string_view::npos) return Layout_Result::Read;
    items.remove_prefix(comma + 1);
  }
}

}  // namespace

std::span<const Shader_Source> shader_sources() {
  // Built on the first call and not changed afterwards, so spans and entry pointers into it stay
  // valid until static objects are destroyed.
  static const std::vector<Shader_Source> table = make_source_table();
  return table;
}

const Shader_Source* find_shader_source(std::string_view path) {
  for (const Shader_Source& s : g_extra_sources)
    if (s.path == path) return &s;
  for (const Shader_Source& s : shader_sources())
    if (s.path == path) return &s;
  return nullptr;
}

// Replaces the current extra sources instead of adding to them: an inner object hides an outer
// one's entries until it is destroyed. Objects must therefore go in reverse order of creation, or
// a stale span is put back.
Extra_Shader_Sources::Extra_Shader_Sources(std::span<const Shader_Source> sources) : previous_(g_extra_sources) {
  g_extra_sources = sources;
}

Extra_Shader_Sources::~Extra_Shader_Sources() { g_extra_sources = previous_; }

bool set_shader_override_directory(std::string_view directory) {
  if (!directory.empty() && directory.front() != '/') return false;
  // An empty directory gets here too and turns the setting off. Trailing slashes are then cut,
  // "/tmp/x//" becoming "/tmp/x", while a lone "/" is kept.
  g_override_directory = directory;
  while (g_override_directory.size() > 1 && g_override_directory.back() == '/') g_override_directory.pop_back();
  return true;
}

// The view is good until the next set_shader_override_directory call.
std::string_view shader_override_directory() { return g_override_directory; }

std::optional<std::string> read_entire_file(std::string_view path) {
  // The lookup comes before the disk, so an override file can replace a known path but cannot add
  // a new one.
  const Shader_Source* embedded = find_shader_source(path);
  if (embedded == nullptr) {
    qlog::error("Source {} not found", path);
    return std::nullopt;
  }
  if (!g_override_directory.empty()) {
    const std::string file = fmt::format("{}/{}", g_override_directory, path);
    if (std::optional<std::string> disk = read_host_file(file); disk && !same_text(*disk, embedded->source)) {
      qlog::warn("Shader source {} replaced by {}", path, file);
      return disk;
    }
  }
  return std::string(embedded->source);
}

std::optional<std::string> shader_preprocess(std::string_view path, std::span<const int64_t> consts,
                                             Included_Set& included, std::array<uint32_t, 3>& local_size) {
  std::optional<std::string> text = read_entire_file(path);
  if (!text) return std::nullopt;
  return shader_preprocess_text(std::move(*text), consts, included, local_size);
}

std::optional<std::string> shader_preprocess_text(std::string source, std::span<const int64_t> consts,
                                                  Included_Set& included, std::array<uint32_t, 3>& local_size) {
  std::optional<std::string> text = std::move(source);
  // Runs before the line scan, so constants also work in the lines parsed below: with consts[0] =
  // 8, "local_size_x = COOL_COMPILE_TIME_CONSTANT0" is read as 8.
  for (size_t j = 0; j < consts.size(); ++j)
    replace_all(*text, fmt::format("COOL_COMPILE_TIME_CONSTANT{}", j), fmt::format("{}", consts[j]));

  std::string out;
  out.reserve(text->size() + 64);
  std::string_view rest = *text;
  while (true) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    // `t` is used for recognising and parsing; the output gets `line` with its indentation.
    const std::string_view t = trim_leading(line);
    if (t.size() >= 8 && t.starts_with("#include")) {
      const size_t first = t.find('"');
      const size_t last = t.rfind('"');
      // Equal positions mean a single quote mark. The <...> form has none and fails here as well.
      if (first == std::string_view::npos || first == last) {
        qlog::error("Malformed include");
        return std::nullopt;
      }
      const std::string include(t.substr(first + 1, last - first - 1));
      if (!included.contains(include)) {
        // Marked before the recursion, so two files that include each other end: the second visit
        // finds the path and pastes nothing.
        included.emplace(include, true);
        std::optional<std::string> pasted = shader_preprocess(include, consts, included, local_size);
        if (!pasted) return std::nullopt;
        out += *pasted;
      }
    } else if (t.size() > 5 && t.starts_with("layout") && t.find("local_size_") != std::string_view::npos) {
      switch (read_local_size(t, local_size)) {
        case Layout_Result::Read: break;
        case Layout_Result::Malformed: qlog::error("Malformed local_size"); return std::nullopt;
        case Layout_Result::Bad_Value: return std::nullopt;
      }
      out += line;
    } else {
      out += line;
    }
    // Also follows an include, so a skipped one leaves an empty line. The piece after a final
    // newline counts as a line: "a\n" comes out as "a\n\n".
    out += '\n';
    // Must come before remove_prefix: npos + 1 wraps to 0, and the last line would repeat forever.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace flamelux_simulator
