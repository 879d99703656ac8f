// The "yad" file-dialog provider.
#include "qio/dialog_tools.h"

namespace qio {

namespace {

// Open, save and folder dialogs all run through this one function, as the provider table
// instantiates each template with it; `kind` tells them apart.
bool yad_common(void* user, Dialog_Kind kind, std::string_view title, std::string_view dir, std::string_view file,
                const std::vector<File_Filter>& filters, std::string* out) {
  // `--file` picks yad's file-selection mode, and `--no-escape` keeps the Escape key from closing
  // the dialog.
  return dialog_tools::file_selection(
      user, {"yad", "--on-top", "--no-escape", "--center", "--width=700", "--height=450"}, "--file", kind, title,
      dir, file, filters, out);
}

bool yad_init(Context* ctx, void** out_user) { return dialog_tools::probe(ctx, "yad", out_user); }

}  // namespace

// `.fini` has to suit what the probe in `yad_init` stores through `out_user`.
const Dialog_Provider yad_dialog_provider{
    .name = "yad",
    .init = yad_init,
    .fini = dialog_tools::free_user,
    .open_file = dialog_tools::open_file<yad_common>,
    .save_file = dialog_tools::save_file<yad_common>,
    .open_folder = dialog_tools::open_folder<yad_common>,
    .asks_before_replacing = true,  // "--confirm-overwrite"
};

}  // namespace qio
