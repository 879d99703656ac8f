/*
 * Wraps the writer and reader for tests, turning their errors into test failures instead of return
 * codes. Writing and reading both use the one registry(), so the node types of a graph and of its
 * copy are the same objects.
 */
#include "serialize/snapshot_fixture.h"

namespace snap {

std::vector<uint8_t> snapshot_of(const serialize::Snapshot_Content& content, serialize::Snapshot_Use use) {
  auto bytes = serialize::write_graph_snapshot(&registry().registry, content, use);
  if (!bytes) {
    // The test goes on with an empty vector, so the failure is recorded here, where its cause is
    // known.
    ADD_FAILURE() << "no snapshot";
    return {};
  }
  std::vector<uint8_t> out(bytes->begin(), bytes->end());
  serialize::free_snapshot(*bytes, heap_allocator());
  return out;
}

std::vector<uint8_t> snapshot_of(graph::Graph_Context* ctx, serialize::Snapshot_Use use) {
  return snapshot_of({ctx->nodes, ctx->groups, ctx->notes}, use);
}

// Starting from nullptr keeps Graph_Owner from making a context of its own, which the assignment
// below would leak.
Read::Read(const std::vector<uint8_t>& bytes, std::array<double, 2> offset) : graph(nullptr) {
  serialize::Reader r;
  EXPECT_EQ(serialize::reader_init_from_bytes(&r, bytes), serialize::Reader_Error::None);
  serialize::Graph_Result res = serialize::reader_to_graph_context(&r, &registry().registry, &message, offset);
  EXPECT_EQ(res.error, serialize::Reader_Error::None);
  graph.ctx = res.graph;
}

namespace {
void record(void* data, Log_Level level, std::string_view text, Logger_Options, const std::source_location&) {
  static_cast<Log_Capture*>(data)->lines.push_back({level, std::string(text)});
}
}  // namespace

Log_Capture::Log_Capture() : saved(context().logger) {
  context().logger = Logger{record, this, Log_Level::DEBUG, 0};
}
// Puts back the logger found at construction, so nested captures have to end in reverse order.
Log_Capture::~Log_Capture() { context().logger = saved; }

bool Log_Capture::has(Log_Level level, std::string_view text) const {
  for (const Line& l : lines)
    if (l.level == level && l.text.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace snap
