#pragma once
// What the three desktop-tool dialog providers ("kdialog", "zenity", "yad")
// share: the probe, the run of one dialog and the reading of its answer, and
// the pieces of their argument vectors.
#include <string>
#include <string_view>
#include <vector>

#include "qio/context.h"
#include "qio/dialog.h"

namespace qio::dialog_tools {

// The user record of a tool provider.
struct Tool_User {
  Context* ctx = nullptr;
};

// Runs [tool, "--version"] and waits for it without reading its output; a
// tool that starts and exits 0 gets a user record.
bool probe(Context* ctx, const char* tool, void** out_user);
void free_user(void* user);

// Runs the argument vector with the program's environment, reads standard
// output to its end (standard error is read and discarded) and joins the
// child. Exit 0 answers the output trimmed of white space (an empty answer
// is allowed); anything else answers ("", false).
bool run(void* user, const std::vector<std::string>& argv, std::string* out);

// "--title=<title>", nothing for an empty title.
void add_title(std::vector<std::string>* argv, std::string_view title);
// The start path: "<dir>/<file>", "<dir>/", "<file>" or nothing.
std::string start_path(std::string_view dir, std::string_view file);
// "*.png, *.jpg" or "*.png *.jpg": each extension as "*." plus itself.
std::string patterns(const File_Filter& filter, std::string_view separator);

// zenity's and yad's dialog: `argv` holds the tool and its fixed options; then
// the title, the selection argument, the start path ("--filename=..."), one
// argument per filter and the kind's arguments.
bool file_selection(void* user, std::vector<std::string> argv, const char* selection, Dialog_Kind kind,
                    std::string_view title, std::string_view dir, std::string_view file,
                    const std::vector<File_Filter>& filters, std::string* out);

// A tool's one procedure for the three dialogs, and the table entries over it.
using Common = bool (*)(void* user, Dialog_Kind kind, std::string_view title, std::string_view dir,
                        std::string_view file, const std::vector<File_Filter>& filters, std::string* out);
template <Common common>
bool open_file(void* user, std::string_view title, std::string_view dir, std::string_view file,
               const std::vector<File_Filter>& filters, std::string* out) {
  return common(user, Dialog_Kind::OPEN_FILE, title, dir, file, filters, out);
}
template <Common common>
bool save_file(void* user, std::string_view title, std::string_view dir, std::string_view file,
               const std::vector<File_Filter>& filters, std::string* out) {
  return common(user, Dialog_Kind::SAVE_FILE, title, dir, file, filters, out);
}
template <Common common>
bool open_folder(void* user, std::string_view title, std::string_view dir, std::string* out) {
  static const std::vector<File_Filter> no_filters;
  return common(user, Dialog_Kind::OPEN_FOLDER, title, dir, std::string_view{}, no_filters, out);
}

}  // namespace qio::dialog_tools
