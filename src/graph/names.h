#pragma once
// Parameter list entries, parameter labels and the two name transformations
// of the graph: display labels and file-name-safe names.
#include <string>
#include <string_view>
#include <vector>

#include "graph/type_info.h"
#include "qts/utf8.h"

namespace graph {

struct Node;

inline constexpr std::string_view EVALUATION_LIMITED_MESSAGE =
    "Not evaluated: its inputs ask for more work than one update allows (shifted times that multiply); it reads as 0";

// The node's own label of the parameter when it has one, else the descriptor's.
std::string_view get_parameter_label(const Node* node, i64 index);
// The entries the node's type lists under `tab` (names and "#..." directives);
// a node the latest update did not evaluate for its work limit has its first
// parameter marked with `EVALUATION_LIMITED_MESSAGE`.
std::vector<std::string> get_node_parameters(Node* node, std::string_view tab);
// The parameter name carried by an entry ("#attention name message",
// "#modulator_base name"); any other entry is returned as it is.
std::string_view strip_parameter_ui_prefix(std::string_view entry);

// "fuel_OIF" -> "Fuel OIF": separators (underscores unless told) become
// blanks (leading ones vanish) and the first letter of each word is
// upper-cased; nothing is lower-cased.
std::string prettify_name(std::string_view name, std::string_view separators = "_");
// "Smoke & Fire" -> "smoke_and_fire".
std::string safe_name(std::string_view name);

// The UTF-8 helpers live in qts; these names keep the graph's callers short.
using qts::append_utf8;
using qts::decode_utf8;
using qts::Decoded_Rune;
using qts::is_unicode_white_space;
using qts::simple_upper;

}  // namespace graph
