// Runs the start-up initialiser (not the application) and prints every table
// it fills as text, for check_startup_tables.py: to the file named by the
// first argument, else to standard output. The last line is the first draw of
// the process-wide random generator.
#include <algorithm>
#include <cstdio>
#include <string>

#include "expr_lang/expr_lang.h"
#include "flamelux2/config.h"
#include "flamelux2/entry.h"
#include "flamelux2/global_tables.h"
#include "flamelux2/nodes/node_types.h"
#include "flamelux2/overlay/gizmo_vertex_lists.h"
#include "flamelux2/simulator/shader_programs.h"
#include "graph/parameter.h"
#include "qio/process.h"
#include "qts/random.h"
#include "qts/runtime.h"
#include "qui/sdl/io_map.h"
#include "qui/textbox.h"

namespace {

// Builds the whole dump in this one string and writes it out only at the end, so that a file is
// opened after every section is done. main prepares the context, runs the initialiser, and calls
// dump, whose sections start with a "## " line and hold mostly tab-separated fields. Lists keep
// their table's order, while entries from maps are sorted first. The helpers all append here,
// which makes the order of calls in dump the order of the text.
std::string out;

// Formats twice: the first pass only measures, the second fills a buffer with room for the
// terminator, which then becomes the newline. "slots\t3" measures 7, so the buffer has 8 bytes and
// the last turns into '\n'. Arguments go through C varargs, so strings must be passed as char
// pointers.
template <typename... A>
void line(const char* format, A... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string buffer(size_t(n) + 1, '\0');
  std::snprintf(buffer.data(), buffer.size(), format, args...);
  buffer.back() = '\n';
  out += buffer;
}
void text(std::string_view s) { out.append(s).append("\n"); }

// A comma is added only once something has been written, so an empty list gives an empty string.
std::string join(const auto& items, auto name_of) {
  std::string s;
  for (const auto& item : items) {
    if (!s.empty()) s += ',';
    s += name_of(item);
  }
  return s;
}

// A null type prints as "?" instead of being dereferenced.
std::string type_name(graph::Type_Id t) { return t ? std::string(t->name) : std::string("?"); }

// Seventeen significant digits are enough to restore a double exactly, so the checker can compare
// values without a tolerance: 0.1 prints as 0.10000000000000001.
template <size_t N>
void vertex_list(const char* name, const std::array<overlay::Vertex4d, N>& list) {
  line("%s\t%zu", name, N);
  for (const overlay::Vertex4d& v : list) line("%.17g %.17g %.17g %.17g", v[0], v[1], v[2], v[3]);
}

void dump() {
  using namespace flamelux2;
  text("## steps");
  for (const Global_Table_Step& s : global_table_steps())
    line("%d\t%s\t%s\t%s", s.number, std::string(global_table_step_kind_name(s.kind)).c_str(),
         std::string(s.package).c_str(), std::string(s.name).c_str());

  text("## descriptors");
  for (const nodes::Node_Type_Row& row : nodes::node_type_table()) {
    const graph::Node_Info* info = nodes::node_info(row.type());
    // A type without a descriptor still gets its row, so the gap shows in the dump instead of
    // shortening it.
    if (!info) {
      line("%s\tMISSING", std::string(row.name).c_str());
      continue;
    }
    line("%s\t%s\t%zu\t%s", std::string(row.name).c_str(), info->label.c_str(), info->parameters.size(),
         join(info->parameters, [](const graph::Parameter_Info& p) { return p.name; }).c_str());
    // Extra lines for one node type, following its own row. If the parameter or the pin is not
    // found under this name, its line is simply absent.
    if (row.name == "Node_Import") {
      for (const graph::Parameter_Info& p : info->parameters)
        if (p.name == "curr_xform.master_scale")
          line("import.master_scale\t%zu\t%s", p.enum_names.size(),
               join(p.enum_names, [](const auto& e) { return e.second; }).c_str());
      for (const graph::Pin_Info_Base& pin : info->outputs)
        if (pin.label == "Transform")
          line("import.transform\t%zu\t%s", pin.compatible_types.size(),
               join(pin.compatible_types, type_name).c_str());
    }
  }

  text("## menu_groups");
  for (const graph::Node_Menu_Group& g : nodes::node_menu_groups())
    line("%s\t%s\t%s", g.caption.c_str(), g.icon_name.c_str(),
         join(g.node_types, [](std::string_view n) { return std::string(n); }).c_str());

  text("## programs");
  const auto& programs = flamelux_simulator::program_table();
  line("slots\t%zu", programs.size());
  // The slot index doubles as the Program_Type value, so names and slots line up only while the
  // table is indexed by that enum. A monostate marks a slot that holds no program.
  for (size_t i = 0; i < programs.size(); ++i)
    line("%zu\t%s\t%s", i, std::holds_alternative<std::monostate>(programs[i]) ? "empty" : "program",
         std::string(flamelux_simulator::program_type_name(flamelux_simulator::Program_Type(i))).c_str());

  text("## builtins");
  // A table has one slot per Function, and a filled slot means the function can be called with
  // that many arguments. A function filled in two tables is listed under both arities.
  auto builtins = [](int arity, const auto& table) {
    std::string names;
    for (int f = 0; f < expr_lang::FUNCTION_COUNT; ++f)
      if (table[size_t(f)]) names += (names.empty() ? "" : ",") + std::string(expr_lang::function_name(expr_lang::Function(f)));
    line("%d\t%s", arity, names.c_str());
  };
  builtins(0, expr_lang::builtin_table_0);
  builtins(1, expr_lang::builtin_table_1);
  builtins(2, expr_lang::builtin_table_2);
  builtins(3, expr_lang::builtin_table_3);

  text("## maps");
  line("multi_line_only_actions\t%zu\t%s", std::size(qui::multi_line_only_actions),
       join(qui::multi_line_only_actions, [](qui::Text_Edit_Action a) { return std::to_string(int(a)); }).c_str());
  // Sorted by their printed form so that two runs print the same bytes.
  std::vector<std::string> labels;
  // Commas separate both the labels and the entries: A with x, y and B with z print as
  // "A=x,y,B=z", so a reader has to find entries by their "=".
  for (const auto& [type, names] : graph::parameter_component_labels())
    labels.push_back(type_name(type) + "=" + join(names, [](const std::string& n) { return n; }));
  std::sort(labels.begin(), labels.end());
  line("parameter_component_labels\t%zu\t%s", labels.size(), join(labels, [](const std::string& s) { return s; }).c_str());
  std::vector<std::string> captures;
  // Shapes_Alpha is taken as the last capture type; one added after it is not dumped until this
  // bound moves. Types without parameters are left out, of the count as well.
  for (int c = 0; c <= int(flamelux_simulator::Capture_Type::Shapes_Alpha); ++c) {
    auto keys = nodes::capture_type_parameters(flamelux_simulator::Capture_Type(c));
    if (!keys.empty())
      captures.push_back(std::to_string(c) + "=" + join(keys, [](std::string_view k) { return std::string(k); }));
  }
  line("capture_type_parameters\t%zu\t%s", captures.size(), join(captures, [](const std::string& s) { return s; }).c_str());
  std::vector<std::string> buttons;
  for (const auto& [button, mapped] : qui_sdl::sdl_mouse_button_map())
    buttons.push_back(std::to_string(button) + "=" + std::to_string(int(mapped)));
  // Sorted as text, so a button 10 would come before a button 2. The order only has to be the same
  // in every run.
  std::sort(buttons.begin(), buttons.end());
  line("sdl_mouse_button_map\t%zu\t%s", buttons.size(), join(buttons, [](const std::string& s) { return s; }).c_str());
  // Kept as number pairs until after the sort, so the codes come in numeric order, negative ones
  // first.
  std::vector<std::pair<int32_t, int>> keys;
  for (const auto& [code, key] : qui_sdl::sdl_key_map()) keys.emplace_back(code, int(key));
  std::sort(keys.begin(), keys.end());
  line("sdl_key_map\t%zu\t%s", keys.size(),
       join(keys, [](const auto& k) { return std::to_string(k.first) + "=" + std::to_string(k.second); }).c_str());

  text("## vertex_lists");
  vertex_list("cube_triangle_vertices", overlay::cube_triangle_vertices);
  vertex_list("cube_line_vertices", overlay::cube_line_vertices);
  vertex_list("plane_triangle_vertices", overlay::plane_triangle_vertices);
  vertex_list("plane_flipped_triangle_vertices", overlay::plane_flipped_triangle_vertices);

  text("## preferences");
  // Added as it stands, not as a format, so a percent sign in the preferences is harmless. The
  // newline check below keeps the next heading on a line of its own.
  out += config::config_text();
  if (!out.ends_with('\n')) out += '\n';

  text("## providers");
  line("%s", std::string(qio::null_process_provider.name).c_str());
  line("%s", std::string(qio::posix_process_provider.name).c_str());

  text("## random");
  // The generator moves on with each draw, so a draw added anywhere earlier in the process changes
  // this line.
  line("%llu", static_cast<unsigned long long>(qts::random_u64()));
}

}  // namespace

int main(int argc, char** argv) {
  set_program_args(argc, argv);
  // Set before the tables are filled, so that what the initialiser allocates through the context
  // comes from the heap.
  context().allocator = heap_allocator();
  init_global_tables();
  dump();
  // The collected text owns its storage, so emptying the temporary arena does not touch it.
  context().temp_arena->free_all();
  // Binary mode keeps the newlines as written. Only the named file can fail to open, so argv[1]
  // exists where the message below prints it.
  FILE* f = argc > 1 ? std::fopen(argv[1], "wb") : stdout;
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  // A short write counts as a failure and ends in status 1, so that a caller does not take a
  // cut-off dump for a full one.
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  if (f != stdout) std::fclose(f);
  return ok ? 0 : 1;
}
