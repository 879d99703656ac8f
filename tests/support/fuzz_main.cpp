// The driver of a fuzz target where libFuzzer is not linked (every build but
// the clang fuzzing build): runs each file named on the command line, and
// each file of each directory named, through the target once. The normal
// build compiles every target this way, so none stops compiling unnoticed.
//
// With `--expect LIST` first, each file's outcome (support/fuzz_outcome.h)
// must be the one LIST gives it, one line a file, "read NAME READING" or
// "refused NAME", NAME without its folder, READING what the file reads as;
// anything after " # " on a line is the reason why the file reads so (why
// its reading changed), and a reason still to be written ("# why?") fails
// the replay too. Every file must have a line and every line a file. With
// `--record LIST` the outcomes are written there instead (`cmake --build
// <tree> --target fuzz_outcomes` rewrites every list): a line that holds
// keeps its reason, a line whose outcome or reading changed gets "# why?"
// for its reason to be written.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/fuzz_outcome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr std::string_view REASON_TO_WRITE = "why?";

const char* outcome_name(fuzz_outcome::Outcome o) {
  switch (o) {
    case fuzz_outcome::Outcome::READ:
      return "read";
    case fuzz_outcome::Outcome::REFUSED:
      return "refused";
    case fuzz_outcome::Outcome::UNSAID:
      break;
  }
  return "unsaid";
}

// A file's outcome with what it read as: "read WIDTHxHEIGHT ..." or
// "refused", as a list line holds it without the file's name.
struct Result {
  std::string outcome;  // "read", "refused" or "unsaid", with the reading after a space
  std::string reason;   // from the list only
};

Result run_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fuzz_outcome::last = fuzz_outcome::Outcome::UNSAID;
  fuzz_outcome::reading.clear();
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  std::string outcome = outcome_name(fuzz_outcome::last);
  if (!fuzz_outcome::reading.empty()) outcome += " " + fuzz_outcome::reading;
  return {outcome, {}};
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// The lines of a list by file name; false when it cannot be opened.
bool read_list(const char* path, std::map<std::string, Result>* out) {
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

std::string line_of(const std::string& name, const Result& r) {
  const size_t space = r.outcome.find(' ');
  std::string line = r.outcome.substr(0, space) + " " + name;
  if (space != std::string::npos) line += r.outcome.substr(space);
  if (!r.reason.empty()) line += " # " + r.reason;
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const char* expect = nullptr;
  const char* record = nullptr;
  if (argc > 2 && (std::strcmp(argv[1], "--expect") == 0 || std::strcmp(argv[1], "--record") == 0)) {
    (argv[1][2] == 'e' ? expect : record) = argv[2];
    first = 3;
  }
  // Files in name order, so that a list comes out the same each time.
  std::vector<std::filesystem::path> files;
  for (int i = first; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      std::vector<std::filesystem::path> in_folder;
      for (const auto& entry : std::filesystem::directory_iterator(path))
        if (entry.is_regular_file()) in_folder.push_back(entry.path());
      std::sort(in_folder.begin(), in_folder.end());
      files.insert(files.end(), in_folder.begin(), in_folder.end());
    } else {
      files.push_back(path);
    }
  }
  std::map<std::string, Result> outcomes;
  for (const std::filesystem::path& f : files) outcomes[f.filename().string()] = run_file(f);
  std::printf("%zu inputs ran\n", files.size());

  if (record) {
    std::map<std::string, Result> listed;
    read_list(record, &listed);  // none yet: every line is new
    std::ofstream out(record);
    for (auto& [name, result] : outcomes) {
      const auto it = listed.find(name);
      if (it != listed.end())
        result.reason = it->second.outcome == result.outcome ? it->second.reason : REASON_TO_WRITE;
      out << line_of(name, result) << '\n';
    }
    return out ? 0 : 1;
  }
  if (!expect) return 0;
  std::map<std::string, Result> listed;
  if (!read_list(expect, &listed)) {
    std::printf("no list of outcomes at %s\n", expect);
    return 1;
  }
  int wrong = 0;
  for (const auto& [name, result] : outcomes) {
    const auto it = listed.find(name);
    if (it == listed.end()) {
      std::printf("%s: %s, and the list has no line for it\n", name.c_str(), result.outcome.c_str());
      ++wrong;
    } else if (it->second.outcome != result.outcome) {
      std::printf("%s: %s, the list says %s\n", name.c_str(), result.outcome.c_str(), it->second.outcome.c_str());
      ++wrong;
    } else if (it->second.reason == REASON_TO_WRITE) {
      std::printf("%s: %s, a change whose reason is still to be written beside it\n", name.c_str(),
                  result.outcome.c_str());
      ++wrong;
    }
  }
  for (const auto& [name, result] : listed)
    if (!outcomes.count(name)) {
      std::printf("%s: listed as %s, but no such input ran\n", name.c_str(), result.outcome.c_str());
      ++wrong;
    }
  if (wrong)
    std::printf(
        "%d inputs differ from %s; when the change is meant, rewrite the list with "
        "`cmake --build <tree> --target fuzz_outcomes`, write the reason beside each changed line "
        "(after \" # \", in place of \"why?\") and commit it with the change\n",
        wrong, expect);
  return wrong ? 1 : 0;
}
