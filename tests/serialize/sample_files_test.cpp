// Sample snapshots for an independent reader: tests/serialize/snapshot_dump.py
// re-parses them with Python's struct module, checks the layout rules and
// compares its dump with the one made here from the C++ reader's view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "graph/overrides.h"
#include "support/test_support.h"
#include "serialize/snapshot_fixture.h"

using namespace serialize;
using snap::Node_Kinds;

namespace {

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += fmt::format("\\{}", char(c));
    else if (c < 0x20 || c >= 0x7F) out += fmt::format("\\u{:04x}", c);
    else out += char(c);
  }
  return out + "\"";
}

std::string hex(std::span<const u8> b) {
  std::string out;
  for (u8 c : b) out += fmt::format("{:02x}", c);
  return out;
}

// The dump both readers produce: every record with strings and metadata
// resolved; values as [tag, content].
struct Dumper {
  // Held by reference, so the Reader has to outlive the Dumper; the header is a copy.
  const Reader& r;
  const Header h;

  // The tag gives both the component type and the count. Tag 7 falls in the range 5 to 8, so it is
  // 7 - 4 = 3 integers at payload offsets 0, 8 and 16, and the values 1, 2, 3 give "[7, [1, 2,
  // 3]]". A single component still comes out as a list of one. Tags 13 and 14 hold a reference
  // that is resolved through the reader, and other tags give null.
  std::string value(const Parameter_Value& v) const {
    const u8* p = v.payload;
    std::string items;
    auto list = [&](int n, auto read) {
      std::string s = "[";
      for (int i = 0; i < n; ++i) s += (i ? ", " : "") + read(i);
      return s + "]";
    };
    if (v.tag >= 1 && v.tag <= 4) items = list(int(v.tag), [&](int i) { return fmt::format("{}", int(p[i])); });
    else if (v.tag >= 5 && v.tag <= 8) items = list(int(v.tag - 4), [&](int i) { return fmt::format("{}", load<int64_t>(p, 8 * i)); });
    else if (v.tag >= 9 && v.tag <= 12) items = list(int(v.tag - 8), [&](int i) { return fmt::format("{}", load<f64>(p, 8 * i)); });
    else if (v.tag == 13) items = json_string(reader_string(&r, load<String>(p, 0)));
    else if (v.tag == 14) items = json_string(hex(reader_bytes(&r, load<Array>(p, 0))));
    else items = "null";
    return fmt::format("[{}, {}]", v.tag, items);
  }
  std::string metadata(Array a) const {
    std::string s = "[";
    for (u32 i = 0; i < a.length; ++i) {
      // Entries lie 48 bytes apart. The index is widened to 64 bits before the multiplication, so
      // a large index can't wrap.
      const auto e = load<Metadata_Entry>(r.data.data(), a.offset + u64(i) * 48);
      s += fmt::format("{}[{}, {}]", i ? ", " : "", json_string(reader_string(&r, e.key)), value(e.value));
    }
    return s + "]";
  }
  std::string u32s(Array a) const {
    std::string s = "[";
    for (u32 i = 0; i < a.length; ++i) s += fmt::format("{}{}", i ? ", " : "", load<u32>(r.data.data(), a.offset + 4 * i));
    return s + "]";
  }
  template <typename T>
  T rec(Section s, u32 i) const {
    // Records of a section lie end to end, so the struct's size has to equal the record's size in
    // the file. The index counts from record 0, which dump passes over.
    return load<T>(r.data.data(), s.offset + u64(i) * sizeof(T));
  }
  std::string keys(Array a) const {
    std::string s = "[";
    for (u32 i = 0; i < a.length; ++i) {
      const auto k = load<Key>(r.data.data(), a.offset + u64(i) * 72);
      // A key becomes a flat list of nine numbers: time, value and handle type, then mode, delta
      // time and delta value for each of the two tangents.
      s += fmt::format("{}[{}, {}, {}, {}, {}, {}, {}, {}, {}]", i ? ", " : "", k.time, k.value, k.handle_type,
                       k.tangents[0].mode, k.tangents[0].delta_time, k.tangents[0].delta_value, k.tangents[1].mode,
                       k.tangents[1].delta_time, k.tangents[1].delta_value);
    }
    return s + "]";
  }

