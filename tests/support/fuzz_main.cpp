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
#include "support/outcome_list.h"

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

// A file's outcome with what it read as: "read WIDTHxHEIGHT ..." or
// "refused", as a list line holds it without the file's name.
using outcome_list::Result;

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
  outcome_list::Results outcomes;
  for (const std::filesystem::path& f : files) outcomes[f.filename().string()] = run_file(f);
  std::printf("%zu inputs ran\n", files.size());

  if (record) return outcome_list::record_list(record, outcomes) ? 0 : 1;
  if (!expect) return 0;
  outcome_list::Results listed;
  if (!outcome_list::read_list(expect, &listed)) {
    std::printf("no list of outcomes at %s\n", expect);
    return 1;
  }
  const std::vector<std::string> differ = outcome_list::differences(outcomes, listed);
  for (const std::string& d : differ) std::printf("%s\n", d.c_str());
  const int wrong = int(differ.size());
  if (wrong)
    std::printf(
        "%d inputs differ from %s; when the change is meant, rewrite the list with "
        "`cmake --build <tree> --target fuzz_outcomes`, write the reason beside each changed line "
        "(after \" # \", in place of \"why?\") and commit it with the change\n",
        wrong, expect);
  return wrong ? 1 : 0;
}
