/*
 * Runs a desktop tool as a child process and takes its standard output as the chosen path. A probe
 * must succeed first: it makes the user record whose context the later runs use, and which is
 * deleted at the end. For a dialog, the argument vector is built piece by piece, then run to its
 * exit.
 */
#include "qio/dialog_tools.h"

#include "qio/process.h"
#include "qts/utf8.h"

namespace qio::dialog_tools {

bool probe(Context* ctx, const char* tool, void** out_user) {
  *out_user = nullptr;
  Process_Result r = process_spawn(ctx, {tool, "--version"}, {}, {Process_Flag::INHERIT_ENVIRONMENT});
  if (!r.ok) return false;
  // The record is made only after a zero exit, so a failed probe leaves the user pointer null and
  // nothing to free.
  if (process_provider_of(ctx)->join(r.process) != 0) return false;
  *out_user = new Tool_User{ctx};
  return true;
}

void free_user(void* user) { delete static_cast<Tool_User*>(user); }

bool run(void* user, const std::vector<std::string>& argv, std::string* out) {
  out->clear();
  Context* ctx = static_cast<Tool_User*>(user)->ctx;
  const Process_Provider* provider = process_provider_of(ctx);
  // Every tool runs with its standard error apart and discarded: a warning
  // printed there must never become part of the chosen path.
  Process_Result r = process_spawn(ctx, argv, {}, {Process_Flag::INHERIT_ENVIRONMENT});
  if (!r.ok) return false;
  std::string output;
  // Read before the join: a child blocked on a full pipe would never exit.
  process_read_output(provider, r.process, &output);
  if (provider->join(r.process) != 0) return false;
  *out = std::string(qts::trim_white_space(output));
  return true;
}

void add_title(std::vector<std::string>* argv, std::string_view title) {
  if (!title.empty()) argv->push_back("--title=" + std::string(title));
}

std::string start_path(std::string_view dir, std::string_view file) {
  if (!dir.empty()) return std::string(dir) + "/" + std::string(file);
  return std::string(file);
}

std::string patterns(const File_Filter& filter, std::string_view separator) {
  std::string s;
  for (const std::string& ext : filter.spec) {
    // Even an empty extension adds "*.", so only the first pass finds the string empty and skips
    // the separator.
    if (!s.empty()) s += separator;
    s += "*." + ext;
  }
  return s;
}

bool file_selection(void* user, std::vector<std::string> argv, const char* selection, Dialog_Kind kind,
                    std::string_view title, std::string_view dir, std::string_view file,
                    const std::vector<File_Filter>& filters, std::string* out) {
  add_title(&argv, title);
  argv.push_back(selection);
  if (!dir.empty() || !file.empty()) argv.push_back("--filename=" + start_path(dir, file));
  // The shown name stands before the bar, the patterns after it: "Images" with png and jpg gives
  // "Images (*.png, *.jpg)|*.png *.jpg".
  for (const File_Filter& f : filters)
    argv.push_back("--file-filter=" + f.name + " (" + patterns(f, ", ") + ")|" + patterns(f, " "));
  // Opening a file adds nothing here.
  if (kind == Dialog_Kind::SAVE_FILE) {
    argv.push_back("--save");
    argv.push_back("--confirm-overwrite");
  } else if (kind == Dialog_Kind::OPEN_FOLDER) {
    argv.push_back("--directory");
  }
  return run(user, std::move(argv), out);
}

}  // namespace qio::dialog_tools
