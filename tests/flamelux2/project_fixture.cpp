/*
 * Gives each test a new project with its own graph, deletes it afterwards, and offers short ways
 * to add and link nodes in it. The file system contexts are set up once, while the "exe" mount can
 * be swapped for another folder as long as one object lives. That object changes the process-wide
 * context, so it must be gone before other code expects the usual folder.
 */
#include "project_fixture.h"

#include "qio/context.h"
#include "qio/init.h"
#include "qio/kinds.h"
#include "qts/context.h"
#include "support/test_support.h"

void Project_Test::SetUpTestSuite() {
  // A function-local static runs qio::init once per process, so further suites on this fixture
  // reuse its result.
  static const bool ready = qio::init(&qio::g_ctx, &qts::g_ctx);
  ASSERT_TRUE(ready);
}

void Project_Test::SetUp() {
  project = flamelux2::new_project_with_graph(graph::new_context(flamelux2::node_registry()));
  dir = test_support::temp_dir().string();
}

void Project_Test::TearDown() { flamelux2::delete_project(project); }

namespace {

void remount_exe(const std::string& dir) {
  qio::Context* ctx = &qio::g_ctx;
  std::lock_guard guard(ctx->mount_mutex);
  ASSERT_TRUE(qio::unmount_unlocked(ctx, ctx->exe_mount));
  const qio::Mount_Request request{{qio::File_Flag::READ, qio::File_Flag::WRITE}, dir};
  ctx->exe_mount =
      qio::mount_unlocked(ctx, "exe", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::path_kind, request);
  ASSERT_NE(ctx->exe_mount, nullptr);
}

}  // namespace

Exe_Mount_On::Exe_Mount_On(const std::string& dir) { remount_exe(dir); }
Exe_Mount_On::~Exe_Mount_On() { remount_exe(qio::g_ctx.platform_paths[size_t(qio::Platform_Path::EXE)]); }

void Project_Test::make_unedited() {
  // The commit comes first because saved_version copies the undo version it leaves behind.
  undo::commit(&project->undo, project->graph);
  project->saved_version = project->undo.version;
}

graph::Node* Project_Test::add(graph::Type_Id type) {
  graph::Node* n = graph::new_node(project->graph->registry, type);
  EXPECT_TRUE(graph::add_node_without_selecting(project->graph, n));
  return n;
}

std::string Project_Test::path(std::string_view name) const { return dir + "/" + std::string(name); }

bool Project_Test::link_any(graph::Node* from, graph::Node* to) {
  for (graph::Output_Pin* out : from->outputs)
    for (graph::Input_Pin* in : to->inputs)
      if (graph::can_link_pins(from->info->registry, out, in, false).ok) {
        graph::link_pin(from->info->registry, out, in);
        return true;
      }
  return false;
}
