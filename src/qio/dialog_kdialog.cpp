// The "kdialog" file-dialog provider.
#include "qio/dialog_tools.h"

namespace qio {

namespace {

using namespace dialog_tools;

bool kdialog_common(void* user, Dialog_Kind kind, std::string_view title, std::string_view dir,
                    std::string_view file, const std::vector<File_Filter>& filters, std::string* out) {
  std::vector<std::string> argv{"kdialog"};
  add_title(&argv, title);
  argv.push_back(kind == Dialog_Kind::OPEN_FILE   ? "--getopenfilename"
                 : kind == Dialog_Kind::SAVE_FILE ? "--getsavefilename"
                                                  : "--getexistingdirectory");
  if (!dir.empty() || !file.empty()) {
    std::string start = start_path(dir, file);
    // kdialog's start path is positional: a name from a shared project that
    // begins with "-" must not read as an option.
    if (start.starts_with('-')) start = "./" + start;
    argv.push_back(std::move(start));
  }
  std::string filter_text;  // always passed, empty without filters
  for (const File_Filter& f : filters) {
    if (!filter_text.empty()) filter_text += '\n';
    filter_text += f.name + " (" + patterns(f, " ") + ")";
  }
  argv.push_back(std::move(filter_text));
  return run(user, argv, out);
}

bool kdialog_init(Context* ctx, void** out_user) { return probe(ctx, "kdialog", out_user); }

}  // namespace

const Dialog_Provider kdialog_dialog_provider{
    .name = "kdialog",
    .init = kdialog_init,
    .fini = dialog_tools::free_user,
    .open_file = dialog_tools::open_file<kdialog_common>,
    .save_file = dialog_tools::save_file<kdialog_common>,
    .open_folder = dialog_tools::open_folder<kdialog_common>,
};

}  // namespace qio
