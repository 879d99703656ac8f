/*
 * Shows a blocking SDL message box with a button set chosen by number and turns the pressed
 * button's id back into the enum.
 */
#include "qui/sdl/message_box.h"

#include <SDL2/SDL.h>

#include <string>
#include <vector>

namespace qui_sdl {

Message_Box_Button message_box(std::string_view title, std::string_view message, int buttons, bool error) {
  std::vector<SDL_MessageBoxButtonData> list;
  if (buttons == 0) {
    list.push_back({SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, int(Message_Box_Button::Yes), "Yes"});
    list.push_back({0, int(Message_Box_Button::No), "No"});
  } else if (buttons == 1) {
    list.push_back({SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, int(Message_Box_Button::Ok), "Ok"});
  }
  // SDL takes null-terminated strings, which a string_view does not promise. These copies, like
  // the button list, must live until the box has closed.
  const std::string title_z(title), message_z(message);
  SDL_MessageBoxData data{};
  data.flags = error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
  data.window = nullptr;
  data.title = title_z.c_str();
  data.message = message_z.c_str();
  data.numbuttons = int(list.size());
  data.buttons = list.data();
  data.colorScheme = nullptr;
  // The ids given to SDL are the enum's own values 1 to 3, so neither 0 nor -1 can be mistaken for
  // a button.
  int id = 0;
  if (SDL_ShowMessageBox(&data, &id) != 0) return Message_Box_Button::Unknown;
  // SDL reports a box closed without a button as -1.
  switch (id) {
    case int(Message_Box_Button::Yes): return Message_Box_Button::Yes;
    case int(Message_Box_Button::No): return Message_Box_Button::No;
    case int(Message_Box_Button::Ok): return Message_Box_Button::Ok;
    default: return Message_Box_Button::Unknown;
  }
}

}  // namespace qui_sdl
