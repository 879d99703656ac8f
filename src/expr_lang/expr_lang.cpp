#include "expr_lang/expr_lang.h"

#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <unordered_map>

#include "qts/runtime.h"
#include "qts/utf8.h"

namespace expr_lang {

namespace {

enum class Token : uint8_t {
  Illegal = 0,
  EOF_ = 1,
  Integer = 2,
  Float = 3,
  Ident = 4,
  Add = 5,
  Sub = 6,
  Mul = 7,
  Quo = 8,
  Rem = 9,
  Pow = 10,
  Comma = 11,
  Semicolon = 12,
  Colon = 13,  // never produced
  Open_Paren = 14,
  Close_Paren = 15,
};

struct Token_Value {
  Token kind = Token::EOF_;
  std::string_view text;
};

constexpr int32_t BOM = 0xFEFF;

struct Parser {
  std::string_view src;
  size_t offset = 0;       // of the current character
  size_t next_offset = 0;  // of the character after it
  int32_t ch = ' ';        // -1 after the end
  uint16_t error_count = 0;
  Token_Value tok;
  Program* out = nullptr;
  int depth = 0;  // nesting levels open around the current unary
  std::unordered_map<std::string_view, uint32_t> names;  // held by `out`, by name
};

}  // namespace

// Writes a program's steps (a friend of `Program`).
struct Compiler {
  // The most one byte of text makes: an operator's step and the empty value
  // pushed for its missing operand, with that value's step.
  static_assert(2 * sizeof(Program::Step) + sizeof(Value) <= PROGRAM_BYTES_PER_TEXT_BYTE);
  static void clear(Program& p) {
    p.steps_.clear();
    p.values_.clear();
    p.names_.clear();
    p.messages_.clear();
  }
  // Gives back what the parse reserved beyond what the program holds.
  static void finish(Program& p) {
    p.steps_.shrink_to_fit();
    p.values_.shrink_to_fit();
    p.names_.shrink_to_fit();
    p.messages_.shrink_to_fit();
    for (std::string& m : p.messages_) m.shrink_to_fit();
  }
  static void push(Program& p, Value v) {
    Program::Step s;
    s.index = uint32_t(p.values_.size());
    p.values_.push_back(v);
    p.steps_.push_back(s);
  }
  // `seen` maps the names held so far (views of the parsed text) to their
  // places: a name written many times is held once.
  static void resolve(Program& p, std::string_view name, std::unordered_map<std::string_view, uint32_t>& seen) {
    Program::Step s;
    s.op = Program::Op::Resolve;
    const auto [at, added] = seen.try_emplace(name, uint32_t(p.names_.size()));
    if (added) p.names_.emplace_back(name);
    s.index = at->second;
    p.steps_.push_back(s);
  }
  static void op(Program& p, Program::Op op, uint8_t arg) {
    Program::Step s;
    s.op = op;
    s.arg = arg;
    p.steps_.push_back(s);
  }
  static void binary(Program& p, uint8_t token) { op(p, Program::Op::Binary, token); }
  static void unary(Program& p, bool negates) { op(p, Program::Op::Unary, negates ? 1 : 0); }
  static void call(Program& p, int arguments) { op(p, Program::Op::Call, uint8_t(arguments)); }
  static void error(Program& p, std::string message) {
    Program::Step s;
    s.op = Program::Op::Error;
    s.index = uint32_t(p.messages_.size());
    p.messages_.push_back(std::move(message));
    p.steps_.push_back(s);
  }
};

namespace {

// Only the first error of a text is kept: later ones are not written.
template <typename... Args>
void error(Parser& p, fmt::format_string<Args...> f, Args&&... args) {
  if (p.error_count == 0) Compiler::error(*p.out, fmt::format(f, std::forward<Args>(args)...));
  if (p.error_count < UINT16_MAX) ++p.error_count;
}

// The character as UTF-8, for messages.
std::string rune_text(int32_t r) {
  std::string out;
  qts::append_utf8(out, char32_t(r));
  return out;
}

void next_rune(Parser& p) {
  if (p.next_offset >= p.src.size()) {
    p.offset = p.src.size();
    p.ch = -1;
    return;
  }
  p.offset = p.next_offset;
  const auto* s = reinterpret_cast<const unsigned char*>(p.src.data()) + p.offset;
  size_t width = 1;
  int32_t r = s[0];
  if (r == 0) {
    error(p, "NUL character found");
  } else if (r >= 0x80) {
    const qts::Decoded_Rune d = qts::decode_utf8(p.src.substr(p.offset));
    r = int32_t(d.rune);
    width = d.width;
    if (qts::is_invalid(d)) {
      error(p, "invalid character found {}", rune_text(r));
    } else if (r == BOM && p.offset > 0) {
      error(p, "invalid BOM found");
    }
  }
  p.next_offset += width;
  p.ch = r;
}

bool is_ascii_letter(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_decimal(int32_t c) { return c >= '0' && c <= '9'; }

int digit_value(int32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 16;
}

// Reads digits of `base` and "_" separators; returns how many digits.
int scan_digits(Parser& p, int base) {
  int n = 0;
  while (p.ch == '_' || digit_value(p.ch) < base) {
    if (p.ch != '_') ++n;
    next_rune(p);
  }
  return n;
}

Token scan_exponent(Parser& p, Token kind) {
  if (p.ch == 'e' || p.ch == 'E') {
    kind = Token::Float;
    next_rune(p);
    if (p.ch == '+' || p.ch == '-') next_rune(p);
    if (!is_decimal(p.ch)) {
      error(p, "invalid number");
    } else {
      scan_digits(p, 10);
    }
  }
  return kind;
}

Token scan_number(Parser& p, bool seen_dot) {
  if (seen_dot) {
    scan_digits(p, 10);
    return scan_exponent(p, Token::Float);
  }
  if (p.ch == '0') {
    next_rune(p);
    int base = 0;
    const char* what = nullptr;
    switch (p.ch) {
      case 'b': case 'B': base = 2, what = "binary"; break;
      case 'o': case 'O': base = 8, what = "octal"; break;
      case 'x': case 'X': base = 16, what = "hexadecimal"; break;
      default: break;
    }
    if (base) {
      next_rune(p);
      if (scan_digits(p, base) == 0) error(p, "expected {} digits after prefix", what);
      return Token::Integer;
    }
  }
  Token kind = Token::Integer;
  scan_digits(p, 10);
  if (p.ch == '.') {
    kind = Token::Float;
    next_rune(p);
    scan_digits(p, 10);
  }
  return scan_exponent(p, kind);
}

// Returns the current token and reads the next one.
Token_Value next_token(Parser& p) {
  const Token_Value current = p.tok;
  while ((p.ch >= 9 && p.ch <= 13) || p.ch == 32) next_rune(p);
  const size_t start = p.offset;
  Token kind;
  const int32_t c = p.ch;
  if (is_ascii_letter(c) || c == 0x3C0 || c == 0x3C4 || c == 0x3C6 || c == 0x3D5) {
    kind = Token::Ident;
    next_rune(p);
    while (is_ascii_letter(p.ch) || is_decimal(p.ch) || p.ch == '.' || p.ch == '[' || p.ch == ']' ||
           p.ch == '_')
      next_rune(p);
  } else if (is_decimal(c)) {
    kind = scan_number(p, false);
  } else if (c == -1) {
    kind = Token::EOF_;
  } else {
    next_rune(p);
    switch (c) {
      case '.': kind = scan_number(p, true); break;
      case '+': kind = Token::Add; break;
      case '-': kind = Token::Sub; break;
      case '*':
        kind = Token::Mul;
        if (p.ch == '*') {
          kind = Token::Pow;
          next_rune(p);
        }
        break;
      case '^': kind = Token::Pow; break;
      case '/': kind = Token::Quo; break;
      case '%': kind = Token::Rem; break;
      case '(': kind = Token::Open_Paren; break;
      case ')': kind = Token::Close_Paren; break;
      case ',': kind = Token::Comma; break;
      case ';': kind = Token::Semicolon; break;
      case BOM: kind = Token::Illegal; break;  // already reported when read
      default: {
        kind = Token::Illegal;
        error(p, "invalid token found {}", rune_text(c));
        break;
      }
    }
  }
  p.tok = {kind, p.src.substr(start, p.offset - start)};
  return current;
}

// Floating-point text is read in the "C" locale whatever the process's.
double parse_decimal(const char* text) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  char* end = nullptr;
  const double v = strtod_l(text, &end, c_locale);
  return end == text ? 0.0 : v;  // a lone "." has no digit: 0
}

double literal_value(const Token_Value& t) {
  if (t.kind == Token::Integer) {
    std::string_view s = t.text;
    uint64_t base = 10;
    if (s.size() >= 2 && s[0] == '0') {
      switch (s[1]) {
        case 'b': case 'B': base = 2; break;
        case 'o': case 'O': base = 8; break;
        case 'x': case 'X': base = 16; break;
        default: break;
      }
      if (base != 10) s.remove_prefix(2);
    }
    uint64_t v = 0;  // wraps around like a signed 64-bit integer would
    for (char ch : s)
      if (ch != '_') v = v * base + uint64_t(digit_value(ch));
    return double(int64_t(v));
  }
  // Float: the text without "_" separators, NUL-terminated.
  char small[128];
  char* buf = small;
  if (t.text.size() >= sizeof small) buf = static_cast<char*>(temp_alloc(t.text.size() + 1, 1));
  size_t n = 0;
  for (char ch : t.text)
    if (ch != '_') buf[n++] = ch;
  buf[n] = '\0';
  return parse_decimal(buf);
}

int precedence(Token k) {
  switch (k) {
    case Token::Add:
    case Token::Sub: return 1;
    case Token::Mul:
    case Token::Quo:
    case Token::Rem: return 2;
    case Token::Pow: return 3;
    default: return 0;
  }
}

void parse_expression(Parser& p, int min_prec);

// Each value-producing step of the parse is written into the program in the
// order a one-pass evaluation would compute it; an error met while parsing
// is a step too, so that the first error of a run is the one the text's
// evaluation meets first.
void parse_call(Parser& p) {
  while (p.tok.kind == Token::Open_Paren) {
    next_token(p);
    int n = 0;
    while (p.tok.kind != Token::EOF_ && p.tok.kind != Token::Close_Paren) {
      if (n == MAX_CALL_ARGUMENTS) {
        error(p, "maximum number of arguments met for function call, maximum is {}", MAX_CALL_ARGUMENTS);
        break;
      }
      parse_expression(p, 1);
      ++n;
      if (p.tok.kind != Token::Comma) break;
      next_token(p);
    }
    const Token_Value close = next_token(p);
    if (close.kind != Token::Close_Paren) error(p, "expected ), got {}", close.text);
    Compiler::call(*p.out, n);
  }
}

struct Constant {
  std::string_view name;
  double value;
};
constexpr Constant CONSTANTS[] = {
    {"pi", 3.141592653589793},  {"Pi", 3.141592653589793},  {"PI", 3.141592653589793},
    {"\u03C0", 3.141592653589793}, {"tau", 6.283185307179586}, {"Tau", 6.283185307179586},
    {"TAU", 6.283185307179586}, {"\u03C4", 6.283185307179586}, {"phi", 1.618033988749895},
    {"Phi", 1.618033988749895}, {"PHI", 1.618033988749895}, {"\u03C6", 1.618033988749895},
    {"\u03D5", 1.618033988749895}, {"e", 2.718281828459045}, {"E", 2.718281828459045},
};

void parse_operand(Parser& p) {
  switch (p.tok.kind) {
    case Token::Integer:
    case Token::Float: Compiler::push(*p.out, literal_value(next_token(p))); return;
    case Token::Ident: {
      const std::string_view name = next_token(p).text;
      if (Function f = function_by_name(name); f != Function::_invalid) return Compiler::push(*p.out, f);
      for (const Constant& c : CONSTANTS)
        if (c.name == name) return Compiler::push(*p.out, c.value);
      Compiler::resolve(*p.out, name, p.names);
      return;
    }
    case Token::Open_Paren: {
      next_token(p);
      parse_expression(p, 1);
      next_token(p);  // the ")", or whatever stands in its place
      return;
    }
    default: Compiler::push(*p.out, std::monostate{}); return;
  }
}

// One nesting level for as long as a unary is being parsed.
struct Nesting_Level {
  Parser& p;
  explicit Nesting_Level(Parser& parser) : p(parser) { ++p.depth; }
  ~Nesting_Level() { --p.depth; }
  Nesting_Level(const Nesting_Level&) = delete;
  Nesting_Level& operator=(const Nesting_Level&) = delete;
};

// Past the nesting limit the rest of the text is not read: the parser jumps
// to its end, so that every open level sees the end and returns at once.
void stop_too_deep(Parser& p) {
  error(p, "nested too deep, maximum is {}", MAX_DEPTH);
  p.offset = p.next_offset = p.src.size();
  p.ch = -1;
  p.tok = {Token::EOF_, p.src.substr(p.src.size())};
}

void parse_unary(Parser& p) {
  // The outermost unary is level 0; each parenthesis, argument list and sign
  // opens one more.
  const Nesting_Level level(p);
  if (p.depth > MAX_DEPTH + 1) {
    stop_too_deep(p);
    Compiler::push(*p.out, std::monostate{});
    return;
  }
  if (p.tok.kind == Token::Add || p.tok.kind == Token::Sub) {
    const Token_Value op = next_token(p);
    parse_unary(p);
    Compiler::unary(*p.out, op.kind == Token::Sub);
    return;
  }
  parse_operand(p);
  parse_call(p);
}

void parse_expression(Parser& p, int min_prec) {
  parse_unary(p);
  for (int prec = precedence(p.tok.kind); prec >= min_prec; --prec) {
    while (precedence(p.tok.kind) == prec) {
      const Token op = next_token(p).kind;
      parse_expression(p, prec + 1);
      Compiler::binary(*p.out, uint8_t(op));
    }
  }
}

// Call syntax: a "(" whose nearest preceding non-space character is an ASCII
// letter, or a digit ending a run of letters and digits that begins with a
// letter (atan2().
bool has_call_syntax(std::string_view s) {
  auto alnum = [](char c) { return is_ascii_letter(c) || is_decimal(c); };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '(') continue;
    size_t j = i;
    while (j > 0 && s[j - 1] == ' ') --j;
    if (j == 0) continue;
    const char c = s[j - 1];
    if (is_ascii_letter(c)) return true;
    if (is_decimal(c)) {
      size_t k = j - 1;
      while (k > 0 && alnum(s[k - 1])) --k;
      if (is_ascii_letter(s[k])) return true;
    }
  }
  return false;
}

}  // namespace

