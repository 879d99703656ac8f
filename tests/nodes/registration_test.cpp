#include <gtest/gtest.h>

#include "flamelux2/nodes/node_types.h"
#include "graph/node.h"

namespace {

TEST(Registration, RegistersTheSceneKinds) {
  graph::Registry registry;
  nodes::register_node_types(&registry);
  EXPECT_EQ(registry.registration_order.size(), 32u);
}

}  // namespace
