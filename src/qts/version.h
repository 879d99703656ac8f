#pragma once
// The program's version and its text form ("1.0.8", "1.0.8-beta+abc").
#include <cstdint>
#include <string>
#include <string_view>

struct Version {
  uint16_t major;
  uint16_t minor;
  uint16_t patch;
  std::string_view pre_release;
  std::string_view build;
};

inline constexpr Version VERSION{1, 0, 8, "", ""};

std::string version_to_string(const Version& v = VERSION);
