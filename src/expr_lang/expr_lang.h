#pragma once
// The small arithmetic language typed into number fields and the Math node:
// decimal, binary, octal and hexadecimal literals, + - * / % ^ (or **),
// unary signs, parentheses, constants, builtin calls of up to eight arguments
// and names resolved by the caller. A text is parsed once into a `Program`,
// the steps a left-to-right evaluation takes (values pushed, names resolved,
// operators and calls applied, errors met), which runs as often as it is
// asked: a caller that evaluates the same text again and again (the Math
// node, at every time of every update) keeps the program and parses only
// when the text changes.
//
// The parser recurses once per nesting level (a parenthesis, a call's
// argument list, a unary sign), so a text nested deeper than `MAX_DEPTH`
// levels is refused with "nested too deep, maximum is 128": a number field
// or a Math node of a shared project may hold any text, and it must not
// exhaust the stack.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace expr_lang {

// Function names of the language (matched exactly); the values index the
// builtin tables. `_invalid` stands for no function.
enum class Function : uint8_t {
  _invalid = 0,
  rand, norm_rand, normal, gaussian, pass, abs, sqrt, cbrt, sin, cos, tan, asin, acos, atan, sinh, cosh,
  tanh, floor, ceil, round, trunc, ln, log, loge, log2, log10, exp, exp2, exp10, sign, saturate, step,
  inversesqrt, invsqrt, isqrt, min, max, pow, atan2, rand_range, norm_rand_args, clamp, lerp, mix, min3,
  max3,
};
inline constexpr int FUNCTION_COUNT = 47;
inline constexpr int MAX_CALL_ARGUMENTS = 8;
inline constexpr int MAX_DEPTH = 128;

std::string_view function_name(Function f);
// The function named exactly `name`, or _invalid.
Function function_by_name(std::string_view name);

// Empty (std::monostate), a real, or a builtin function.
using Value = std::variant<std::monostate, double, Function>;

// Gives the value of a name, or the empty value for a name it does not know.
using Variable_Resolver = Value (*)(std::string_view name, void* udata);

struct Result {
  Value value;
  bool ok = false;
  // Empty on success. Lives in the calling thread's temporary arena, until
  // its reset at the end of the frame.
  std::string_view message;
};

// A parsed text. Running it gives what evaluating the text gives, with the
// resolver asked for the same names in the same order and the builtins
// (random ones included) called in the same order.
//
// A program holds its storage exactly, each name once however often the text
// names it: it takes at most `program_bytes_bound` of its text's length.
class Program {
 public:
  // Steps one run takes; the work it costs is in proportion.
  size_t size() const { return steps_.size(); }
  bool empty() const { return steps_.empty(); }
  // The bytes the program holds, itself included.
  size_t bytes() const;

 private:
  friend struct Compiler;
  friend Result run_program(const Program& program, Variable_Resolver resolver, void* udata);
  enum class Op : uint8_t { Push, Resolve, Binary, Unary, Call, Error };
  struct Step {
    Op op = Op::Push;
    uint8_t arg = 0;     // Binary: the operator; Unary: negates; Call: arguments
    uint32_t index = 0;  // Push: into values_; Resolve: into names_; Error: into messages_
  };
  std::vector<Step> steps_;
  std::vector<Value> values_;
  std::vector<std::string> names_;
  std::vector<std::string> messages_;
};

// What the program of a text of that many bytes may hold at most. A byte
// makes at most one step and one pushed value: an operator written where its
// operand is missing ("1////", "1^^^^") pushes an empty value before its own
// step, 8 + 16 + 8 bytes for the byte. A name is held once however often it
// is written, and comes from bytes of its own, as does each other step and
// value; one message (of at most the text's length and a few words) is kept.
inline constexpr uint64_t PROGRAM_BYTES_PER_TEXT_BYTE = 32;
inline constexpr uint64_t PROGRAM_BYTES_FIXED = 256;
constexpr uint64_t program_bytes_bound(uint64_t text_bytes) {
  return text_bytes * PROGRAM_BYTES_PER_TEXT_BYTE + PROGRAM_BYTES_FIXED;
}

// Parses the text into `program` (its storage is reused).
void compile_expression(std::string_view text, Program* program);
// Texts parsed on the calling thread so far: a caller that keeps programs
// can tell how often it parses.
uint64_t texts_parsed();
Result run_program(const Program& program, Variable_Resolver resolver = nullptr, void* udata = nullptr);
// Parses and runs the text once.
Result evaluate_expression(std::string_view text, Variable_Resolver resolver = nullptr, void* udata = nullptr);

// ---------------------------------------------------------------- builtins

using Builtin_0 = double (*)();
using Builtin_1 = double (*)(double);
using Builtin_2 = double (*)(double, double);
using Builtin_3 = double (*)(double, double, double);

// One table per argument count; an empty entry means the function does not
// exist with that many arguments.
extern const std::array<Builtin_0, FUNCTION_COUNT> builtin_table_0;
extern const std::array<Builtin_1, FUNCTION_COUNT> builtin_table_1;
extern const std::array<Builtin_2, FUNCTION_COUNT> builtin_table_2;
extern const std::array<Builtin_3, FUNCTION_COUNT> builtin_table_3;

// [argument count][function written] -> function called instead, or _invalid.
extern const std::array<std::array<Function, FUNCTION_COUNT>, 4> function_aliases;

// Calls f with the given arguments after the alias replacement; nothing when
// f has no procedure for that many arguments.
bool call_builtin(Function f, const double* args, int count, double* result);

}  // namespace expr_lang
