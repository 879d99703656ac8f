#pragma once
// The command line as the start-up reads it. Element 0 is the program path;
// each test looks at its own range of elements and compares bytes exactly
// (nothing is case-folded, trimmed or expanded).
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace flamelux2 {

using Args = std::span<const std::string>;

inline constexpr std::string_view PROJECT_EXTENSION = ".flare";

// "--empty" as element 1: without a template project, start empty rather
// than with the built-in default project.
bool args_empty_project(Args args);
// "--nosplash" anywhere, element 0 included.
bool args_no_splash(Args args);
// An element of at least 8 characters beginning with "--export", element 0
// included: a command-line export, which the recovery question must not hold up.
bool args_export(Args args);
// "--convert-to-read-only" as element 1: every element from 2 on is a project
// file to rewrite read-only.
bool args_convert_to_read_only(Args args);
// The first element from 1 on that does not begin with "-" and ends with
// ".flare" (".flare" alone counts); the element after an export option is its
// folder, whatever its name, and never the project.
std::optional<std::string_view> args_project_path(Args args);

// The first element from 1 on that is neither an option, an export
// option's folder nor a project path (a project file's name mistyped).
std::optional<std::string_view> args_stray_element(Args args);

// The export modes an element beginning with "--export" may name.
bool is_export_option(std::string_view arg);

// The element after the first one beginning with "--export" (the one the
// export takes as its output folder); nothing when it has none.
std::optional<std::string_view> args_export_folder(Args args);

// How an export is asked for, printed after a wrong export command line.
inline constexpr std::string_view EXPORT_USAGE =
    "Usage: flamelux <project>.flare --export|--export-all|--export-image|--export-particles|--export-vdb "
    "<directory>";

// What is wrong with the command line, as a line for the user naming the
// element: an option the program does not know (an export option's next
// element is its directory and never counts), an export option without a
// directory (missing or empty; the usage follows on a line of its own), or a
// second project path.
// Nothing for conversion mode, whose elements are all files.
std::optional<std::string> args_error(Args args);

}  // namespace flamelux2
