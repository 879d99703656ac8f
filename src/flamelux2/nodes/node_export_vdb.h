#pragma once
// The Export: VDB node: one volume export to OpenVDB files.
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/file_names.h"
#include "flamelux2/nodes/node_records.h"

namespace nodes {

void node_export_vdb_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);

// The path of the file of `frame` ("<directory>/<filename>.vdb"), made with
// `allocator`; `variables` is the global and user variable table.
Path_String node_export_vdb_get_filename(graph::Node* node, graph::i64 frame, Allocator allocator,
                                         const Filename_Variables& variables);
// Whether that path may be written: it stays inside the node's directory.
bool node_export_vdb_filename_is_valid(graph::Node* node, graph::i64 frame, const Filename_Variables& variables);

}  // namespace nodes
