/*
 * Starts the task workers, then the file layer, then the asset manager, each built on the ones
 * before it, and keeps them up for the whole test program. The first Scene triggers the start and
 * later ones find it done; a gtest environment stops the three in reverse order at the end. Scene
 * builds a project whose nodes and rows the tests shape, and the free functions work on the
 * process-wide export_state, reading its pending writes without taking them off the queue.
 */
#include "export_fixture.h"

#include "flamelux2/nodes/node_render.h"
#include "flamelux2/recent.h"
#include "graph/node.h"
#include "qio/context.h"
#include "qio/init.h"
#include "qts/context.h"
#include "support/test_support.h"

namespace export_test {

namespace {
qam::Context g_assets;

// Stops the asset manager, the file layer and the workers once every test
// has run: workers left running at exit would read the task queue while the
// program's static destructors free it.
struct Services_Environment : ::testing::Environment {
  void TearDown() override {
    qam::fini(&g_assets);
    qio::fini(&qio::g_ctx);
    qts::fini();
  }
};
}  // namespace

void start_services() {
  static const bool ready = [] {
    // A pool that already has threads is kept, so workers started elsewhere in the program are not
    // started twice.
    if (qts::g_ctx.threads.empty()) qts::init();
    const bool ok = qio::init(&qio::g_ctx, &qts::g_ctx) && qam::init(&g_assets, &qts::g_ctx, &qio::g_ctx);
    // gtest takes ownership of the environment and deletes it. It is added only when both inits
    // succeeded, so TearDown stops nothing that failed to start.
    if (ok) ::testing::AddGlobalTestEnvironment(new Services_Environment);
    return ok;
  }();
  // The result is cached, so after one failed start each later call fails here too and leaves
  // export_assets unset.
  ASSERT_TRUE(ready);
  flamelux2::export_assets = &g_assets;
}

qam::Context* assets() { return &g_assets; }

Scene::Scene() {
  start_services();
  project = flamelux2::new_project_with_graph(graph::new_context(flamelux2::node_registry()));
}

Scene::~Scene() { flamelux2::delete_project(project); }

// Strips whatever rows the new node comes with, so rows[0] is the first row a test adds.
nodes::Node_Render* Scene::render() {
  graph::Node* n = graph::new_node(project->graph->registry, graph::type_of<nodes::Node_Render>());
  EXPECT_TRUE(graph::add_node_without_selecting(project->graph, n));
  auto* node = static_cast<nodes::Node_Render*>(n);
  while (!node->rows.empty()) nodes::node_render_remove_row(node, node->rows.back());
  return node;
}

bool Scene::link_new_source(graph::Node* node, graph::Type_Id source_type) {
  graph::Node* source = graph::new_node(project->graph->registry, source_type);
  if (!graph::add_node_without_selecting(project->graph, source)) return false;
  // Outputs form the outer loop: the first output is offered to every input before the second
  // output is tried.
  for (graph::Output_Pin* out : source->outputs)
    for (graph::Input_Pin* in : node->inputs)
      if (graph::can_link_pins(source->info->registry, out, in, false).ok) {
        graph::link_pin(source->info->registry, out, in);
        return true;
      }
  // The source node stays in the graph, unlinked, when no pair fits.
  return false;
}

nodes::Node_Render_Row* Scene::row(nodes::Node_Render* node, std::string name, int channels,
                                   flamelux_simulator::Capture_Type type) {
  nodes::Node_Render_Row* r = nodes::node_render_add_row(node, type, false);
  // Clears the links a new row comes with, so that the channels from `channels` on stay unfed.
  for (auto& c : r->dst.channels) nodes::node_render_unlink_channels(&c);
  r->dst.name = std::move(name);
  r->dst.channel_count = channels;
  for (int c = 0; c < channels; c++)
    nodes::node_render_link_channels(&r->src.channels[size_t(c)], &r->dst.channels[size_t(c)]);
  return r;
}

flamelux2::Export_Group* group_without_gl(nodes::Node_Render* node, std::array<int32_t, 2> size,
                                          int64_t bytes_per_channel) {
  flamelux2::Export_Group* group = flamelux2::export_group_get_by_node_id(&flamelux2::export_state, node->id);
  // A group made on demand has a null node, so it is set by hand here.
  group->node = node;
  for (nodes::Node_Render_Row* r : node->rows) {
    flamelux2::Export_Group_Image image;
    EXPECT_TRUE(flamelux2::export_image_init(&r->dst, size, bytes_per_channel, &image));
    group->images.push_back(image);
  }
  return group;
}

std::string temp_directory() { return test_support::temp_dir().string(); }

std::vector<qam::Status> wait_pending() {
  std::vector<qam::Status> out;
  // The entries stay queued, so pending_paths still works afterwards and a later export_cancel
  // still finds them.
  for (qam::Resource* r : flamelux2::export_state.async_queue.pending_writes) out.push_back(qam::resource_wait(r));
  return out;
}

std::vector<std::string> pending_paths() {
  std::vector<std::string> out;
  for (qam::Resource* r : flamelux2::export_state.async_queue.pending_writes)
    out.push_back(static_cast<qam::Resource_Private*>(r)->request.path);
  return out;
}

std::string row_path(nodes::Node_Render* node, std::string_view name, int64_t frame) {
  return std::string(nodes::node_render_get_filename(node, name, frame, heap_allocator(),
                                                     flamelux2::get_global_and_user_variables(nullptr)));
}

}  // namespace export_test
