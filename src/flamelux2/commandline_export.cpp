#include "flamelux2/commandline_export.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "flamelux2/export_simulation.h"
#include "flamelux2/nodes/file_names.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "graph/node.h"
#include "qio/context.h"
#include "qio/filesystem.h"
#include "qlf/context.h"
#include "qts/runtime.h"

namespace flamelux2 {

Cmdline_Export_State cmdline_export_state = Cmdline_Export_State::Parse;

namespace {

void finish_log_and_exit(int status) {
  qlf::fini();
  std::fflush(nullptr);
  std::_Exit(status);
}

void end_process(int status) {
  cmdline_export_hooks.exit_process(status);
  cmdline_export_state = Cmdline_Export_State::Idle;  // reached only when the hook returns (tests)
}

// The message goes to the log and to standard error, then the process ends.
void fail(std::string_view message) {
  qlog::error("{}", message);
  fmt::print(stderr, "{}\n", message);
  end_process(1);
}

void print_reason(const Export_State* export_state) {
  if (!export_state->last_failure.empty()) fmt::print(stderr, "{}\n", export_state->last_failure);
  fmt::print(stderr, "The export did not complete\n");
}

enum Wanted : uint8_t { Images = 1, Particles = 2, Volumes = 4 };

std::optional<uint8_t> wanted_of(std::string_view mode) {
  if (mode == "--export-image") return Images;
  if (mode == "--export-particles") return Particles;
  if (mode == "--export-vdb") return Volumes;
  if (mode == "--export" || mode == "--export-all") return Images | Particles | Volumes;
  return std::nullopt;
}

uint8_t kind_of(const graph::Node* node) {
  if (node->info->type == graph::type_of<nodes::Node_Render>()) return Images;
  if (node->info->type == graph::type_of<nodes::Node_Export_Particles>()) return Particles;
  if (node->info->type == graph::type_of<nodes::Node_Export_VDB>()) return Volumes;
  return 0;
}

bool has_linked_input(const graph::Node* node) {
  return std::any_of(node->inputs.begin(), node->inputs.end(),
                     [](const graph::Input_Pin* pin) { return !pin->inputs.empty(); });
}

void parse(Project* project, Export_State* export_state, std::span<const std::string> args, double now) {
  const auto first = std::find_if(args.begin(), args.end(),
                                  [](const std::string& a) { return a.size() >= 8 && a.starts_with("--export"); });
  if (first == args.end()) {
    cmdline_export_state = Cmdline_Export_State::Idle;
    return;
  }
  if (args.end() - first < 2) return fail("expected output directory argument after `--export...`");
  const std::string& mode = first[0];
  const std::string& out = first[1];

  // The mode is judged only against nodes: an empty graph reports no
  // connected export nodes rather than a bad mode.
  const std::optional<uint8_t> wanted = wanted_of(mode);
  if (!wanted && !project->graph->nodes.empty()) return fail(fmt::format("bad export mode: '{}'", mode));
  std::vector<graph::Node*> selection;
  for (graph::Node* node : project->graph->nodes)
    if (kind_of(node) & *wanted) selection.push_back(node);
  std::erase_if(selection, [](const graph::Node* n) { return !has_linked_input(n); });
  if (selection.empty()) return fail("No connected export nodes");

  // The folder is the caller's, named on a command line: "#" and "$(" in it
  // are part of its name, and only the file names below it are templates.
  nodes::set_literal_folder(out);
  for (size_t i = 0; i < selection.size(); i++) {
    graph::Node* node = selection[i];
    switch (kind_of(node)) {
      case Images: {
        auto* render = static_cast<nodes::Node_Render*>(node);
        render->directory = fmt::format("{}/ExportImage_{}", out, i);
        render->filename = "output_#####";
        render->file_type = nodes::Exported_Image_File_Type::Png;
        break;
      }
      case Volumes: {
        auto* vdb = static_cast<nodes::Node_Export_VDB*>(node);
        vdb->directory = fmt::format("{}/ExportVdb_{}", out, i);
        vdb->filename = "output_#####.vdb";
        break;
      }
      case Particles: {
        auto* particles = static_cast<nodes::Node_Export_Particles*>(node);
        particles->directory = fmt::format("{}/ExportParticles_{}", out, i);
        particles->filename = "output_#####.abc";
        break;
      }
      default: break;
    }
  }
  export_state->last_outcome = Export_Outcome::None;
  // A question of the start would wait for ever: it ends the run instead.
  export_state->unattended = true;
  cmdline_export_hooks.export_init(export_state, selection, false, true, now);
  cmdline_export_state = Cmdline_Export_State::Wait_Start;
}

void finish(const Export_State* export_state) {
  qio::remove_file(&qio::g_ctx, fmt::format("exe://{}", EXPORT_SENTINEL));  // a missing marker is no error
  if (export_state->last_outcome == Export_Outcome::Completed) return end_process(0);
  qlog::error("The export did not complete ({})",
              export_state->last_outcome == Export_Outcome::Cancelled ? "cancelled" : "failed");
  print_reason(export_state);
  end_process(1);
}

}  // namespace

Cmdline_Export_Hooks default_cmdline_export_hooks() {
  return {export_init, export_cancel, finish_log_and_exit};
}

Cmdline_Export_Hooks cmdline_export_hooks = default_cmdline_export_hooks();

void commandline_export(Project* project, Export_State* export_state, std::span<const std::string> args, double now) {
  switch (cmdline_export_state) {
    case Cmdline_Export_State::Idle: return;
    case Cmdline_Export_State::Parse: return parse(project, export_state, args, now);
    case Cmdline_Export_State::Wait_Start:
      if (export_state->running) {
        cmdline_export_state = Cmdline_Export_State::Wait_Finish;
      } else if (export_state->last_outcome == Export_Outcome::Failed ||
                 export_state->last_outcome == Export_Outcome::Cancelled) {
        // Refused, or a question answered with no: nothing will run, so
        // end like a failed export instead of waiting forever.
        cmdline_export_state = Cmdline_Export_State::Finish;
      }
      return;
    case Cmdline_Export_State::Wait_Finish:
      if (!export_state->running) cmdline_export_state = Cmdline_Export_State::Finish;
      return;
    case Cmdline_Export_State::Finish: return finish(export_state);
  }
}

void end_terminated_commandline_export(Export_State* export_state) {
  if (cmdline_export_state != Cmdline_Export_State::Wait_Start &&
      cmdline_export_state != Cmdline_Export_State::Wait_Finish)
    return;
  cmdline_export_hooks.export_cancel(export_state);
  qlog::error("Terminated before the export completed");
  fmt::print(stderr, "Terminated before the export completed\n");
  print_reason(export_state);
  end_process(1);
}

int commandline_export_quit_status(const Export_State* export_state) {
  if (cmdline_export_state != Cmdline_Export_State::Wait_Start &&
      cmdline_export_state != Cmdline_Export_State::Wait_Finish)
    return 0;
  qlog::error("The program was closed before the export completed");
  fmt::print(stderr, "The program was closed before the export completed\n");
  print_reason(export_state);
  return 1;
}

}  // namespace flamelux2
