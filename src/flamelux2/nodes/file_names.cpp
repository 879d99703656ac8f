/*
 * Turns an output template into a file path and decides whether that path may be written.
 * Directory, file name and extension are joined first, variables are replaced next and the frame
 * number goes in last, so a "#" that arrives inside a value is numbered too. The check builds the
 * path again, expands the directory with the same variables and compares the two by components.
 * The literal folder is file-level state read at each split, so it must be set before paths are
 * built.
 */
#include "flamelux2/nodes/file_names.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "graph/names.h"
#include "graph/node.h"
#include "qts/utf8.h"

namespace nodes {

namespace {

std::string g_literal_folder;

}  // namespace

void set_literal_folder(std::string folder) { g_literal_folder = std::move(folder); }
const std::string& literal_folder() { return g_literal_folder; }

// Both views point into `directory`, not into the stored folder, so the caller's text must outlive
// them. With the folder "out", "out/a" gives "out" and "a", while "out" alone gives "out" and an
// empty rest.
Directory_Parts split_literal_folder(std::string_view directory) {
  const std::string_view folder = g_literal_folder;
  if (folder.empty() || !directory.starts_with(folder)) return {{}, directory};
  // Must come before the next test, which reads the character just after the folder.
  if (directory.size() == folder.size()) return {directory, {}};
  if (directory[folder.size()] != '/') return {{}, directory};  // "out2" does not begin with "out"
  return {directory.substr(0, folder.size()), directory.substr(folder.size() + 1)};
}

Path_String temp_path_string(std::string_view text) {
  return Path_String(text, Std_Allocator<char>(context().temp_allocator()));
}

Path_String copy_path(std::string_view text, Allocator allocator) {
  return Path_String(text, Std_Allocator<char>(allocator));
}

namespace {

// One pass of the table over `text`; answers whether anything was replaced.
// Past the length limit the text is cut just beyond it and `*overflow` set:
// such a path is refused, so its tail no longer matters.
template <typename Table>
bool replace_once(Path_String& text, const Table& table, bool* overflow) {
  bool any = false;
  Path_String out = temp_path_string();
  for (const auto& [token_, value_] : table) {
    const std::string_view token = token_;
    const std::string_view value = value_;
    // An empty token would match at every position without moving the search forward.
    if (token.empty()) continue;
    size_t at = text.find(token);
    if (at == Path_String::npos) continue;
    any = true;
    out.clear();
    size_t from = 0;
    while (at != Path_String::npos) {
      out.append(text, from, at - from);
      out.append(value);
      // The search goes on behind the token in the old text, so a value just inserted is not
      // scanned again for the same entry; only later entries or another pass see it.
      from = at + token.size();
      if (out.size() > MAX_OUTPUT_PATH_BYTES) {
        *overflow = true;
        break;
      }
      at = text.find(token, from);
    }
    if (*overflow) {
      // Leaves 4097 bytes, one more than the size test in `output_path_is_inside` accepts.
      out.resize(MAX_OUTPUT_PATH_BYTES + 1);
      text.swap(out);
      return true;
    }
    out.append(text, from);
    text.swap(out);
  }
  return any;
}

template <typename Table>
Path_String replace_passes(std::string_view text, const Table& table, int max_passes) {
  Path_String s = temp_path_string(text);
  bool overflow = false;
  // Ends early once a pass replaces nothing. The cap is needed for a value that holds its own
  // token, which would find something to replace in each pass.
  for (int pass = 0; pass < max_passes && !overflow; ++pass)
    if (!replace_once(s, table, &overflow)) break;
  return s;
}

}  // namespace

Path_String lookup_filename_token(std::string_view text, std::span<const Filename_Token> table, int max_passes) {
  return replace_passes(text, table, max_passes);
}

Path_String lookup_filename_token(std::string_view text, const Filename_Variables& table, int max_passes) {
  return replace_passes(text, table, max_passes);
}

Path_String replace_frame_runs(std::string_view path, graph::i64 frame, bool* replaced) {
  Path_String out = temp_path_string();
  out.reserve(path.size() + 8);
  bool any = false;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] != '#') {
      // Whole characters are copied; a byte that starts no valid sequence is
      // one character of its own and kept as it is.
      const size_t width = std::max<size_t>(qts::decode_utf8(path.substr(i)).width, 1);
      out.append(path.substr(i, width));
      i += width;
      continue;
    }
    size_t end = i;
    while (end < path.size() && path[end] == '#') ++end;
    if (end == path.size()) {  // a run that ends the text stays
      out.append(path.substr(i));
      break;
    }
    // The run's length is the minimum width: "a_####.png" at frame 12 gives "a_0012.png", and
    // "a_#.png" at frame 123 gives "a_123.png". A minus sign counts towards the width, so -5 in
    // four places is "-005".
    fmt::format_to(std::back_inserter(out), "{:0{}}", frame, end - i);
    any = true;
    i = end;
  }
  if (replaced) *replaced = any;
  return out;
}

