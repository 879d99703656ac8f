#include "qui/graph/graph/graph_options.h"

namespace qui_graph_graph {

// Stored in the preferences by member name.
GRAPH_DESCRIBE_ENUM(Grid_Type, "qui_graph_graph", {"None", Grid_Type::None}, {"Dot", Grid_Type::Dot},
                    {"Grid", Grid_Type::Grid})

}  // namespace qui_graph_graph
