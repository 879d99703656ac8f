/*
 * Finds the next name by splitting the path into head, trailing digits and extension, then probing
 * the file system with one candidate after another until nothing exists there. The name is only
 * looked up, not created or reserved.
 */
#include "flamelux2/project_commands.h"

#include <fmt/format.h>

#include "qio/context.h"
#include "qio/filesystem.h"

namespace flamelux2 {

namespace {

bool path_exists(std::string_view path) {
  qio::Mount* m = nullptr;
  std::string_view rest;
  qio::Ent_Kind kind{};
  return qio::resolve(&qio::g_ctx, path, &m, &rest) && qio::mount_query(m, rest, &kind);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string increment_filename(std::string_view path) {
  const size_t name_start = path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1;
  const size_t last_dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "a.b/take9" has no extension, so the
  // digits are searched from the end of the path.
  const size_t dot = last_dot != std::string_view::npos && last_dot >= name_start ? last_dot : path.size();
  size_t start = dot;
  while (start > name_start && is_digit(path[start - 1])) start--;
  const std::string_view head = path.substr(0, start), tail = path.substr(dot);
  if (start == dot) {
    for (uint64_t n = 2;; n++) {
      std::string candidate = fmt::format("{}_{}{}", head, n, tail);
      if (!path_exists(candidate)) return candidate;
    }
  }
  const std::string_view digits = path.substr(start, dot - start);
  // Numbers too long for 64 bits count on from their last 18 digits.
  uint64_t n = 0;
  for (char c : digits.substr(digits.size() > 18 ? digits.size() - 18 : 0)) n = n * 10 + uint64_t(c - '0');
  for (n++;; n++) {
    // The width is a minimum: "009" gives "010", while "99" grows to "100".
    std::string candidate = fmt::format("{}{:0{}}{}", head, n, digits.size(), tail);
    if (!path_exists(candidate)) return candidate;
  }
}

}  // namespace flamelux2
