#pragma once
// Pieces of the Render and Export tabs shared with the viewport.
#include <string_view>

#include "qui/context.h"

namespace flamelux2 {

// The empty-state box (490 x 130, scaled) centred in the current layout's
// body: the illustration `icon` in its left column, and its text column left
// queued as the caller's next layout cell.
void empty_view_panel(qui::Context* ctx, std::string_view icon);

}  // namespace flamelux2
