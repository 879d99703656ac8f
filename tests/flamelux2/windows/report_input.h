#pragma once
// What every scene of the windows tool prints of a frame, so that a live
// check acts once the program has seen its input: "pointer X Y" and
// "left 0|1" whenever they change, and "probe NAME X Y W H" for a probe that
// moved since it was last printed. One scene runs in a process, so the
// remembered values are the process's.
#include <cstdio>
#include <map>
#include <string>

#include "qui/context.h"
#include "qui/sdl/app.h"

namespace windows_scene {

inline void report_input(qui_sdl::App* app) {
  static qui::Vec2i pointer{-1, -1};
  static int left = -1;
  const qui::Vec2i now = app->ctx->io.mouse_pos;
  const int down = app->ctx->io.mouse_down.has(qui::Mouse_Button::Left) ? 1 : 0;
  if (now != pointer) std::printf("pointer %d %d\n", now[0], now[1]);
  if (down != left) std::printf("left %d\n", down);
  pointer = now;
  left = down;
}

inline void report_probes(const std::map<std::string, qui::Rect>& probes) {
  static std::map<std::string, qui::Rect> printed;
  for (const auto& [name, rect] : probes) {
    auto it = printed.find(name);
    if (it != printed.end() && it->second == rect) continue;
    std::printf("probe %s %d %d %d %d\n", name.c_str(), rect.x, rect.y, rect.w, rect.h);
    printed[name] = rect;
  }
}

}  // namespace windows_scene
