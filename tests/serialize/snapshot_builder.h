#pragma once
// Hand-made snapshots for the reader tests: records given field by field and
// written through the writer's own primitives, so that names, indices and
// values can be anything a file may hold.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "graph/metadata.h"
#include "serialize/writer.h"

namespace snap {

struct Entry {
  std::string key;
  graph::Metadata_Entry_Value value;
  std::string text;  // the value when it is a text (kept here)
  std::vector<uint8_t> bytes;  // the value when it is bytes (kept here)
};
Entry text_entry(std::string key, std::string text);
Entry bytes_entry(std::string key, std::vector<uint8_t> bytes);

struct Node_Rec {
  std::string type;
  uint64_t id = 0;
  std::vector<uint32_t> parameters;
  std::vector<uint32_t> favorites;
  std::vector<serialize::Bounds_Override> bounds;
  std::vector<Entry> metadata;
};
struct Param_Rec {
  uint32_t node = 0;
  std::string name;
  uint64_t tag = 0;
  std::vector<double> reals;         // tags 9 to 12
  std::vector<uint8_t> raw;          // payload bytes for the other tags
  std::optional<std::string> text;  // tag 13
  uint32_t override_ = 0;
};
struct Auto_Rec {
  uint32_t parameter = 0;
  std::array<std::vector<curve::Key>, 4> lanes;
  std::vector<Entry> metadata;
};
struct Link_Rec {
  uint32_t from = 0;
  std::string from_name;
  uint32_t to = 0;
  std::string to_name;
};
struct Group_Rec {
  std::string comment;
  int32_t color_idx = 0;
  double pos[2] = {};
  double size[2] = {};
};

// The records of one hand-made snapshot, section by section.
struct Snapshot_Records {
  std::vector<Node_Rec> nodes;  // records 1, 2, ...
  std::vector<Param_Rec> parameters;
  std::vector<Auto_Rec> automations;
  std::vector<Link_Rec> links;
  std::vector<Group_Rec> groups;
  std::optional<std::vector<uint8_t>> notes;  // the notes stream; none: an empty array
};

std::vector<uint8_t> build(const Snapshot_Records& records);

// Runs `content` through both writer passes; empty when the writer failed.
std::vector<uint8_t> write_with(const std::function<void(serialize::Writer*)>& content, bool skip_string_cache = false,
                                Allocator allocator = heap_allocator());

// A key at a position with a value (Linear tangents, Free handles).
curve::Key key(double position, double value);

}  // namespace snap