  std::string dump() const {
    std::string s = "{\"nodes\": [";
    // Every record loop starts at 1, leaving out record 0, so a section whose count is 0 or 1
    // gives an empty list. This is also why the comma test is i > 1, unlike the i or j in the
    // array loops.
    for (u32 i = 1; i < h.nodes.count; ++i) {
      const Node n = rec<Node>(h.nodes, i);
      std::string bounds = "[";
      for (u32 j = 0; j < n.bounds_overrides.length; ++j) {
        const auto b = load<Bounds_Override>(r.data.data(), n.bounds_overrides.offset + u64(j) * 24);
        bounds += fmt::format("{}[{}, {}, {}]", j ? ", " : "", b.parameter, b.range[0], b.range[1]);
      }
      // The bounds list is still open at this point; the "]" after its placeholder in this format
      // string closes it.
      s += fmt::format("{}{{\"id\": {}, \"type\": {}, \"parameters\": {}, \"favorites\": {}, \"bounds\": {}], \"metadata\": {}}}",
                       i > 1 ? ", " : "", n.id, json_string(reader_string(&r, n.type)), u32s(n.parameters),
                       u32s(n.favorites), bounds, metadata(n.metadata));
    }
    s += "], \"parameters\": [";
    for (u32 i = 1; i < h.parameters.count; ++i) {
      const Parameter p = rec<Parameter>(h.parameters, i);
      s += fmt::format("{}{{\"node\": {}, \"name\": {}, \"value\": {}, \"override\": {}}}", i > 1 ? ", " : "", p.node,
                       json_string(reader_string(&r, p.name)), value(p.value), p.override_);
    }
    s += "], \"automations\": [";
    for (u32 i = 1; i < h.automations.count; ++i) {
      const Automation a = rec<Automation>(h.automations, i);
      s += fmt::format("{}{{\"parameter\": {}, \"lanes\": [{}, {}, {}, {}], \"metadata\": {}}}", i > 1 ? ", " : "",
                       a.parameter, keys(a.lanes[0]), keys(a.lanes[1]), keys(a.lanes[2]), keys(a.lanes[3]),
                       metadata(a.metadata));
    }
    s += "], \"links\": [";
    for (u32 i = 1; i < h.links.count; ++i) {
      const Link l = rec<Link>(h.links, i);
      s += fmt::format("{}[{}, {}, {}, {}]", i > 1 ? ", " : "", l.from_node, json_string(reader_string(&r, l.from_name)),
                       l.to_node, json_string(reader_string(&r, l.to_name)));
    }
    s += "], \"groups\": [";
    for (u32 i = 1; i < h.groups.count; ++i) {
      const Group g = rec<Group>(h.groups, i);
      s += fmt::format("{}[{}, {}, [{}, {}], [{}, {}]]", i > 1 ? ", " : "", json_string(reader_string(&r, g.comment)),
                       g.color_idx, g.pos[0], g.pos[1], g.size[0], g.size[1]);
    }
    // The notes are one byte stream and not a section of records, so they are dumped whole as hex,
    // and a difference in any byte shows up in the comparison.
    s += fmt::format("], \"notes\": {}}}\n", json_string(hex(reader_bytes(&r, h.notes))));
    return s;
  }
};

// Writes a sample and the C++ dump; answers the checker's arguments for it.
std::string write_sample(const std::string& name, const std::vector<u8>& bytes, bool undo) {
  const auto dir = test_support::output_dir();
  const auto file = dir / (name + ".flare");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the checker opens it. The JSON below is written the same way.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  Reader r;
  EXPECT_EQ(reader_init_from_bytes(&r, bytes), Reader_Error::None);
  const auto json = dir / (name + ".json");
  std::ofstream(json) << Dumper{r, reader_header(&r)}.dump();
  // The leading space lets the caller append the results one after another, directly behind
  // --batch. Each sample adds three arguments.
  return fmt::format(" {} {} {}", file.string(), json.string(), undo ? "undo" : "project");
}

TEST(SnapshotSampleFiles, ASecondReaderAgrees) {
  std::string args;
  {
    snap::Graph_Owner g;
    args += write_sample("empty_undo", snap::snapshot_of(g.ctx, Snapshot_Use::Undo), true);
  }
  snap::Graph_Owner g;
  auto* src = snap::add<snap::Node_Combine>(g, {-20, 5});
  auto* n = snap::add<Node_Kinds>(g, {40, 60});
  auto* cam = snap::add<snap::Node_Camera>(g, {300, -10});
  n->label = "Every kind";
  cam->label = "Every kind";  // the same text: one copy outside undo entries
  n->bounds_overrides[snap::P_QUAD] = {-1, 20};
  n->bounds_overrides[snap::P_REAL] = {-3, 30};
  n->parameter_favorites[snap::P_TEXT] = true;
  n->parameter_label_overrides[snap::P_RGB] = "Tint";
  curve::add_key_to_array(n->own_keys, false, 0.25, 0.75);
  graph::add_parameter_automation(n, snap::P_PAIR);
  curve::add_key_to_array(n->parameter_automation[snap::P_PAIR].lanes[1].keys, false, 0.0, 0.4);
  curve::add_key_to_array(n->parameter_automation[snap::P_PAIR].lanes[1].keys, false, 2.0, 0.9);
  // This link ends on a pin made for a parameter, while the one to sink below ends on a declared
  // input. The P_INTEGER pin stays unlinked, so the sample holds that case too.
  graph::link_pin(&snap::registry().registry, src->outputs[0], graph::add_parameter_pin(n, snap::P_REAL));
  graph::add_parameter_pin(n, snap::P_INTEGER);
  graph::add_parameter_randomization(n, snap::P_RGBA);
  auto* sink = snap::add<snap::Node_Combine>(g, {500, 0});
  graph::link_pin(&snap::registry().registry, n->outputs[0], sink->inputs[0]);
  // A negative index shows whether both readers treat the field as signed.
  graph::add_group_with_comment(g.ctx, "Sources")->color_idx = -1;
  graph::add_group_with_comment(g.ctx, "Every kind");
  graph::add_note(g.ctx, "first note")->pos = {5, 6};
  graph::add_note(g.ctx, "second note");
  args += write_sample("every_kind", snap::snapshot_of(g.ctx, Snapshot_Use::Project), false);
  args += write_sample("every_kind_undo", snap::snapshot_of(g.ctx, Snapshot_Use::Undo), true);
  // Neither src nor sink is among the copied nodes, so both links of n have one end outside the
  // copied set.
  graph::Node* copied[] = {n, cam};
  graph::Group* copied_groups[] = {g->groups[0]};
  args += write_sample("clipboard", snap::snapshot_of({copied, copied_groups, {}}, Snapshot_Use::Clipboard), false);
  const std::string out = (test_support::output_dir() / "snapshot_dump.txt").string();
  const std::string cmd = fmt::format("python3 {}/tests/serialize/snapshot_dump.py --batch{} > {} 2>&1",
                                      test_support::source_dir(), args, out);
  // Any status other than 0 fails the test, a missing python3 included. The checker's output,
  // errors too, is in the file named by the message.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd << "\nsee " << out;
}

}  // namespace
