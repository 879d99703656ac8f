#pragma once
// Reading the tag text of a project file without loading the project: the
// header and the tag block, nothing else. The home screen's cards filter and
// badge projects by these tags, one file per frame.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qio {
struct Context;
}

namespace serialize {

// Larger tag blocks are taken as damage: nothing is read.
inline constexpr uint32_t TAGS_MAX_LENGTH = 64 * 1024;

// The blank-separated tags of the project file at path: empty when the file
// has none, nothing when it cannot be opened or read or is not a project
// file. A tag block that does not lie inside the file or is longer than
// `TAGS_MAX_LENGTH` reads as no tags.
std::optional<std::string> read_tags_from_file(qio::Context* fs, std::string_view path);

}  // namespace serialize