// Without a run, "smoke.vdb" and "smoke_.vdb" both become "smoke_7.vdb" at frame 7.
Path_String place_frame_number(std::string_view path, graph::i64 frame) {
  bool replaced = false;
  Path_String out = replace_frame_runs(path, frame, &replaced);
  if (replaced) return out;
  out = temp_path_string();
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) dot = path.size();  // templates always end in an extension
  // Testing for 0 first keeps `dot - 1` from wrapping around.
  const bool bare = dot == 0 || path[dot - 1] == '_';
  out.append(path.substr(0, dot));
  if (!bare) out.push_back('_');
  fmt::format_to(std::back_inserter(out), "{}", frame);
  out.append(path.substr(dot));
  return out;
}

namespace {

// The separator is looked for in `out`, not in `text`, so it is found even after an earlier run
// was dropped: "fire_##_##.png" becomes "fire.png". "frames/####/" becomes "frames/", since the
// second slash is skipped with the run.
void append_without_frame_runs(Path_String& out, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '#') {
      out.push_back(text[i++]);
      continue;
    }
    if (!out.empty() && (out.back() == '_' || out.back() == '-' || out.back() == '.' || out.back() == ' '))
      out.pop_back();
    while (i < text.size() && text[i] == '#') ++i;
    // A folder named by the placeholder alone goes with it.
    if (!out.empty() && out.back() == '/' && i < text.size() && text[i] == '/') ++i;
  }
}

}  // namespace

// The file name is handled apart from its directory so that it can be judged, and redone, alone.
// "out/####.png" first leaves ".png" after "out/"; that is cut off again and replaced by
// "0000.png".
Path_String drop_frame_runs(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t file_start = slash == std::string_view::npos ? 0 : slash + 1;
  Path_String out = temp_path_string();
  out.reserve(path.size());
  append_without_frame_runs(out, path.substr(0, file_start));
  const size_t directory_end = out.size();
  const std::string_view file = path.substr(file_start);
  append_without_frame_runs(out, file);
  // "####.png" would become the hidden ".png".
  const std::string_view kept = std::string_view(out).substr(directory_end);
  // The test for "#" leaves a name alone that began with "." from the start.
  if (file.find('#') != std::string_view::npos && (kept.empty() || kept.front() == '.')) {
    out.resize(directory_end);
    out += replace_frame_runs(file, 0);
  }
  return out;
}

Path_String join_output_template(std::string_view directory, std::string_view filename, std::string_view extension) {
  Path_String path = temp_path_string(directory);
  path += '/';
  path += filename;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  // At least one character must precede the dot: "a.vdb" counts as having the extension, but
  // ".vdb" does not and becomes ".vdb.vdb".
  const bool has_extension =
      !extension.empty() && filename.size() > extension.size() + 1 &&
      filename[filename.size() - extension.size() - 1] == '.' &&
      std::equal(extension.begin(), extension.end(), filename.end() - ptrdiff_t(extension.size()),
                 [&](char a, char b) { return lower(a) == lower(b); });
  if (!has_extension) {
    path += '.';
    path += extension;
  }
  return path;
}

