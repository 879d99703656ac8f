#include "flamelux2/path_textbox.h"

#include "qio/dialog.h"
#include "qui/common.h"
#include "qui/layout.h"
#include "qui/textbox.h"
#include "qui/widgets.h"

namespace flamelux2 {

Browse_Start browse_start(std::string_view path, std::string_view start_directory) {
  if (path.empty()) return {start_directory, {}};
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

qui::Widget_Result path_textbox_with_browse(qui::Context* ctx, std::string* path, std::string_view title,
                                            const std::vector<qio::File_Filter>& filters,
                                            std::string_view start_directory) {
  const qui::Rect cell = qui::layout_next(ctx);
  qui::push_layout(ctx, cell, {0, 0});
  const qui::Unit widths[] = {qui::Unit(0), qui::Unit(22)};
  const qui::Unit heights[] = {qui::Unit(cell.h)};
  qui::layout_row(ctx, widths, heights, true);

  // The id follows the string, not a label, so a path keeps its edit while
  // other rows come and go around it.
  const uint64_t id = qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(path)));
  qui::Widget_Result result = qui::textbox_raw(ctx, id, qui::layout_next(ctx), path, {},
                                               {qui::Widget_Opt::Text_Align_Right, qui::Widget_Opt::No_Ellipses});

  if (qui::button(ctx, "##browse", "open_finder", {qui::Widget_Opt::Hand_Cursor, qui::Widget_Opt::No_Frame})
          .has(qui::Widget_Result_Flag::Submit)) {
    // Copies: the path is replaced below and the views would dangle.
    const Browse_Start start = browse_start(*path, start_directory);
    const std::string directory(start.directory), file(start.file);
    std::string_view chosen;
    if (qio::dialog_open_file(&qio::g_ctx, title, directory, file, filters, &chosen)) {
      qui::replace_string(path, chosen);
      result.add(qui::Widget_Result_Flag::Submit);
    }
    // The pointer moved while the dialog was open: take the hover afresh.
    ctx->hover_id = 0;
    ctx->hover_priority = -1;
    ctx->updated_hover = true;
  }
  qui::pop_layout(ctx);
  return result;
}

}  // namespace flamelux2
