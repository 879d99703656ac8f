/*
 * Builds parameter-list entries and labels, and turns names into display text or file-name-safe
 * text. get_node_parameters may wrap a name in a directive and strip_parameter_ui_prefix unwraps
 * it, so the two must agree on the format. Display names are handled rune by rune, safe names byte
 * by byte.
 */
#include "graph/names.h"

#include "graph/node.h"

namespace graph {

std::string_view get_parameter_label(const Node* node, i64 index) {
  // An override wins even when its text is empty.
  auto it = node->parameter_label_overrides.find(index);
  if (it != node->parameter_label_overrides.end()) return it->second;
  return get_parameter_info(node->info, index)->label;
}

std::vector<std::string> get_node_parameters(Node* node, std::string_view tab) {
  std::vector<std::string> result;
  node->vtable->get_parameters(node, tab, &result);
  if (node->evaluation_limited) {
    // The node's first plain parameter carries the mark.
    for (std::string& entry : result) {
      if (entry.empty() || entry[0] == '#') continue;
      entry = "#attention " + entry + " " + std::string(EVALUATION_LIMITED_MESSAGE);
      break;
    }
  }
  return result;
}

std::string_view strip_parameter_ui_prefix(std::string_view entry) {
  for (std::string_view prefix : {"#attention", "#modulator_base"}) {
    if (!entry.starts_with(prefix)) continue;
    std::string_view rest = qts::trim_white_space(entry.substr(prefix.size()));
    // The name ends at the first blank, so "#attention mix Not evaluated" gives "mix".
    size_t blank = rest.find(' ');
    if (blank != std::string_view::npos) rest = rest.substr(0, blank);
    return qts::trim_white_space(rest);
  }
  return entry;
}

std::string prettify_name(std::string_view name, std::string_view separators) {
  std::string out;
  out.reserve(name.size());
  bool capitalise = true;
  while (!name.empty()) {
    Decoded_Rune d = decode_utf8(name);
    name.remove_prefix(d.width);
    char32_t r = d.rune;
    if (r < 128 && separators.find(char(r)) != std::string_view::npos) {
      // Leaves capitalise set, so "_fuel" becomes "Fuel".
      if (out.empty()) continue;
      r = ' ';
    } else if (capitalise) {
      r = simple_upper(r);
    }
    append_utf8(out, r);
    capitalise = is_unicode_white_space(r);
  }
  return out;
}

std::string safe_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '&' || c == '+') {
      out += "and";
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      out += c;
    } else if (c >= 'A' && c <= 'Z') {
      out += char(c - 'A' + 'a');
    } else if (!out.empty() && out.back() != '_') {
      // A run of other bytes gives one underscore and a leading run none, but a trailing one
      // stays: "Fire!" becomes "fire_".
      out += '_';
    }
  }
  return out;
}

}  // namespace graph
