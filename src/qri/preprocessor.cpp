#include "qri/preprocessor.h"

#include <array>
#include <vector>

#include "qri/module.h"
#include "qri/technique.h"

namespace qri {

namespace {

constexpr uint8_t SHADER_FLAGS = PRAGMA_VERTEX | PRAGMA_FRAGMENT | PRAGMA_COMPUTE;

constexpr std::array<Pragma, 13> PRAGMAS{{
    {Pragma_Kind::NAME, "name", 1, PRAGMA_TECHNIQUE | PRAGMA_MODULE},
    {Pragma_Kind::SHADER, "shader", 1, PRAGMA_TECHNIQUE},
    {Pragma_Kind::IMPORT, "import", 1, PRAGMA_PREDICABLE | PRAGMA_MODULE | SHADER_FLAGS},
    {Pragma_Kind::UNIFORM, "uniform", 2, PRAGMA_PREDICABLE | PRAGMA_TECHNIQUE},
    {Pragma_Kind::INITIAL, "initial", 2, PRAGMA_TECHNIQUE},
    {Pragma_Kind::BUFFER, "buffer", 2, PRAGMA_PREDICABLE | PRAGMA_TECHNIQUE},
    {Pragma_Kind::SPECIALIZE, "specialize", 2, PRAGMA_TECHNIQUE},
    {Pragma_Kind::CONFIGURATION, "configuration", 2, PRAGMA_TECHNIQUE},
    {Pragma_Kind::INPUT, "input", 2, PRAGMA_PREDICABLE | PRAGMA_VERTEX | PRAGMA_FRAGMENT},
    {Pragma_Kind::OUTPUT, "output", 2, PRAGMA_PREDICABLE | PRAGMA_VERTEX | PRAGMA_FRAGMENT},
    {Pragma_Kind::REPEAT, "repeat", 2, SHADER_FLAGS},
    {Pragma_Kind::LOCAL_SIZE, "local_size", 3, PRAGMA_COMPUTE},
    {Pragma_Kind::FEATURE, "feature", 1, SHADER_FLAGS},
}};

// The back end's prelude defines the replacements.
struct Banned {
  std::string_view text;
  std::string_view replacement;
};
// Matching is case-sensitive, which keeps the rows apart: "memoryBarrier()" ends in "Barrier()"
// with a capital B, so the "barrier()" row does not hit it.
constexpr std::array<Banned, 6> BANNED{{
    {"barrier()", "SYNC"},
    {"groupMemoryBarrier()", "SYNC_GROUP()"},
    {"memoryBarrier()", "SYNC_GLOBAL()"},
    {"memoryBarrierBuffer()", "SYNC_BUFFER()"},
    {"memoryBarrierImage()", "SYNC_IMAGE()"},
    {"memoryBarrierShared()", "SYNC_SHARED()"},
}};

// The byte length of the white-space character at `i` (ASCII white space
// and the Unicode space characters in UTF-8), or 0.
size_t white_space_at(std::string_view s, size_t i) {
  // Reads past the end as 0, so a sequence cut off by the end of the text is not taken for white
  // space.
  const auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned c0 = b(0);
  if (c0 == ' ' || (c0 >= '\t' && c0 <= '\r')) return 1;
  if (c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;                       // U+0085, U+00A0
  if (c0 == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;                         // U+1680
  // The range test has no lower bound, so a third byte of 0x41, or the 0 read past the end, gets
  // in here and the return turns it into 0. For E2 80 89 the result is 3.
  if (c0 == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return b(2) >= 0x80 ? 3 : 0;                                                    // U+2000–200A, 2028, 2029, 202F
  if (c0 == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;                         // U+205F
  if (c0 == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;                         // U+3000
  return 0;
}

bool all_white_space(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = white_space_at(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The lead byte gives the length: 0xE2 shifted right by 4 is 0xE, hence 3. A stray continuation
// byte counts as 1, and the result is cut to what is left, so removing that many bytes cannot
// overrun the view. `i` must lie inside `s`.
size_t utf8_length_at(std::string_view s, size_t i) {
  const unsigned c = static_cast<unsigned char>(s[i]);
  const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  return std::min(n, s.size() - i);
}

// The words are views into `s` and must not outlive it. Blank input gives an empty vector.
// Stepping by single bytes inside a word works because a UTF-8 continuation byte never equals one
// of the lead bytes that white_space_at looks for.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    if (size_t n = white_space_at(s, i)) {
      i += n;
      continue;
    }
    const size_t start = i;
    while (i < s.size() && white_space_at(s, i) == 0) ++i;
    words.push_back(s.substr(start, i - start));
  }
  return words;
}

enum class Mode { MODULE, TECHNIQUE };

// The state of one run over one file.
struct Run {
  Mode mode;
  Preprocessor pp = preprocessor_init();
  Preprocessor_Location location;
  // Of this pointer and the next, the one matching `mode` is set and the other stays null. The
  // object belongs to the entry point's unique_ptr.
  Module* module = nullptr;
  Technique* technique = nullptr;
};

// NONE gives 0, which shares no bit with the flags of a row, so no directive would pass as allowed
// in it.
uint8_t shader_flag(Shader_Kind kind) {
  switch (kind) {
    case Shader_Kind::VERTEX: return PRAGMA_VERTEX;
    case Shader_Kind::FRAGMENT: return PRAGMA_FRAGMENT;
    case Shader_Kind::COMPUTE: return PRAGMA_COMPUTE;
    case Shader_Kind::NONE: break;
  }
  return 0;
}

void retain_directive(Run& run, std::string_view line, size_t pragma_at) {
  run.pp.source.append(line.substr(0, pragma_at));
  run.pp.source.append("// ");
  run.pp.source.append(line.substr(pragma_at));
  run.pp.source.push_back('\n');
}

// The name directive must come before the first import and may appear once; an empty m.name is the
// sign that none has been seen. The line is retained after all checks have passed.
bool handle_module_directive(Run& run, const Pragma& row, const std::vector<std::string>& args, std::string_view line,
                             size_t pragma_at) {
  Module& m = *run.module;
  const Preprocessor_Location& loc = run.location;
  if (!(row.flags & PRAGMA_MODULE)) return errorable(loc, "Pragma \"{}\" not allowed in a module", row.name);
  if (row.kind != Pragma_Kind::NAME && m.name.empty()) return errorable(loc, "Missing name directive in module");
  if (row.kind == Pragma_Kind::NAME) {
    if (!m.name.empty()) return errorable(loc, "Multiple name directives not allowed");
    module_init(m, *loc.file, args[0]);
  } else {  // import; a predicate passes the checks and is then ignored
    if (m.dependencies.find(args[0])) return errorable(loc, "Duplicate import \"{}\"", args[0]);
    // A full table would drop the import silently and the program built
    // from the module would lack it.
    if (m.dependencies.count >= MAX_IMPORTS) return errorable(loc, "Too many imports (at most {})", MAX_IMPORTS);
    module_add_dependency(m, args[0]);
  }
  retain_directive(run, line, pragma_at);
  return true;
}

bool handle_technique_directive(Run& run, const Pragma& row, const std::vector<std::string>& args,
                                std::string_view predicate, std::string_view line, size_t pragma_at) {
  const Preprocessor_Location& loc = run.location;
  const std::optional<Shader_Kind> open = run.pp.shader;
  if (row.flags & PRAGMA_TECHNIQUE) {
    if (open && !(row.flags & SHADER_FLAGS) && row.kind != Pragma_Kind::SHADER)
      return errorable(loc, "Pragma \"{}\" must preceed a shader in a technique", row.name);
  } else if (!open) {
    return errorable(loc, "Pragma \"{}\" {} in a technique", row.name, "must proceed a shader");
  } else if (!(row.flags & shader_flag(*open))) {
    return errorable(loc, "Pragma \"{}\" not allowed in {} shader", row.name, shader_kind_name(*open));
  }
  if (!parse_pragma(run.pp, run.location, args, predicate, row, *run.technique)) return false;
  // Reads the state after parse_pragma instead of `open`, so a directive that has just opened a
  // section is itself kept. Before the first shader the line leaves no trace in the source.
  if (run.pp.shader) retain_directive(run, line, pragma_at);
  return true;
}

// One directive line; false after a logged error.
bool directive_line(Run& run, std::string_view line, size_t pragma_at) {
  std::string_view rest = line.substr(pragma_at + 7);
  if (!rest.empty()) rest.remove_prefix(utf8_length_at(rest, 0));
  std::vector<std::string_view> words = split_words(rest);
  if (words.size() < 2 || words[0] != "QVX") return true;  // not ours: dropped without a trace
  // A comment is a word of its own; the keyword is the second word even
  // when it is "//".
  for (size_t i = 2; i < words.size(); ++i)
    if (words[i] == "//") {
      words.resize(i);
      break;
    }
  const std::string_view keyword = words[1];
  const Preprocessor_Location& loc = run.location;
  const Pragma* row = find_pragma(keyword);
  if (!row) return errorable(loc, "Unknown pragma: \"{}\"", keyword);

  // At least two words are left here, since the comment cut never goes below index 2, so begin() +
  // 2 is valid.
  std::vector<std::string> args(words.begin() + 2, words.end());
  std::optional<size_t> when;
  // The first "when" counts; a later one is part of the expression.
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == "when") {
      when = i;
      break;
    }
  if (when) {
    if (!(row->flags & PRAGMA_PREDICABLE)) return errorable(loc, "Pragma \"{}\" cannot be predicated", row->name);
    if (*when + 1 == args.size()) return errorable(loc, "Expected expression after \"when\"");
  }
  int64_t expected = row->arguments;
  // The configuration must be declared earlier in the file for the lookup to find it; otherwise
  // the table's 2 applies. With `lights` declared as a sequence, "specialize lights LIGHT 4" has
  // three arguments and three are expected.
  if (run.mode == Mode::TECHNIQUE && row->kind == Pragma_Kind::SPECIALIZE && !args.empty()) {
    // A sequence configuration's specialisation carries its count.
    const Technique_Configuration* c = run.technique->configurations.lookup(args[0]);
    if (c && c->kind == Technique_Configuration_Kind::SEQUENCE) ++expected;
  }
  std::string joined;
  // Folds the predicate into one argument when "when" stands right after the expected ones.
  // "uniform vec4 tint when A && B" has six arguments with "when" at index 2; they become "vec4",
  // "tint", "when" and "A && B", and the expected count goes from 2 to 4. In "uniform vec4 tint
  // extra when A" nothing is folded and the count check fails with 5 against 2.
  if (when && static_cast<int64_t>(*when) == expected) {
    for (size_t i = *when + 1; i < args.size(); ++i) {
      if (i > *when + 1) joined.push_back(' ');
      joined.append(args[i]);
    }
    args.resize(*when + 1);
    args.push_back(joined);
    expected += 2;
  }
  if (static_cast<int64_t>(args.size()) != expected)
    return errorable(loc, "{} \"{}\" expected {} arguments(s), {} given", when ? "Conditional pragma" : "Pragma",
                     row->name, expected, args.size());

  if (run.mode == Mode::MODULE) return handle_module_directive(run, *row, args, line, pragma_at);
  return handle_technique_directive(run, *row, args, joined, line, pragma_at);
}

// The line loop shared by both modes; false after a logged error.
bool run_lines(Run& run, std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    std::string_view line = nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++run.location.line;  // empty and dropped lines count too
    if (line.empty()) continue;

    const size_t pragma_at = line.find("#pragma");
    if (pragma_at != std::string_view::npos && all_white_space(line.substr(0, pragma_at))) {
      if (!directive_line(run, line, pragma_at)) return false;
      continue;
    }
    for (const Banned& b : BANNED)
      if (line.find(b.text) != std::string_view::npos)
        return errorable(run.location, "The use of {} is banned, please use {} intrinsic instead", b.text,
                         b.replacement);
    // Empty and dropped lines add nothing, so line numbers in the retained source can fall behind
    // those of the file.
    run.pp.source.append(line);
    run.pp.source.push_back('\n');
  }
  return true;
}

bool technique_end(Run& run) {
  Technique& t = *run.technique;
  const Preprocessor_Location& loc = run.location;
  if (!technique_shader_flush(run.location, run.pp, t)) {
    if (t.name.empty()) report_error(loc, "Missing name directive");
    return false;
  }
  if (t.configurations.count == 0) return errorable(loc, "Technique requires at least one configuration");
  // A sequence without its name has no count: the compiler would build
  // nothing from it.
  bool ok = true;
  // The walk goes on after a bad slot; `ok` keeps a second nameless sequence from being logged
  // too.
  t.configurations.for_each_slot([&](size_t slot) {
    const Technique_Configuration& c = t.configurations.values[slot];
    if (ok && c.kind == Technique_Configuration_Kind::SEQUENCE && c.specializations.empty())
      ok = errorable(loc, "Sequence configuration \"{}\" has no specialization", c.name);
  });
  if (!ok) return false;
  // The two raster stages must come as a pair. A technique with neither passes, as one with just a
  // compute shader does.
  const bool vertex = t.shaders[size_t(Shader_Kind::VERTEX)].has_value();
  const bool fragment = t.shaders[size_t(Shader_Kind::FRAGMENT)].has_value();
  if (vertex && !fragment) return errorable(loc, "Missing fragment shader to accompany vertex shader");
  if (fragment && !vertex) return errorable(loc, "Missing vertex shader to accompany fragment shader");
  return true;
}

}  // namespace

std::span<const Pragma> pragma_table() { return PRAGMAS; }

// The pointer refers to the constant table and stays valid for the life of the program; null means
// an unknown keyword.
const Pragma* find_pragma(std::string_view keyword) {
  for (const Pragma& p : PRAGMAS)
    if (p.name == keyword) return &p;
  return nullptr;
}

const char* shader_kind_name(Shader_Kind kind) {
  switch (kind) {
    case Shader_Kind::NONE: return "(none)";
    case Shader_Kind::VERTEX: return "vertex";
    case Shader_Kind::FRAGMENT: return "fragment";
    case Shader_Kind::COMPUTE: return "compute";
  }
  return "(none)";
}

Preprocessor preprocessor_init() { return Preprocessor{}; }

void report_error(const Preprocessor_Location& location, std::string_view message) {
  qlog::error("{}:{}:{}: {}", location.file ? std::string_view(location.file->info.name) : std::string_view{},
              location.line, location.column, message);
}

// The retained text is handed over once the whole file has been accepted; on an error the
// half-filled module goes with its unique_ptr.
std::unique_ptr<Module> preprocessor_run_module(const File& file) {
  auto module = std::make_unique<Module>();
  Run run{Mode::MODULE};
  run.location.file = &file;
  run.module = module.get();
  if (!run_lines(run, file.contents)) return nullptr;
  source_fragment_init(module->source, run.pp.source);
  return module;
}

std::unique_ptr<Technique> preprocessor_run_technique(const File& file) {
  auto technique = std::make_unique<Technique>();
  Run run{Mode::TECHNIQUE};
  run.location.file = &file;
  run.technique = technique.get();
  // The short circuit skips technique_end after a failed line, so the first error is not followed
  // by others about an incomplete technique.
  if (!run_lines(run, file.contents) || !technique_end(run)) {
    technique_fini(*technique);
    return nullptr;
  }
  return technique;
}

}  // namespace qri
