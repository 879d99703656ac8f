#pragma once
// Small services shared by the project procedures, the file-path widgets and
// the export: the directory each kind of file dialog last used, where a
// project dialog starts, and the `$(...)` variables of file-name templates.
// The recent-project list itself is `config::update_recent_projects`.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "flamelux2/config.h"
#include "qts/version.h"

namespace flamelux2 {

struct Project;

// Remembers the directory of a file or directory path for one kind of dialog:
// "label://dir" for a path on any mount but the host one, else the plain
// directory ("." when the path has no "/", "/" for a file under the root).
void set_last_directory(config::Last_Directory_Type kind, std::string_view path);

// The directory part of a path inside its mount, as `set_last_directory`
// takes it: one trailing "/" dropped, everything before the last "/" cleaned.
std::string directory_part(std::string_view path);

struct Dialog_Start {
  std::string directory;  // handed to the dialog unchanged; may end with "/"
  std::string file_name;
};
// A non-empty path splits after its last "/"; an empty one starts in the
// remembered project directory, or "exe://" before any dialog was used.
Dialog_Start get_project_dialog_directory(std::string_view path);

// The user variables as "$(name)", then "$(project)", "$(projectdir)",
// "$(date)" and "$(appversion)", which win over user variables of the same
// name. `project` may be null (treated as a project without a file).
std::map<std::string, std::string> get_global_and_user_variables(const Project* project);

// The version text with every "." made "_", for file names: "1_0_2".
std::string appversion_text(const Version& version = VERSION);

// Today's date in UTC, whatever the local time zone: "2026-12-15".
std::string get_current_date_string();
// The wall clock in nanoseconds since 1970 (UTC); tests set their own.
extern int64_t (*utc_clock_ns)();

}  // namespace flamelux2
