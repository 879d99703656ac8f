#pragma once
// Parameter list entries, parameter labels and the two name transformations
// of the graph: display labels and file-name-safe names.
#include <string>
#include <string_view>
#include <vector>

#include "graph/type_info.h"

namespace graph {

struct Node;

// The node's own label of the parameter when it has one, else the descriptor's.
std::string_view get_parameter_label(const Node* node, i64 index);
// The entries the node's type lists under `tab` (names and "#..." directives).
std::vector<std::string> get_node_parameters(Node* node, std::string_view tab);
// The parameter name carried by an entry ("#attention name message",
// "#modulator_base name"); any other entry is returned as it is.
std::string_view strip_parameter_ui_prefix(std::string_view entry);

// "fuel_OIF" -> "Fuel OIF": underscores become blanks (leading ones vanish)
// and the first letter of each word is upper-cased; nothing is lower-cased.
std::string prettify_name(std::string_view name);
// "Smoke & Fire" -> "smoke_and_fire".
std::string safe_name(std::string_view name);

// UTF-8 helpers: one code point from the front of `s` and its byte length;
// an invalid sequence reads as U+FFFD of length 1.
struct Decoded_Rune {
  char32_t rune;
  size_t width;
};
Decoded_Rune decode_utf8(std::string_view s);
void append_utf8(std::string& out, char32_t rune);
bool is_unicode_white_space(char32_t rune);
// Unicode simple upper-case mapping.
char32_t simple_upper(char32_t rune);

}  // namespace graph
