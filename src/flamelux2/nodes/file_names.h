#pragma once
// Output file names of the exporter kinds (Render, Export: Particles,
// Export: VDB). A name is a template: the node's directory, "/", its file
// name, "." and the extension, holding variables written "$(" + name + ")"
// and runs of "#" that stand for the frame number. The same pieces name the
// file and check it: a name made from project-file text (node labels,
// capture-row names) must never leave the node's directory.
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "graph/type_info.h"
#include "qts/std_allocator.h"

namespace graph {
struct Node;
}

namespace nodes {

// Token ("$(project)") to value, as `get_global_and_user_variables` builds it.
using Filename_Variables = std::map<std::string, std::string>;

// A string that grows through a given allocator: the per-frame arena for
// scratch, the caller's allocator for a returned path.
using Path_String = std::basic_string<char, std::char_traits<char>, Std_Allocator<char>>;
Path_String temp_path_string(std::string_view text = {});
Path_String copy_path(std::string_view text, Allocator allocator);

// One entry of a node's own variable table.
struct Filename_Token {
  std::string_view token;
  std::string_view value;
};

// The longest path an export writes. Token expansion stops past it, so names
// that refer to each other cannot grow without bound; such a path fails
// `output_path_is_inside`.
inline constexpr size_t MAX_OUTPUT_PATH_BYTES = 4096;
// How deep the Render node expands values that hold tokens of their own table.
inline constexpr int RENDER_TOKEN_PASSES = 8;

// The text with the table's tokens replaced: for each entry in table order,
// every occurrence left to right without overlap; later entries see the text
// as earlier ones left it. Whole passes repeat while the previous one replaced
// anything, at most `max_passes` (the export kinds make one). The result
// lives in the per-frame arena.
Path_String lookup_filename_token(std::string_view text, std::span<const Filename_Token> table, int max_passes);
Path_String lookup_filename_token(std::string_view text, const Filename_Variables& table, int max_passes);

// Replaces every run of "#" that another character follows by `frame`, zero
// padded to the run's length (never cut). Bytes that are not UTF-8 are kept.
Path_String replace_frame_runs(std::string_view path, graph::i64 frame, bool* replaced = nullptr);
// The "#" runs, or, without any, the number before the last "." ("_" first
// unless that "." opens the path or follows a "_").
Path_String place_frame_number(std::string_view path, graph::i64 frame);
// A name without a frame number (a flipbook is one image): every run of "#"
// is left out with one "_", "-", "." or " " just before it. When that would
// leave a file name with nothing before its extension, the runs stand for
// frame 0 instead.
Path_String drop_frame_runs(std::string_view path);

// "<directory>/<filename>.<extension>", the extension left off when the file
// name already ends in it (compared without regard to ASCII case): a file
// name typed as "shot_####.vdb" is not written as "shot_0001.vdb.vdb".
Path_String join_output_template(std::string_view directory, std::string_view filename, std::string_view extension);

// A folder given outside any project (the command line's output folder) is
// a name, not a template: a node directory that is this folder, or begins
// with it and "/", keeps that part byte for byte ("#" and "$(" included), and
// only what follows it is expanded. Empty (the default): every directory is
// a template. Main thread only, like the paths built from it.
void set_literal_folder(std::string folder);
const std::string& literal_folder();

// A directory split at the literal folder: the part kept as it is (empty
// when the directory does not begin with the folder) and the rest, which is
// a template.
struct Directory_Parts {
  std::string_view literal;
  std::string_view templated;
};
Directory_Parts split_literal_folder(std::string_view directory);

// `expand` (a template's tokens and frame number) applied to the path of
// `filename` below `directory` ("<directory>/<filename>.<extension>"), with
// the literal folder left out of the expansion and put back in front.
template <typename Expand>
Path_String expand_output_path(std::string_view directory, std::string_view filename, std::string_view extension,
                               Expand&& expand) {
  const Directory_Parts parts = split_literal_folder(directory);
  if (parts.literal.empty()) return expand(join_output_template(directory, filename, extension));
  Path_String below = join_output_template(parts.templated, filename, extension);
  if (parts.templated.empty()) below.erase(0, 1);  // the "/" of an empty directory
  Path_String path = temp_path_string(parts.literal);
  path += '/';
  path += expand(below);
  return path;
}

// The directory as `expand` makes it, for the checks that a path stays
// inside it; the literal folder stays as it is.
template <typename Expand>
Path_String expand_output_directory(std::string_view directory, Expand&& expand) {
  const Directory_Parts parts = split_literal_folder(directory);
  Path_String out = temp_path_string(parts.literal);
  if (!parts.literal.empty() && parts.templated.empty()) return out;
  // The separator that follows the directory in the template ends a "#" run
  // there too, and is dropped again.
  Path_String rest = temp_path_string(parts.templated);
  rest += '/';
  rest = expand(rest);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (!parts.literal.empty()) out += '/';
  out += rest;
  return out;
}

// The value of "$(name)", "$(node)" or "$(camera)": labels and row names come
// from project files, so "/" and NUL become "_" and a value of dots alone
// becomes "_"; nothing else changes.
Path_String path_safe_value(std::string_view value);

// Whether `path` may be written: no NUL, at most MAX_OUTPUT_PATH_BYTES bytes,
// and, both normalised lexically, strictly below `directory` (the node's
// directory after the same token and "#" replacement as the path; an empty
// one stands for "/").
bool output_path_is_inside(std::string_view directory, std::string_view path);

// The path of one frame of an export kind (Export: Particles, Export: VDB):
// "<directory>/<filename>.<extension>", the global table replaced and then
// the node's own ("$(node)", "$(safenode)": its label, else its kind's), one
// pass each, then the frame number. Scratch in the per-frame arena.
Path_String export_node_path(const graph::Node* node, std::string_view directory, std::string_view filename,
                             std::string_view extension, graph::i64 frame, const Filename_Variables& variables);
// Whether that path stays inside the directory made by the same replacement.
bool export_node_path_is_valid(const graph::Node* node, std::string_view directory, std::string_view filename,
                               std::string_view extension, graph::i64 frame, const Filename_Variables& variables);

}  // namespace nodes