namespace {
thread_local uint64_t parse_count = 0;
}  // namespace

uint64_t texts_parsed() { return parse_count; }

void compile_expression(std::string_view text, Program* program) {
  ++parse_count;
  Compiler::clear(*program);
  if (!has_call_syntax(text) && text.find(',') != std::string_view::npos) {
    auto* copy = static_cast<char*>(temp_alloc(text.size(), 1));
    for (size_t i = 0; i < text.size(); ++i) copy[i] = text[i] == ',' ? '.' : text[i];
    text = {copy, text.size()};
  }
  Parser p;
  p.src = text;
  p.out = program;
  next_rune(p);
  if (p.ch == BOM && p.offset == 0) next_rune(p);
  next_token(p);
  parse_expression(p, 1);
  Compiler::finish(*program);
}

size_t Program::bytes() const {
  // A text longer than the string's own buffer lives on the heap, with its
  // terminating zero.
  const auto text_bytes = [](const std::vector<std::string>& texts) {
    size_t n = texts.capacity() * sizeof(std::string);
    for (const std::string& s : texts)
      if (s.capacity() > std::string().capacity()) n += s.capacity() + 1;
    return n;
  };
  return sizeof(Program) + steps_.capacity() * sizeof(Step) + values_.capacity() * sizeof(Value) +
         text_bytes(names_) + text_bytes(messages_);
}

