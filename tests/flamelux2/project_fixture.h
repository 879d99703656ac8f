#pragma once
#include <gtest/gtest.h>

#include <string>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "graph/node.h"

// A new empty project on the process node registry, with the file system set
// up once for the suite.
class Project_Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  graph::Node* add(graph::Type_Id type);
  template <typename T>
  T* add() {
    return static_cast<T*>(add(graph::type_of<T>()));
  }
  std::string path(std::string_view name) const;
  // Links the first compatible output of `from` to an input of `to`.
  static bool link_any(graph::Node* from, graph::Node* to);

  flamelux2::Project* project = nullptr;
  std::string dir;
};
