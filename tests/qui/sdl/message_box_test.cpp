// Message boxes answered by real input: the Return key through xdotool and
// the window manager's close request (WM_DELETE_WINDOW) through
// python3-xlib. SDL shows them with or without its video started.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "qui/sdl/message_box.h"
#include "support/test_support.h"
#include "support/x11/own_display.h"

extern char** environ;

namespace {

using qui_sdl::Message_Box_Button;

const std::string WINDOW_TOOL = "/usr/bin/python3 " + test_support::source_dir() + "/tests/support/x11/x11_window.py ";

// The window tool's command line for the box titled `title`.
std::string window_tool(const std::string& title) { return WINDOW_TOOL + "'" + title + "' "; }

// The shell command that runs `send` until no box titled `title` is left,
// then `otherwise`. Each answer is sent again while the box is still there:
// under load a box has stayed open after a close request or a key sent as it
// mapped, and one it took closes it, so a second reaches nothing.
std::string until_gone(const std::string& title, const std::string& send, const std::string& otherwise) {
  return "for i in 1 2 3 4 5; do " + send + "; " + window_tool(title) + "gone && exit 0; done; " + otherwise;
}

std::string close_window(const std::string& title) {
  return until_gone(title, window_tool(title) + "delete", "exit 1");
}
// Should no Return arrive, the box is closed instead, so that the test fails
// rather than waits for ever.
std::string answer_with_return(const std::string& title) {
  return until_gone(title, "timeout 20 xdotool windowfocus --sync $(" + window_tool(title) + "id) key Return",
                    close_window(title));
}

// The answer runs as a child process, not on a thread of ours: SDL forks to
// show the box, and a fork taken while another thread holds the sanitizer's
// allocator lock leaves the child waiting on it for ever.
Message_Box_Button show_answered(const std::string& title, int buttons, const std::string& answer) {
  const char* argv[] = {"sh", "-c", answer.c_str(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    ADD_FAILURE() << "could not start: " << answer;
    return Message_Box_Button::Unknown;
  }
  Message_Box_Button b = qui_sdl::message_box(title, "Question?", buttons, false);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << answer;
  return b;
}

TEST(MessageBox, ReturnChoosesTheDefaultAndClosingChoosesNothing) {
  struct Case {
    const char* title;
    int buttons;
    bool close;  // closed by the window manager instead of Return
    Message_Box_Button expected;
  };
  const Case cases[] = {
      {"Flamelux box yes-no", 0, false, Message_Box_Button::Yes},
      {"Flamelux box ok", 1, false, Message_Box_Button::Ok},
      {"Flamelux box none", 2, true, Message_Box_Button::Unknown},
      {"Flamelux box closed", 0, true, Message_Box_Button::Unknown},
  };
  // A display of the test's own: no other test's window takes the focus.
  test_support::Own_Display display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", display.name().c_str(), 1);
  for (bool video : {false, true}) {
    if (video) {
      ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.title) + (video ? " (video started)" : " (before SDL_Init)"));
      const std::string answer = c.close ? close_window(c.title) : answer_with_return(c.title);
      EXPECT_EQ(show_answered(c.title, c.buttons, answer), c.expected);
    }
  }
  SDL_Quit();
  setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
