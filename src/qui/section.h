#pragma once
// Section headers: the thin bar above each of the main window's sections
// with a grip to drag the section, its title, an optional search field and
// a row of icon buttons.
#include <span>
#include <string>
#include <string_view>

#include "qui/context.h"

namespace qui {

struct Section_Icon {
  std::string_view icon;     // icon name
  std::string_view tooltip;  // may be empty
};

struct Section_Result {
  Widget_Result result;  // Submit when the grip was pressed or an icon clicked
  int index = 0;         // the clicked icon, -1 for the grip
};

// Draws the header of a section in the current layout and queues two cells
// for the caller: the title cell (the caller draws the title), then the
// content below the 24-pixel header. With `search_text` the header has a
// search field, opened by its magnifier button or the command
// "search-section", which stays open while it has the keyboard or holds
// text. The id scope of the title stays pushed for the content; the caller
// pops it when the section ends.
Section_Result begin_section(Context* ctx, std::string_view title, std::string* search_text,
                             std::span<const Section_Icon> icons);

}  // namespace qui
