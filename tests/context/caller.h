#pragma once
// The application's side of an import in tests: a file in memory behind the
// stream callbacks, and the messages the module logs.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "context/fbx_import.h"

namespace {

// A file in memory behind the stream callbacks, and the messages logged.
struct Caller {
  std::string bytes;
  int writes = 0;
  std::vector<std::pair<int32_t, std::string>> messages;
  std::vector<std::string> locations;  // "file:procedure" of each message

  static uint64_t read(void* user, void* buffer, uint64_t length, uint64_t position) {
    const std::string& b = static_cast<Caller*>(user)->bytes;
    if (position >= b.size()) return 0;
    const uint64_t n = std::min<uint64_t>(length, b.size() - position);
    std::memcpy(buffer, b.data() + position, n);
    return n;
  }
  static uint64_t write(void* user, const void*, uint64_t, uint64_t) {
    static_cast<Caller*>(user)->writes += 1;
    return 0;
  }
  static uint64_t size(void* user) { return static_cast<Caller*>(user)->bytes.size(); }
  static void log(void* user, int32_t level, const FBX_Log_Location* at, const char* text) {
    static_cast<Caller*>(user)->messages.emplace_back(level, text);
    static_cast<Caller*>(user)->locations.push_back(std::string(at && at->file ? at->file : "") + ":" +
                                                    (at && at->procedure ? at->procedure : ""));
  }

  FBX_Scene* import(uint64_t mask) {
    return fbx_scene_import(&LOG, this, &STREAM, this, mask);
  }
  static constexpr FBX_Log_Callbacks LOG{log};
  static constexpr FBX_Stream_Callbacks STREAM{read, write, size};
};

}  // namespace
