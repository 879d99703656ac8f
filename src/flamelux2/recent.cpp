/*
 * Turns paths, the clock and the version into the short texts that dialogs and file-name templates
 * use. The directories live in `config::preferences`: `set_last_directory` writes the slot of one
 * dialog kind, and `get_project_dialog_directory` reads the project slot when it is given no path.
 * Dates go through the replaceable `utc_clock_ns` pointer, and the template variables are built
 * anew on each call.
 */
#include "flamelux2/recent.h"

#include <chrono>

#include <fmt/format.h>

#include "flamelux2/project.h"
#include "qio/context.h"
#include "qio/mount.h"
#include "qio/path.h"
#include "qlf/context.h"
#include "qts/version.h"

namespace flamelux2 {

namespace {

int64_t system_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Called without a null check, so a replacement must be a real function.
int64_t (*utc_clock_ns)() = system_clock_ns;

// "shots/a/" gives "shots", as the trailing "/" goes first; a lone "/" is kept and gives "/".
std::string directory_part(std::string_view path) {
  if (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(qio::path_clean(path.substr(0, slash)));
}

void set_last_directory(config::Last_Directory_Type kind, std::string_view path) {
  std::string& slot = config::preferences.last_directories[size_t(kind)];
  qio::Mount* mount = nullptr;
  std::string_view inner = path;
  const bool resolved = qio::resolve(&qio::g_ctx, path, &mount, &inner);
  // A path that no mount resolves still counts: its own text is split and stored as a plain
  // directory.
  std::string dir = directory_part(resolved ? inner : path);
  if (resolved && mount != qio::g_ctx.sys_mount)
    slot = fmt::format("{}://{}", qio::mount_private(mount)->label, dir);
  else
    slot = std::move(dir);
}

Dialog_Start get_project_dialog_directory(std::string_view path) {
  if (path.empty()) {
    const std::string& remembered =
        config::preferences.last_directories[size_t(config::Last_Directory_Type::Project)];
    return {remembered.empty() ? std::string("exe://") : remembered, {}};
  }
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, std::string(path)};
  // "/a/b.x" gives "/a/" and "b.x"; a path ending in "/" gives an empty file name.
  return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

std::string get_current_date_string() {
  qlf::Date d = qlf::date_of(utc_clock_ns());
  return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

std::string appversion_text(const Version& version) {
  std::string text = version_to_string(version);
  for (char& c : text)
    if (c == '.') c = '_';
  return text;
}

std::map<std::string, std::string> get_global_and_user_variables(const Project* project) {
  std::map<std::string, std::string> vars;
  // User values go in first because a later assignment to the same key replaces the earlier one.
  for (const config::User_Variable& v : config::preferences.user_variables)
    vars[fmt::format("$({})", v.name)] = v.value;
  const bool has_file = project != nullptr && !project->file_path.empty();
  vars["$(project)"] = project != nullptr ? get_project_short_name(project) : std::string("Untitled");
  vars["$(projectdir)"] = has_file ? directory_part(project->file_path) : std::string(".");
  vars["$(date)"] = get_current_date_string();
  vars["$(appversion)"] = appversion_text();
  return vars;
}

}  // namespace flamelux2
