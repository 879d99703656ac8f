/*
 * Formats a Version as dotted numbers, adding the pre-release and build parts only when present.
 */
#include "qts/version.h"

#include <fmt/format.h>

std::string version_to_string(const Version& v) {
  std::string s = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
  if (!v.pre_release.empty()) s = fmt::format("{}-{}", s, v.pre_release);
  if (!v.build.empty()) s = fmt::format("{}+{}", s, v.build);
  return s;
}
