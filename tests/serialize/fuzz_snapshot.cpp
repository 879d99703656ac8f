// Fuzz target of the snapshot reader (cmake/Flamelux.cmake, flamelux_fuzz),
// also replayed by fuzz_reader.cpp: any bytes read into a graph, which is
// then evaluated once.
#include <cstddef>
#include <cstdint>
#include <string>

#include "graph/update.h"
#include "qts/runtime.h"
#include "serialize/reader.h"
#include "serialize/test_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  serialize::Reader r;
  if (serialize::reader_init_from_bytes(&r, {data, size}) == serialize::Reader_Error::None) {
    std::string message;
    serialize::Graph_Result res = serialize::reader_to_graph_context(&r, &snap::registry().registry, &message, {3, 4});
    if (res.graph) {
      graph::update_graph_at_time(res.graph, 0.5);
      graph::delete_context(res.graph, true);
    }
  }
  temp_reset();
  return 0;
}