// A value must not add path components or become a "." or ".." component by itself: "../x" turns
// into ".._x", and ".." into "_".
Path_String path_safe_value(std::string_view value) {
  Path_String out = temp_path_string(value);
  if (!value.empty() && value.find_first_not_of('.') == std::string_view::npos) return temp_path_string("_");
  for (char& c : out)
    if (c == '/' || c == '\0') c = '_';
  return out;
}

// Works on the text alone and does not consult the disk. For the directory "out", the path
// "out/../x.vdb" normalises to "x.vdb" and is refused; "out2/x.vdb" is refused because whole
// components are compared, not leading characters.
bool output_path_is_inside(std::string_view directory, std::string_view path) {
  namespace fs = std::filesystem;
  if (path.size() > MAX_OUTPUT_PATH_BYTES || directory.size() > MAX_OUTPUT_PATH_BYTES) return false;
  if (path.find('\0') != std::string_view::npos || directory.find('\0') != std::string_view::npos) return false;
  const fs::path dir = fs::path(directory.empty() ? std::string_view("/") : directory).lexically_normal();
  const fs::path file = fs::path(path).lexically_normal();
  if (dir.has_root_directory() != file.has_root_directory()) return false;
  auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const fs::path& c : p)
      if (!c.empty() && c != ".") out.push_back(c);
    return out;
  };
  const std::vector<fs::path> d = parts(dir);
  const std::vector<fs::path> f = parts(file);
  // The size test refuses the directory itself and also keeps `std::equal` from reading past the
  // end of `f`.
  if (f.size() <= d.size() || !std::equal(d.begin(), d.end(), f.begin())) return false;
  // Normalised paths keep ".." only at their front, which the directory
  // already matched; what follows names entries below it.
  return std::none_of(f.begin() + std::ptrdiff_t(d.size()), f.end(), [](const fs::path& c) { return c == ".."; });
}

namespace {

Path_String expand_export_tokens(const graph::Node* node, std::string_view text,
                                 const Filename_Variables& variables) {
  const std::string_view label =
      !node->label.empty() ? std::string_view(node->label) : std::string_view(node->info->label);
  // The table holds only views, so both strings must stay alive until the lookup returns.
  const Path_String label_value = path_safe_value(label);
  const std::string safe_label = graph::safe_name(label);
  const Filename_Token table[] = {{"$(node)", label_value}, {"$(safenode)", safe_label}};
  // The global variables go first: a global value may contain "$(node)" and have it expanded,
  // while a label containing a global token keeps it as plain text.
  return lookup_filename_token(lookup_filename_token(text, variables, 1), table, 1);
}

}  // namespace

Path_String export_node_path(const graph::Node* node, std::string_view directory, std::string_view filename,
                             std::string_view extension, graph::i64 frame, const Filename_Variables& variables) {
  return expand_output_path(directory, filename, extension, [&](std::string_view path) {
    return place_frame_number(expand_export_tokens(node, path, variables), frame);
  });
}

bool export_node_path_is_valid(const graph::Node* node, std::string_view directory, std::string_view filename,
                               std::string_view extension, graph::i64 frame, const Filename_Variables& variables) {
  const Path_String path = export_node_path(node, directory, filename, extension, frame, variables);
  const Path_String dir = expand_output_directory(directory, [&](std::string_view d) {
    // Uses `replace_frame_runs` because a directory without a run must stay unnumbered;
    // `place_frame_number` would turn "out" into "out_7/", which no longer matches the path. With
    // "out/##" at frame 7, both sides contain "out/07".
    return replace_frame_runs(expand_export_tokens(node, d, variables), frame);
  });
  return output_path_is_inside(dir, path);
}

}  // namespace nodes
