#pragma once
// A modal message box through SDL, for when the UI cannot be used (a fatal
// error, a question before the first frame). Works with or without the
// platform layer started.
#include <string_view>

namespace qui_sdl {

enum class Message_Box_Button : int { Unknown = 0, Yes = 1, No = 2, Ok = 3 };

// buttons 0: "Yes" (the Return key's default) and "No"; 1: "Ok" (default);
// any other value: no button. Blocks until the box is closed; Unknown when
// it is closed without a button or cannot be shown.
Message_Box_Button message_box(std::string_view title, std::string_view message, int buttons, bool error);

}  // namespace qui_sdl
