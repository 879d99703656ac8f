// The "zenity" file-dialog provider.
#include "qio/dialog_tools.h"

namespace qio {

namespace {

// The signature has to stay the one the `dialog_tools` templates accept, since the table below
// passes this function to all three as a template argument.
bool zenity_common(void* user, Dialog_Kind kind, std::string_view title, std::string_view dir,
                   std::string_view file, const std::vector<File_Filter>& filters, std::string* out) {
  // Zenity spells its file mode `--file-selection`, where yad takes `--file`; no size or placement
  // options are given.
  return dialog_tools::file_selection(user, {"zenity"}, "--file-selection", kind, title, dir, file, filters, out);
}

bool zenity_init(Context* ctx, void** out_user) { return dialog_tools::probe(ctx, "zenity", out_user); }

}  // namespace

// `qio::fini` calls `.fini` with the registered user pointer, so it must match the probe.
const Dialog_Provider zenity_dialog_provider{
    .name = "zenity",
    .init = zenity_init,
    .fini = dialog_tools::free_user,
    .open_file = dialog_tools::open_file<zenity_common>,
    .save_file = dialog_tools::save_file<zenity_common>,
    .open_folder = dialog_tools::open_folder<zenity_common>,
    .asks_before_replacing = true,  // "--confirm-overwrite"
};

}  // namespace qio
