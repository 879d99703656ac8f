/*
 * Describes the preset's three fields to the graph type system as a record.
 */
#include "qui/graph/parameters/image_dimension_preset.h"

namespace qui_graph_parameters {

GRAPH_DESCRIBE_RECORD(Image_Dimension_Preset, "main", GRAPH_FIELD(name), GRAPH_FIELD(width), GRAPH_FIELD(height))

}  // namespace qui_graph_parameters
