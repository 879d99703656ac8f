#pragma once
// A text box for a file path with a browse button at its right that opens
// the desktop's open-file dialog in the directory of the path already typed.
#include <string>
#include <string_view>
#include <vector>

#include "qio/context.h"
#include "qui/context.h"

namespace flamelux2 {

// The dialog's start directory and preselected file for a typed path: the
// text up to and including its last "/" and the rest; without a "/" no
// directory; an empty path starts in `start_directory` with no file.
struct Browse_Start {
  std::string_view directory;
  std::string_view file;
  bool operator==(const Browse_Start&) const = default;
};
Browse_Start browse_start(std::string_view path, std::string_view start_directory);

// Edits *path in place; the box keeps its editing state while the string
// stays at the same address. Returns the text box's result flags, with
// `Submit` also set when a file was chosen in the dialog (which replaces the
// path). The dialog blocks the frame until the user answers it.
qui::Widget_Result path_textbox_with_browse(qui::Context* ctx, std::string* path, std::string_view title,
                                            const std::vector<qio::File_Filter>& filters,
                                            std::string_view start_directory);

}  // namespace flamelux2
