#include "qri/predicate.h"

#include "qts/runtime.h"

namespace qri {

const char* predicate_error_name(Predicate_Error error) {
  switch (error) {
    case Predicate_Error::NONE: return "none";
    case Predicate_Error::UNMATCHED_PARENTHESIS: return "unmatched parenthesis";
    case Predicate_Error::UNDECLARED_IDENTIFIER: return "undeclared identifier";
  }
  return "";
}

namespace {

// Only the space character: the preprocessor joined the words with single
// spaces already.
void skip_spaces(Predicate_Parser& p) {
  while (!p.text.empty() && p.text.front() == ' ') p.text.remove_prefix(1);
}

}  // namespace

Predicate_Result parse_expression(Predicate_Parser& p) {
  auto [value, error] = parse_term(p);
  if (error != Predicate_Error::NONE) return {false, error};
  for (;;) {
    skip_spaces(p);
    bool is_and;
    if (p.text.starts_with("&&"))
      is_and = true;
    else if (p.text.starts_with("||"))
      is_and = false;
    else
      return {value, Predicate_Error::NONE};  // anything left over is ignored
    p.text.remove_prefix(2);
    auto [term, term_error] = parse_term(p);
    if (term_error != Predicate_Error::NONE) return {false, term_error};
    value = is_and ? (value && term) : (value || term);
  }
}

Predicate_Result parse_term(Predicate_Parser& p) {
  skip_spaces(p);
  bool negate = false;
  if (!p.text.empty() && p.text.front() == '!') {
    p.text.remove_prefix(1);
    negate = true;
  }
  if (!p.text.empty() && p.text.front() == '(') {
    p.text.remove_prefix(1);
    auto [value, error] = parse_expression(p);
    if (error != Predicate_Error::NONE) return {false, error};
    if (p.text.empty() || p.text.front() != ')') return {false, Predicate_Error::UNMATCHED_PARENTHESIS};
    p.text.remove_prefix(1);
    return {negate ? !value : value, Predicate_Error::NONE};
  }
  if (p.text.empty()) return {true, Predicate_Error::NONE};
  // The name runs up to the first space or ")". A name that would be empty
  // (a space after "!", or a ")" first) is looked up as it stands and so is
  // undeclared.
  size_t end = p.text.find_first_of(" )");
  if (end == std::string_view::npos || p.text.front() == ')') end = p.text.size();
  const std::string_view name = p.text.substr(0, end);
  auto it = p.names->find(name);
  if (it == p.names->end()) return {false, Predicate_Error::UNDECLARED_IDENTIFIER};
  p.text.remove_prefix(end);
  return {negate ? !it->second : it->second, Predicate_Error::NONE};
}

bool evaluate_predicate(const Active_Set& names, std::string_view expression) {
  Predicate_Parser parser{expression, &names};
  auto [value, error] = parse_expression(parser);
  if (error == Predicate_Error::UNMATCHED_PARENTHESIS)
    qlog::error("Failed to evaluate predicate: \"{}\" {}\n", expression, predicate_error_name(error));
  return error == Predicate_Error::NONE && value;
}

}  // namespace qri
