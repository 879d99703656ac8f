#pragma once
// (Re)importing an Import node's file: the node's old asset goes, a fresh
// one takes the first free model slot and asks the asset manager to read
// the file on a worker; the simulator uploads it once the read completes.
#include <cstdint>
#include <string_view>

namespace flamelux_simulator {
struct Context;
}
namespace nodes {
struct Node_Import;
}

namespace flamelux2 {

struct Project;

// What a read of a scene asks the readers for: with a model slot, meshes
// (and their reader options), cameras and takes; without one, cameras and
// takes only.
inline constexpr uint64_t IMPORT_READ_WITH_MODEL = 0x627;
inline constexpr uint64_t IMPORT_READ_WITHOUT_MODEL = 0x600;

// The reader a scene file is requested with, by its extension whatever its
// letter case: "OBJ" for ".obj", "FBX" for ".fbx"; empty (the readers decide
// by content) for anything else.
std::string_view import_format_name(std::string_view filename);

// Drops the node's previous asset and imports its `filename` into a new one,
// listed in the simulator's assets and in the project's `imported_assets`
// under the node's id. An empty file name changes nothing. A file another
// node's asset reads, or has read, is not read again: the new asset shares
// that read. The form without arguments, the user's Reimport (and a file
// dropped on the node), reads the file again whatever other nodes hold; it
// works on the current project and the application's simulator and does
// nothing without either.
void import_node_reimport(flamelux_simulator::Context& ctx, Project& project, nodes::Node_Import* node);
void import_node_reimport(nodes::Node_Import* node);

}  // namespace flamelux2