namespace {

// The operands of the runs open on this thread, each run's above the one it
// is nested in (a resolver may run another program).
thread_local std::vector<Value> operand_stack;

// The binary operator's value, or the empty value after an error.
Value apply_binary(Token op, const Value& left, const Value& right, bool* failed) {
  const double* a = std::get_if<double>(&left);
  if (!a) return left;
  const double* b = std::get_if<double>(&right);
  bool ok = b != nullptr;
  double r = 0;
  if (ok) {
    switch (op) {
      case Token::Add: r = *a + *b; break;
      case Token::Sub: r = *a - *b; break;
      case Token::Mul: r = *a * *b; break;
      case Token::Quo:
        if (*b == 0) ok = false;
        else r = *a / *b;
        break;
      case Token::Rem:
        if (*b == 0) {
          ok = false;
        } else {
          const double aa = std::fabs(*a), bb = std::fabs(*b);
          r = aa - std::round(aa / bb) * bb;
          if (r < 0) r += bb;
          r = std::copysign(r, *a);
        }
        break;
      case Token::Pow: r = std::pow(*a, *b); break;
      default: ok = false; break;
    }
  }
  if (!ok) {
    *failed = true;
    return std::monostate{};
  }
  return r;
}

}  // namespace

Result run_program(const Program& program, Variable_Resolver resolver, void* udata) {
  std::vector<Value>& stack = operand_stack;
  const size_t base = stack.size();
  std::string_view first_error;
  bool failed = false;
  auto fail = [&](std::string_view message) {
    if (!failed) first_error = message;
    failed = true;
  };
  for (const Program::Step& step : program.steps_) {
    switch (step.op) {
      case Program::Op::Push: stack.push_back(program.values_[step.index]); break;
      case Program::Op::Resolve: {
        // Indexed, not held: the resolver may run programs on this stack.
        const Value v = resolver ? resolver(program.names_[step.index], udata) : Value{};
        stack.push_back(v);
        break;
      }
      case Program::Op::Binary: {
        const Value right = stack.back();
        stack.pop_back();
        bool bad = false;
        stack.back() = apply_binary(Token(step.arg), stack.back(), right, &bad);
        if (bad) fail("failed binary value calculation");
        break;
      }
      case Program::Op::Unary: {
        if (double* d = std::get_if<double>(&stack.back())) {
          if (step.arg) *d = -*d;
        } else {
          fail(step.arg ? "invalid value for unary operator -" : "invalid value for unary operator +");
        }
        break;
      }
      case Program::Op::Call: {
        const int n = step.arg;
        double nums[MAX_CALL_ARGUMENTS] = {};
        const size_t first = stack.size() - size_t(n);
        for (int i = 0; i < n; ++i) {
          if (const double* d = std::get_if<double>(&stack[first + size_t(i)])) {
            nums[i] = *d;
          } else {
            fail("expected a number as function call argument");
          }
        }
        stack.resize(first);
        Value& callee = stack.back();
        if (const Function* f = std::get_if<Function>(&callee)) {
          double r;
          const Function called = *f;
          if (call_builtin(called, nums, n, &r)) {
            callee = r;
          } else {
            fail(temp_format("invalid function used '{}' with {} argument{}", function_name(called), n,
                             n == 1 ? "" : "s"));
          }
        } else if (const double* d = std::get_if<double>(&callee); d && n == 1) {
          callee = *d * nums[0];
        } else {
          fail("invalid use of call");
        }
        break;
      }
      case Program::Op::Error:
        // Copied: the program may be parsed again before the arena's reset.
        if (!failed) fail(temp_copy(program.messages_[step.index]));
        break;
    }
  }
  const Value v = stack.size() > base ? stack.back() : Value{};
  stack.resize(base);
  const double* d = std::get_if<double>(&v);
  if (d && std::isfinite(*d) && !failed) return {v, true, {}};
  return {std::monostate{}, false, failed ? first_error : std::string_view("invalid expression")};
}

Result evaluate_expression(std::string_view text, Variable_Resolver resolver, void* udata) {
  Program program;
  compile_expression(text, &program);
  return run_program(program, resolver, udata);
}

}  // namespace expr_lang
