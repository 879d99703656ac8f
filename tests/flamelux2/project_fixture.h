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
  // The project as the program makes every project: its graph is its first
  // undo step and counts as saved, so only what a test changes afterwards
  // is an edit (a command that acts on the project commits it first).
  void make_unedited();
  // Links the first compatible output of `from` to an input of `to`.
  static bool link_any(graph::Node* from, graph::Node* to);

  flamelux2::Project* project = nullptr;
  std::string dir;
};

// "exe" mounted on another folder while it lives: what the program keeps
// beside itself (the recovery file) goes to a test's own folder, not beside
// the test program, where tests running at once would meet.
class Exe_Mount_On {
 public:
  explicit Exe_Mount_On(const std::string& dir);
  ~Exe_Mount_On();
  Exe_Mount_On(const Exe_Mount_On&) = delete;
  Exe_Mount_On& operator=(const Exe_Mount_On&) = delete;
};
