// Writes the files for measuring what Import nodes of one large model cost
// (bench/README.md, "Import nodes of one file"), into the folder it is given:
//   cmake --build build/test --target make_import_projects
//   build/test/bench/flamelux2/make_import_projects <folder> [triangles]
// - big.obj: a flat grid of about `triangles` triangles (1,000,000 unless
//   given), a/ and link.obj, a symbolic link to big.obj;
// - imports_<n>.flare, n = 0 to 5: the built-in default project with n
//   Import nodes naming <folder>/big.obj;
// - spellings_3.flare: three Import nodes naming big.obj as
//   <folder>/big.obj, <folder>/a/../big.obj and <folder>/link.obj.
// Each project exports two frames of its render node, so a command-line
// export of it reads the model, uploads it and renders with it.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/nodes/node_import.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "graph/node.h"
#include "qio/init.h"
#include "qts/context.h"

namespace {

namespace fs = std::filesystem;

bool write_grid_obj(const fs::path& file, long triangles) {
  const long side = std::max(1L, long(std::ceil(std::sqrt(double(triangles) / 2))));
  std::ofstream out(file);
  for (long y = 0; y <= side; ++y)
    for (long x = 0; x <= side; ++x) out << "v " << double(x) / side << ' ' << double(y) / side << " 0\n";
  for (long y = 0; y < side; ++y)
    for (long x = 0; x < side; ++x) {
      const long a = y * (side + 1) + x + 1, b = a + 1, c = a + side + 1, d = c + 1;
      out << "f " << a << ' ' << b << ' ' << d << "\nf " << a << ' ' << d << ' ' << c << '\n';
    }
  return bool(out);
}

bool write_project(const fs::path& file, const std::vector<std::string>& models) {
  flamelux2::Project* project = flamelux2::new_default_project();
  if (project == nullptr) {
    std::fprintf(stderr, "the built-in default project does not load\n");
    return false;
  }
  for (graph::Node* n : project->graph->nodes)
    if (n->info->type == graph::type_of<nodes::Node_Render>()) {
      auto* render = static_cast<nodes::Node_Render*>(n);
      render->auto_frames = false;
      render->first_frame = {0};
      render->unbounded_num_frames = {2};
    }
  for (const std::string& model : models) {
    auto* node = graph::new_node<nodes::Node_Import>(project->graph->registry);
    node->filename = model;
    if (!graph::add_node_without_selecting(project->graph, node)) return false;
  }
  std::string reason;
  const bool ok = flamelux2::dump_project(project, file.string(), &reason);
  if (!ok) std::fprintf(stderr, "%s: not written %s\n", file.c_str(), reason.c_str());
  flamelux2::delete_project(project);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [triangles]\n", argv[0]);
    return 2;
  }
  if (!qio::init(&qio::g_ctx, &qts::g_ctx)) return 1;
  const fs::path dir = fs::absolute(argv[1]);
  const long triangles = argc > 2 ? std::stol(argv[2]) : 1'000'000;
  fs::create_directories(dir / "a");
  const fs::path big = dir / "big.obj";
  if (!write_grid_obj(big, triangles)) return 1;
  fs::remove(dir / "link.obj");
  fs::create_symlink(big, dir / "link.obj");
  flamelux2::install_default_project_file(flamelux2::builtin_default_project_file());
  bool ok = true;
  for (int n = 0; n <= 5; ++n)
    ok = write_project(dir / ("imports_" + std::to_string(n) + ".flare"), std::vector(size_t(n), big.string())) && ok;
  ok = write_project(dir / "spellings_3.flare",
                     {big.string(), (dir / "a" / ".." / "big.obj").string(), (dir / "link.obj").string()}) &&
       ok;
  return ok ? 0 : 1;
}
