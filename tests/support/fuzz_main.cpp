// The driver of a fuzz target where libFuzzer is not linked (every build but
// the clang fuzzing build): runs each file named on the command line, and
// each file of each directory named, through the target once. The normal
// build compiles every target this way, so none stops compiling unnoticed.
//
// With `--expect LIST` first, each file's outcome (support/fuzz_outcome.h)
// must be the one LIST gives it, one line a file, "read NAME" or
// "refused NAME", NAME without its folder, then, where an outcome changed,
// the reason; every file must have a line and every line a file. With `--record LIST` the outcomes are written there
// instead (`cmake --build <tree> --target fuzz_outcomes` rewrites every
// list).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/fuzz_outcome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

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

fuzz_outcome::Outcome run_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fuzz_outcome::last = fuzz_outcome::Outcome::UNSAID;
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return fuzz_outcome::last;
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
  std::map<std::string, std::string> outcomes;
  for (const std::filesystem::path& f : files) outcomes[f.filename().string()] = outcome_name(run_file(f));
  std::printf("%zu inputs ran\n", files.size());

  if (record) {
    std::ofstream out(record);
    for (const auto& [name, outcome] : outcomes) out << outcome << ' ' << name << '\n';
    return out ? 0 : 1;
  }
  if (!expect) return 0;
  std::map<std::string, std::string> listed;
  std::ifstream list(expect);
  if (!list) {
    std::printf("no list of outcomes at %s\n", expect);
    return 1;
  }
  // A line may go on after its name with the reason its outcome changed.
  for (std::string line; std::getline(list, line);) {
    std::istringstream words(line);
    std::string outcome, name;
    if (words >> outcome >> name) listed[name] = outcome;
  }
  int wrong = 0;
  for (const auto& [name, outcome] : outcomes) {
    const auto it = listed.find(name);
    if (it == listed.end()) {
      std::printf("%s: %s, and the list has no line for it\n", name.c_str(), outcome.c_str());
      ++wrong;
    } else if (it->second != outcome) {
      std::printf("%s: %s, the list says %s\n", name.c_str(), outcome.c_str(), it->second.c_str());
      ++wrong;
    }
  }
  for (const auto& [name, outcome] : listed)
    if (!outcomes.count(name)) {
      std::printf("%s: listed as %s, but no such input ran\n", name.c_str(), outcome.c_str());
      ++wrong;
    }
  if (wrong)
    std::printf("%d inputs differ from %s; when the change is meant, rewrite the list with "
                "`cmake --build <tree> --target fuzz_outcomes` and commit it with the change\n",
                wrong, expect);
  return wrong ? 1 : 0;
}
