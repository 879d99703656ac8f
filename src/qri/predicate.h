#pragma once
// The "when" expressions of technique directives: names joined by "&&" and
// "||" (same precedence, left to right), "!" and parentheses, evaluated over
// the names a permutation defines.
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace qri {

// Every configuration and specialisation name the compiler knows, true for
// the active ones.
using Active_Set = std::map<std::string, bool, std::less<>>;

enum class Predicate_Error { NONE, UNMATCHED_PARENTHESIS, UNDECLARED_IDENTIFIER };
// "unmatched parenthesis" for UNMATCHED_PARENTHESIS.
const char* predicate_error_name(Predicate_Error error);

struct Predicate_Parser {
  std::string_view text;  // what is left, shrinking from the front
  const Active_Set* names = nullptr;
};

using Predicate_Result = std::pair<bool, Predicate_Error>;
Predicate_Result parse_expression(Predicate_Parser& parser);
Predicate_Result parse_term(Predicate_Parser& parser);

// True when the expression holds. An unmatched parenthesis is logged and
// gives false; an undeclared name gives false silently. The empty
// expression is true.
bool evaluate_predicate(const Active_Set& names, std::string_view expression);

}  // namespace qri
