#pragma once
// Helpers of the snapshot tests: graphs of the test types, snapshots as
// byte vectors, and a log recorder.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "graph/node.h"
#include "serialize/reader.h"
#include "serialize/writer.h"
#include "serialize/test_types.h"

namespace snap {

// Owns a graph and deletes it with its contents.
struct Graph_Owner {
  graph::Graph_Context* ctx = nullptr;
  Graph_Owner() : ctx(graph::new_context(&registry().registry)) {}
  explicit Graph_Owner(graph::Graph_Context* c) : ctx(c) {}
  Graph_Owner(const Graph_Owner&) = delete;
  Graph_Owner& operator=(const Graph_Owner&) = delete;
  ~Graph_Owner() {
    if (ctx) graph::delete_context(ctx, true);
  }
  graph::Graph_Context* operator->() const { return ctx; }
};

template <typename T>
T* add(Graph_Owner& g, std::array<double, 2> pos = {0, 0}) {
  T* n = graph::new_node<T>(&registry().registry);
  n->pos = pos;
  EXPECT_TRUE(graph::add_node_without_selecting(g.ctx, n));
  return n;
}

// The whole graph's snapshot as bytes.
std::vector<uint8_t> snapshot_of(graph::Graph_Context* ctx,
                                 serialize::Snapshot_Use use = serialize::Snapshot_Use::Project);
std::vector<uint8_t> snapshot_of(const serialize::Snapshot_Content& content, serialize::Snapshot_Use use);

// Reads a snapshot that must pass the header check.
struct Read {
  Graph_Owner graph;
  std::string message;
  explicit Read(const std::vector<uint8_t>& bytes, std::array<double, 2> offset = {0, 0});
};

// Records log lines (level and text) while alive.
struct Log_Capture {
  struct Line {
    Log_Level level;
    std::string text;
  };
  std::vector<Line> lines;
  Logger saved;
  Log_Capture();
  ~Log_Capture();
  bool has(Log_Level level, std::string_view text) const;
};

}  // namespace snap
