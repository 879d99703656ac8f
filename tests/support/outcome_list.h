#pragma once
// Lists of what stored inputs came out as, one line an input, kept beside
// the inputs: "OUTCOME NAME READING # reason", OUTCOME one word, NAME the
// input's name without its folder, READING what it reads (or renders) as,
// and after " # " the reason why it does so (why its line changed). A
// reason still to be written ("# why?") fails the check as a changed line
// does. Rewriting a list keeps the reason of every line that holds, gives
// each changed line "why?" and each new one no reason.
// Used by the fuzz replay (fuzz_main.cpp) and the render record.
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace outcome_list {

inline constexpr std::string_view REASON_TO_WRITE = "why?";

struct Result {
  std::string outcome;  // the outcome word, with the reading after a space
  std::string reason;   // from the list only
};

using Results = std::map<std::string, Result>;

inline std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// The lines of a list by input name; false when it cannot be opened.
inline bool read_list(const std::string& path, Results* out) {
  std::ifstream list(path);
  if (!list) return false;
  for (std::string line; std::getline(list, line);) {
    std::string_view rest(line);
    std::string reason;
    if (const size_t mark = rest.find(" # "); mark != std::string_view::npos) {
      reason = trimmed(rest.substr(mark + 3));
      rest = rest.substr(0, mark);
    }
    const std::string text = trimmed(rest);
    const size_t first = text.find(' ');
    if (text.empty() || first == std::string::npos) continue;
    const size_t second = text.find(' ', first + 1);
    const std::string name =
        text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    std::string outcome = text.substr(0, first);
    if (second != std::string::npos) outcome += " " + trimmed(std::string_view(text).substr(second + 1));
    (*out)[name] = {outcome, reason};
  }
  return true;
}

inline std::string line_of(const std::string& name, const Result& r) {
  const size_t space = r.outcome.find(' ');
  std::string line = r.outcome.substr(0, space) + " " + name;
  if (space != std::string::npos) line += r.outcome.substr(space);
  if (!r.reason.empty()) line += " # " + r.reason;
  return line;
}

// Writes `outcomes` to the list at `path` in name order: a line that holds
// keeps its reason, a changed one gets "why?". False when it cannot be
// written.
inline bool record_list(const std::string& path, Results outcomes) {
  Results listed;
  read_list(path, &listed);  // none yet: every line is new
  std::ofstream out(path);
  for (auto& [name, result] : outcomes) {
    const auto it = listed.find(name);
    if (it != listed.end())
      result.reason = it->second.outcome == result.outcome ? it->second.reason : std::string(REASON_TO_WRITE);
    out << line_of(name, result) << '\n';
  }
  return bool(out);
}

// What differs between `outcomes` and the list `listed`, one sentence an
// input: an outcome the list has not, a line whose outcome differs or whose
// reason is still to be written, a line no input has.
inline std::vector<std::string> differences(const Results& outcomes, const Results& listed) {
  std::vector<std::string> out;
  for (const auto& [name, result] : outcomes) {
    const auto it = listed.find(name);
    if (it == listed.end())
      out.push_back(name + ": " + result.outcome + ", and the list has no line for it");
    else if (it->second.outcome != result.outcome)
      out.push_back(name + ": " + result.outcome + ", the list says " + it->second.outcome);
    else if (it->second.reason == REASON_TO_WRITE)
      out.push_back(name + ": " + result.outcome + ", a change whose reason is still to be written beside it");
  }
  for (const auto& [name, result] : listed)
    if (!outcomes.count(name)) out.push_back(name + ": listed as " + result.outcome + ", but no such input ran");
  return out;
}

}  // namespace outcome_list
