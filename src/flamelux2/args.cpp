#include "flamelux2/args.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace flamelux2 {

namespace {

bool first_arg_is(Args args, std::string_view flag) { return args.size() >= 2 && args[1] == flag; }
bool starts_export(std::string_view a) { return a.size() >= 8 && a.starts_with("--export"); }

}  // namespace

bool args_empty_project(Args args) { return first_arg_is(args, "--empty"); }

bool args_no_splash(Args args) {
  return std::ranges::any_of(args, [](const std::string& a) { return a == "--nosplash"; });
}

bool args_export(Args args) {
  return std::ranges::any_of(args, [](const std::string& a) { return starts_export(a); });
}

std::optional<std::string_view> args_export_folder(Args args) {
  const auto first = std::ranges::find_if(args, [](const std::string& a) { return starts_export(a); });
  if (first == args.end() || first + 1 == args.end()) return std::nullopt;
  return std::string_view(first[1]);
}

bool args_convert_to_read_only(Args args) { return first_arg_is(args, "--convert-to-read-only"); }

namespace {

// The first element from 1 on that is no option nor an export option's
// folder and whose name does (`project`) or does not end like a project file's.
std::optional<std::string_view> first_plain_element(Args args, bool project) {
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (is_export_option(a)) {
      ++i;  // its folder
      continue;
    }
    if (!a.starts_with('-') && a.ends_with(PROJECT_EXTENSION) == project) return a;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> args_project_path(Args args) { return first_plain_element(args, true); }

std::optional<std::string_view> args_stray_element(Args args) { return first_plain_element(args, false); }

bool is_export_option(std::string_view arg) {
  static constexpr std::array<std::string_view, 5> MODES{"--export", "--export-all", "--export-image",
                                                         "--export-particles", "--export-vdb"};
  return std::ranges::find(MODES, arg) != MODES.end();
}

std::optional<std::string> args_error(Args args) {
  if (args_convert_to_read_only(args)) return std::nullopt;
  std::optional<std::string_view> project;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (is_export_option(a)) {
      // Without its folder the export could only fail after the whole
      // start-up; an empty one would put the folders at the root.
      if (i + 1 >= args.size() || args[i + 1].empty())
        return fmt::format("expected output directory argument after `{}`\n{}", a, EXPORT_USAGE);
      ++i;  // the output directory
      continue;
    }
    if (a == "--empty" || a == "--nosplash") continue;
    if (a.starts_with('-')) return fmt::format("Unknown option: {}", a);
    if (!a.ends_with(PROJECT_EXTENSION)) continue;
    if (project) return fmt::format("Only one project can be opened: {} follows {}", a, *project);
    project = a;
  }
  return std::nullopt;
}

}  // namespace flamelux2
