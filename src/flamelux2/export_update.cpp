// The export's work in each simulated frame: collecting finished writes,
// consuming the read-back ring, retiring finished nodes, and either the
// frame's image captures, volumes and particle caches or the finish (project
// thumbnail, timing log, post-export command). Main thread only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include <Imath/half.h>
#include <fmt/format.h>

#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/export_vdb.h"
#include "flamelux2/nodes/node_export_particles.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/program_hooks.h"
#include "flamelux2/project.h"
#include "flamelux2/recent.h"
#include "flamelux2/simulate_and_render.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/startup.h"
#include "gl/gl.h"
#include "graph/node.h"
#include "qam/abc/particles.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/filesystem.h"
#include "qio/process.h"
#include "qlf/context.h"
#include "qts/runtime.h"
#include "qts/thread.h"
#include "qui/context.h"
#include "qui/qprofiler/profiler.h"
#include "qui/shortcuts.h"
#include "qui/thumbnail/thumbnail.h"

namespace flamelux2 {

namespace {

namespace sim_ns = flamelux_simulator;
namespace qp = quorvane_profiler;
using sim_ns::Simulation_Looping_Mode;

float half_to_float(uint32_t bits) {
  Imath::half h;
  h.setBits(uint16_t(bits));
  return float(h);
}
float low_half(uint32_t word) { return half_to_float(word & 0xFFFFu); }
float high_half(uint32_t word) { return half_to_float(word >> 16); }

using Matrix3 = std::array<std::array<float, 3>, 3>;

// The particles move in the grid's own frame (Z up, right-handed, metres;
// gravity pulls along -z), so each system turns their axes with the VDB
// export's own table: the volume and the particles of one simulation then
// land in the same place whichever system both caches are set to.
Matrix3 coordinate_matrix(sim_ns::CoordinateSystem system) {
  const Vdb_Axes axes = vdb_coordinate_axes(system);
  Matrix3 m{};
  for (size_t i = 0; i < 3; ++i) m[i][axes.axes[i]] = axes.mirror && axes.axes[i] == 1 ? -1.0f : 1.0f;
  return m;
}

std::array<float, 3> apply(const Matrix3& m, const std::array<float, 3>& v) {
  std::array<float, 3> out{};
  for (size_t r = 0; r < 3; ++r) {
    float acc = 0;
    for (size_t c = 0; c < 3; ++c) acc = std::fma(m[r][c], v[c], acc);
    out[r] = acc;
  }
  return out;
}

std::string_view directory_of_path(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// The start step and stride of an export node, the rule every kind shares.
struct Node_Schedule {
  int64_t count = 0;
  int64_t start = 0;
  int64_t stride = 1;
  int64_t* exported = nullptr;
  bool* ready = nullptr;
};

Node_Schedule schedule_of(graph::Node* node, Simulation_Looping_Mode looping) {
  const Export_Frame_Range range = export_frame_range(node, looping);
  Node_Schedule s{range.count, range.start, range.stride, nullptr, nullptr};
  if (auto* v = graph::node_if<nodes::Node_Export_VDB>(node)) {
    s.exported = &v->num_exported_frames;
    s.ready = &v->ready_for_export;
  } else if (auto* p = graph::node_if<nodes::Node_Export_Particles>(node)) {
    s.exported = &p->num_exported_frames;
    s.ready = &p->ready_for_export;
  }
  return s;
}

void retire_finished(std::vector<graph::Node*>& list, const sim_ns::Simulation_Context& sim) {
  for (size_t i = 0; i < list.size();) {
    graph::Node* node = list[i];
    const Node_Schedule s = schedule_of(node, sim.looping_mode);
    if (s.exported == nullptr) {
      i++;
      continue;
    }
    if (sim.steps >= s.start) *s.ready = true;
    node->export_progress = std::min(1.0, double(*s.exported) / double(std::max<int64_t>(1, s.count)));
    if (*s.exported >= s.count)
      list.erase(list.begin() + ptrdiff_t(i));
    else
      i++;
  }
}

bool due_this_step(graph::Node* node, const sim_ns::Simulation_Context& sim) {
  const Node_Schedule s = schedule_of(node, sim.looping_mode);
  return s.ready != nullptr && *s.ready && (sim.steps - s.start) % s.stride == 0;
}

constexpr std::string_view DISK_FULL = "The disk is full: make room on it, then export again.";

// Ends the export, then says why: when a write failed, the file that could
// not be written and the system's reason first, then the text of the failure.
// A full disk is said as such: the general advice after it (a path that is
// valid, a file open elsewhere) would send the user the wrong way.
void fail(Export_State* state, std::string_view message, std::string_view detail) {
  const bool disk_full = state->write_error == ENOSPC || state->write_error == EDQUOT;
  std::string full(disk_full ? DISK_FULL : detail);
  if (!state->write_failure.empty()) full = state->write_failure + " " + full;
  state->last_outcome = Export_Outcome::Failed;
  export_cancel(state);
  export_error_dialog(state, message, full);
}

constexpr std::string_view FAILED_EXPORT = "A fatal error occurred during the export.";
constexpr std::string_view FAILED_IMAGE = "A fatal error occurred when trying to export images.";
constexpr std::string_view FAILED_VDB =
    "An error occurred when trying to export the VDB; make sure the export filepath is valid and that the file is not "
    "open in another application.";
constexpr std::string_view FAILED_PARTICLES_MEMORY =
    "An error occurred when trying to export the particles ABC; Out of CPU Memory.";
constexpr std::string_view FAILED_PARTICLES_PATH =
    "An error occurred when trying to export the particles ABC; make sure the export filepath is valid.";

// The first memory file of a thumbnail export becomes the project's
// thumbnail. Its bytes are copied before the export's cancel removes the
// file.
void install_thumbnail(Export_State* state) {
  const std::vector<std::string>& paths = state->async_queue.written_paths;
  std::optional<std::vector<uint8_t>> bytes;
  if (!paths.empty()) bytes = qio::read_entire_file(&qio::g_ctx, paths.front());
  if (!bytes || current_project == nullptr) {
    // Shown without ending the export: it still finishes.
    export_error_dialog(nullptr, "Failed to update thumbnail", "A fatal error occurred when trying to update the thumbnail.");
    return;
  }
  qui_thumbnail::Thumbnail* thumbnail = qui_thumbnail::load_thumbnail_custom(*bytes);
  qui_thumbnail::dispose(current_project->thumbnail);
  current_project->thumbnail = thumbnail;
  current_project->thumbnail_committed = false;
  thumbnail->columns = state->thumbnail_grid[0];
  thumbnail->rows = state->thumbnail_grid[1];
  thumbnail->frame_count = int(state->thumbnail_frames);
  thumbnail->flags.add(qui_thumbnail::Thumbnail_Flag::Manual);
}

void finish(Export_State* state, qui::Context* ui) {
  const Export_Frame_Procedures& procs = export_frame_procedures;
  // The last volume may still be on its way to disk: the export has not
  // completed until it is there.
  if (!procs.vdb_wait_pending_write(state)) return fail(state, "Failed to export VDB", FAILED_VDB);
  // Every file is on the disk now: the last frames are said before anything
  // that follows the export.
  report_commandline_export_progress(*state);
  if (state->thumbnail) install_thumbnail(state);
  if (ui != nullptr) {
    // Now, not the frame's start: the frame that captured the last frame
    // may be the one that finishes the export, and its work counts.
    state->end_time = std::max(ui->current_time, frame_procedures.wall_clock());
    qlog::info("Export took {} seconds", state->end_time - state->start_time);
    export_finished_time = ui->current_time;
    if (state->image_node_count > 0) qui::perform_shortcut(ui, "switch-tab-to-export");
    const std::string& command = config::preferences.post_export_command;
    if (begin_post_export_command(command)) {
      run_post_export_command(ui, command);
      if (!command.empty()) program_hooks.post_export_command_started(command);
    }
  }
  state->last_outcome = Export_Outcome::Completed;
  export_cancel(state);
}

}  // namespace

// ---------------------------------------------------------------- particles

qam::Abc_Particles* particle_frame_from_pool(std::span<const sim_ns::GPU_particle> pool,
                                             const Particle_Frame_Options& options, bool* allocation_failed) {
  *allocation_failed = false;
  const std::string_view name = options.name.empty() ? std::string_view("particles") : options.name;
  const double fps = options.frames_per_second > 0 ? options.frames_per_second : 60.0;
  qam::Abc_Particles* record = qam::abc_new_particles(name, fps, double(options.frame) * (1.0 / fps));
  if (record == nullptr) {
    *allocation_failed = true;
    return nullptr;
  }
  size_t n = 0;
  for (const sim_ns::GPU_particle& p : pool) n += p.lifetime > 0.0f;
  qlog::info("particle_count {}", n);

  bool ok = true;
  record->ids = qam::abc_particles_array<uint64_t>(record, n, &ok);
  record->positions = qam::abc_particles_array<std::array<float, 3>>(record, n, &ok);
  record->velocities = qam::abc_particles_array<std::array<float, 3>>(record, n, &ok);
  if (options.colors) record->colors = qam::abc_particles_array<std::array<float, 3>>(record, n, &ok);
  if (options.densities) record->densities = qam::abc_particles_array<float>(record, n, &ok);
  if (options.ages) record->ages = qam::abc_particles_array<float>(record, n, &ok);
  if (options.sizes) record->sizes = qam::abc_particles_array<float>(record, n, &ok);
  if (!ok) {
    qam::abc_particles_release(record);
    *allocation_failed = true;
    return nullptr;
  }

  const Matrix3 m = coordinate_matrix(options.coordinate_system);
  std::array<float, 3> lo{0, 0, 0}, hi{0, 0, 0};
  size_t k = 0;
  for (size_t i = 0; i < pool.size(); ++i) {
    const sim_ns::GPU_particle& p = pool[i];
    if (!(p.lifetime > 0.0f)) continue;
    const std::array<float, 3> position = apply(m, p.position);
    const std::array<float, 3> velocity =
        apply(m, {low_half(p.velocity_xy), high_half(p.velocity_xy), low_half(p.velocityz_fuel)});
    for (size_t c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], position[c]);
      hi[c] = std::max(hi[c], position[c]);
    }
    record->ids[k] = sim_ns::gpu_particle_id(p);
    record->positions[k] = position;
    record->velocities[k] = velocity;
    if (options.colors) record->colors[k] = {low_half(p.color_xy), high_half(p.color_xy), low_half(p.color_zw)};
    if (options.densities) record->densities[k] = high_half(p.color_zw);
    if (options.ages) record->ages[k] = p.lifetime;
    if (options.sizes) record->sizes[k] = low_half(p.size_timeoffset);
    k++;
  }
  record->bounds = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
  return record;
}

Particle_Dump_Result dump_particles(sim_ns::Context& ctx, sim_ns::Simulation_Context& sim,
                                    nodes::Node_Export_Particles* node) {
  qp::Scoped_OpenGL_Block zone("Export: Dump Particles");
  qlog::info("dump particles");
  const int64_t frame = node->absolute_frames ? sim.steps : node->num_exported_frames;
  const nodes::Filename_Variables variables = get_global_and_user_variables(current_project);
  const std::string path(nodes::node_export_particles_get_filename(node, frame, context().allocator, variables));
  qio::make_directories(&qio::g_ctx, directory_of_path(path));
  qlog::info("DUMP PARTICLES: {}", path);
  qlog::info("get ssbo data");

  const int64_t pool_size = std::max<int64_t>(ctx.gpu_particles_ctx.pool_size, 0);
  std::vector<sim_ns::GPU_particle> pool;
  try {
    pool.resize(size_t(pool_size));
  } catch (const std::bad_alloc&) {
    return {false, true};
  }
  constexpr GLbitfield barriers = GL_TEXTURE_FETCH_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT |
                                  GL_SHADER_STORAGE_BARRIER_BIT | GL_QUERY_BUFFER_BARRIER_BIT;
  if (pool_size > 0 && ctx.gpu_particles_ctx.ssbo != 0) {
    gl::api.MemoryBarrier(barriers);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, ctx.gpu_particles_ctx.ssbo);
    gl::api.GetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(pool_size * int64_t(sizeof(sim_ns::GPU_particle))),
                             pool.data());
    gl::api.MemoryBarrier(barriers);
  }

  Particle_Frame_Options options;
  options.name = node->label;
  options.frames_per_second = sim.timestep;
  options.frame = sim.steps;
  options.coordinate_system = node->coordinate_system;
  options.colors = node->export_colors;
  options.densities = node->export_densities;
  options.ages = node->export_ages;
  options.sizes = node->export_sizes;
  bool allocation_failed = false;
  qam::Abc_Particles* record = particle_frame_from_pool(pool, options, &allocation_failed);
  if (record == nullptr) return {false, allocation_failed};

  Particle_Dump_Result result{false, false};
  if (qam::Resource* request = qam::write_file(export_assets, path, "ABC", record, 0)) {
    result.ok = qam::resource_wait(request) == qam::Status::COMPLETED;
    if (result.ok)
      node->num_exported_frames++;
    else
      note_failed_write(&export_state, request);
    qam::dispose(export_assets, request);
  }
  qam::abc_particles_release(record);
  return result;
}

// ---------------------------------------------------------------- post-export command

namespace {

// The post-export commands still running, each followed by a thread of its
// own so that the window goes on while they run.
struct Post_Export_Commands {
  qts::Mutex lock;
  std::vector<std::thread> waiters;
  std::atomic<int> running{0};
  std::atomic<int> failed{0};
  std::atomic<bool> stop{false};  // the followers stop their commands
  std::atomic<uint64_t> stop_through{0};  // and those of the commands up to this number
  // What the window shows of the latest command (under `lock`): from its
  // start until it ends well, or, after it failed, until dismissed.
  std::optional<Post_Export_Report> report;
  uint64_t latest = 0;  // the number of the latest command started
};

// How many of a command's last lines the window shows.
constexpr size_t REPORTED_LINES = 6;

Post_Export_Commands& post_export_commands() {
  static Post_Export_Commands commands;
  return commands;
}

// How the command ended, in words.
std::string end_in_words(const qio::Process_End& end) {
  switch (end.kind) {
    case qio::Process_End::Kind::EXITED: return fmt::format("ended with status {}", end.code);
    case qio::Process_End::Kind::SIGNALLED: {
      const char* name = ::sigabbrev_np(end.code);
      return name != nullptr ? fmt::format("was killed by signal {} (SIG{})", end.code, name)
                             : fmt::format("was killed by signal {}", end.code);
    }
    case qio::Process_End::Kind::UNKNOWN: break;
  }
  return "ended; its status is unknown";
}

// Follows one command to its end on its own thread: each line it prints
// goes to the same stream of this program as it comes, and once into the
// log file; then how it ended.
void follow_post_export_command(qio::Process* process, const std::string& command, uint64_t number) {
  const qio::Process_Provider* provider = qio::process_provider_of(&qio::g_ctx);
  Post_Export_Commands& commands = post_export_commands();
  bool stopping = false;
  qio::Process_Follow follow;
  follow.line = [&commands, number](int stream, std::string_view line) {
    print_console_line(stream == 2 ? STDERR_FILENO : STDOUT_FILENO, line);
    qlf::write_printed(Log_Level::INFO, fmt::format("Post-export command {}: {}",
                                                    stream == 2 ? "error output" : "output", line));
    const std::lock_guard<qts::Mutex> hold(commands.lock);
    if (!commands.report || commands.latest != number) return;
    std::vector<std::string>& lines = commands.report->last_lines;
    if (lines.size() == REPORTED_LINES) lines.erase(lines.begin());
    lines.emplace_back(line);
  };
  follow.stop = [&] {
    if (!stopping && (commands.stop.load() || number <= commands.stop_through.load())) {
      stopping = true;
      qlog::warn("Stopping the post-export command (SIGTERM, then SIGKILL after {} seconds): {}",
                 POST_EXPORT_STOP_GRACE_SECONDS, qio::command_in_log(command));
    }
    return stopping;
  };
  follow.grace_ns = int64_t(POST_EXPORT_STOP_GRACE_SECONDS) * 1'000'000'000;
  const qio::Process_End end = qio::process_follow(provider, process, follow);
  const bool ok = end.kind == qio::Process_End::Kind::EXITED && end.code == 0;
  if (!ok) commands.failed.fetch_add(1);
  const std::string line = fmt::format("Post-export command {}: {}", end_in_words(end), qio::command_in_log(command));
  {
    const std::lock_guard<qts::Mutex> hold(commands.lock);
    if (commands.report && commands.latest == number) {
      if (ok) {
        commands.report.reset();
      } else {
        commands.report->running = false;
        commands.report->failure = fmt::format("Post-export command {}", end_in_words(end));
      }
    }
  }
  if (ok)
    qlog::info("{}", line);
  else
    qlog::error("{}", line);
  // A farm's job leaves nothing running: what the command left behind in
  // its process group was ended with it.
  if (end.rest_of_group_ended)
    qlog::warn("Post-export command ended, and what it left running was stopped: {}; the command: {}",
               qio::process_members_in_words(end.rest_of_group), qio::command_in_log(command));
}

// A command refused before it ran: counted as failed, logged with the
// reason (when one is known), and shown in the window.
int refuse_post_export_command(const char* command, const std::string& reason) {
  Post_Export_Commands& commands = post_export_commands();
  commands.failed.fetch_add(1);
  const std::string failure = reason.empty() ? "Post-export command could not be started"
                                             : "Post-export command could not be started: " + reason;
  qlog::error("{}; the command: {}", failure, qio::command_in_log(command));
  const std::lock_guard<qts::Mutex> hold(commands.lock);
  ++commands.latest;
  commands.report = Post_Export_Report{command, {}, false, failure};
  return -1;
}

int start_post_export_command(const char* command) {
  qio::Context* ctx = &qio::g_ctx;
  Post_Export_Commands& commands = post_export_commands();
  // The thread that follows the command starts first, so that a command
  // whose follower the system refuses (a process limit) never runs: it
  // would run unseen and unstopped.
  std::promise<std::pair<qio::Process*, uint64_t>> handed;
  std::future<std::pair<qio::Process*, uint64_t>> taken = handed.get_future();
  std::thread waiter;
  // The follower logs through this thread's logger: a thread of its own has
  // none, and its lines would be lost.
  const int refused =
      qts::start_thread(&waiter, [logger = context().logger, taken = taken.share(), text = std::string(command)] {
        context().logger = logger;
        const auto [process, number] = taken.get();
        if (process == nullptr) return;
        follow_post_export_command(process, text, number);
        post_export_commands().running.fetch_sub(1);
      });
  if (refused != 0) return refuse_post_export_command(command, qts::thread_start_error_text(refused));
  // The child starts with the default signal dispositions and an empty
  // mask, whatever this program ignores (SIGPIPE): a pipeline such as
  // `producer | head -1` ends as it would from a terminal. It leads a
  // process group of its own, so that a stop ends what it started too.
  const qio::Process_Result started = qio::process_spawn(
      ctx, {"/bin/sh", "-c", command}, {},
      {qio::Process_Flag::INHERIT_ENVIRONMENT, qio::Process_Flag::OWN_PROCESS_GROUP});
  if (!started.ok || started.process == nullptr) {
    handed.set_value({nullptr, 0});
    waiter.join();
    return refuse_post_export_command(command, started.error != 0 ? qts::start_refusal_reason(started.error) : "");
  }
  commands.running.fetch_add(1);
  const std::lock_guard<qts::Mutex> hold(commands.lock);
  const uint64_t number = ++commands.latest;
  commands.report = Post_Export_Report{command, {}, true, {}};
  handed.set_value({started.process, number});
  commands.waiters.push_back(std::move(waiter));
  return 0;
}

void join_post_export_waiters() {
  Post_Export_Commands& commands = post_export_commands();
  std::vector<std::thread> waiters;
  {
    const std::lock_guard<qts::Mutex> hold(commands.lock);
    waiters.swap(commands.waiters);
  }
  for (std::thread& waiter : waiters) waiter.join();
}

}  // namespace

namespace {

// The command a "$name" post-export command performed, until something
// carried it out or it expired unconsumed; main thread only.
std::optional<std::string> watched_shortcut;

void refuse_post_export_shortcut(std::string_view name, std::string_view why) {
  Post_Export_Commands& commands = post_export_commands();
  commands.failed.fetch_add(1);
  const std::string command = fmt::format("${}", name);
  const std::string failure = fmt::format("Post-export command {} was not performed: {}", command, why);
  qlog::error("{}", failure);
  const std::lock_guard<qts::Mutex> hold(commands.lock);
  ++commands.latest;
  commands.report = Post_Export_Report{command, {}, false, failure};
}

}  // namespace

bool post_export_shortcut_pending(qui::Context* ui) {
  if (!watched_shortcut || ui == nullptr) return false;
  const qui::Command_Fate fate = qui::watched_command_fate(ui, *watched_shortcut);
  if (fate == qui::Command_Fate::Pending) return true;
  const std::string name = std::move(*watched_shortcut);
  watched_shortcut.reset();
  if (fate == qui::Command_Fate::Expired) refuse_post_export_shortcut(name, "there is no command of that name");
  return false;
}

void abandon_post_export_shortcut(std::string_view why) {
  if (!watched_shortcut) return;
  refuse_post_export_shortcut(*watched_shortcut, why);
  watched_shortcut.reset();
}

bool post_export_commands_running() { return post_export_commands().running.load() > 0; }

int post_export_commands_failed() { return post_export_commands().failed.load(); }

std::optional<Post_Export_Report> post_export_report() {
  Post_Export_Commands& commands = post_export_commands();
  const std::lock_guard<qts::Mutex> hold(commands.lock);
  return commands.report;
}

void dismiss_post_export_report() {
  Post_Export_Commands& commands = post_export_commands();
  const std::lock_guard<qts::Mutex> hold(commands.lock);
  if (commands.report && !commands.report->running) commands.report.reset();
}

void ask_post_export_commands_to_stop() {
  Post_Export_Commands& commands = post_export_commands();
  const std::lock_guard<qts::Mutex> hold(commands.lock);
  commands.stop_through.store(commands.latest);
}

void stop_post_export_commands() {
  Post_Export_Commands& commands = post_export_commands();
  commands.stop.store(true);
  join_post_export_waiters();
  commands.stop.store(false);
}

void wait_for_post_export_commands() {
  Post_Export_Commands& commands = post_export_commands();
  if (commands.running.load() > 0 && !termination_requested()) {
    qlog::info("Waiting for the post-export command to end");
    while (commands.running.load() > 0 && !termination_requested()) pause_for(LONGEST_SLEEP_SECONDS);
  }
  if (commands.running.load() > 0) return stop_post_export_commands();
  join_post_export_waiters();
}

// ---------------------------------------------------------------- per frame

const Export_Frame_Procedures& default_export_frame_procedures() {
  static const Export_Frame_Procedures procs{
      .dump_vdb = dump_vdb,
      .dump_particles = dump_particles,
      .dump_images = dump_images,
      .async_buffer_read = async_buffer_read,
      .vdb_wait_pending_write = vdb_wait_pending_write,
      .run_shell = start_post_export_command,
  };
  return procs;
}

Export_Frame_Procedures export_frame_procedures = default_export_frame_procedures();

void run_post_export_command(qui::Context* ui, std::string_view command) {
  if (command.empty()) return;
  if (command[0] == '$') {
    qlog::info("Post-export command: performing \"{}\"", command.substr(1));
    if (ui != nullptr) {
      qui::perform_watched_shortcut(ui, command.substr(1));
      watched_shortcut = std::string(command.substr(1));
    }
    return;
  }
  // The preference is the user's own command line, run as written; nothing
  // of the project is put into it.
  const std::string copy(command);
  qlog::info("Post-export command: {}", qio::command_in_log(copy));
  export_frame_procedures.run_shell(copy.c_str());
}

namespace {

// After a failed read-back of `slot`: each of its nodes whose frame did not
// get all its files queued (those from index `queued_before` of the pending
// writes on) has lost that frame, and so has the export in its order of
// frames. A flipbook's cell is lost with its slot: the sheet can no longer
// be whole.
void note_lost_frames(Export_State* state, const Async_Read& slot, size_t queued_before) {
  Async_Queue& queue = state->async_queue;
  if (queue.first_lost_frame == 0 || slot.export_frame < queue.first_lost_frame)
    queue.first_lost_frame = std::max<int64_t>(slot.export_frame, 1);
  for (graph::Node* node : slot.nodes) {
    const auto* render = graph::node_if<nodes::Node_Render>(node);
    if (render == nullptr) continue;
    const std::string prefix = render->directory + "/";
    int64_t queued = 0;
    for (size_t i = queued_before; i < queue.pending_writes.size(); ++i)
      if (queue.pending_writes[i] != nullptr && qam::resource_path(queue.pending_writes[i]).starts_with(prefix))
        ++queued;
    const bool whole = render->export_mode == nodes::Export_Image_Mode::Sequence &&
                       queued >= image_files_per_frame(node, *state);
    if (!whole) queue.lost.push_back(node);
  }
}

// Consumes the slot at the ring's read position: the writes it queues
// belong to its frame. False when its read-back failed.
bool consume_slot(Export_State* state) {
  Async_Queue& queue = state->async_queue;
  Async_Read* slot = &queue.reads[size_t(queue.read_index % 3)];
  queue.read_index++;
  const size_t queued_before = queue.pending_writes.size();
  const bool ok = export_frame_procedures.async_buffer_read(slot);
  // A flipbook's sheet, queued with its last cell, holds the frames from its
  // first cell on.
  int64_t frame = slot->export_frame;
  if (ok)
    for (size_t i = 0; i < slot->nodes.size() && i < slot->cells.size(); ++i) {
      graph::Node* node = slot->nodes[i];
      const int64_t last = export_frame_range(node, Simulation_Looping_Mode::No_Looping).count - 1;
      const auto open = std::ranges::find(queue.open_sheets, node, &std::pair<graph::Node*, int64_t>::first);
      if (open == queue.open_sheets.end() || slot->cells[i] != last) continue;
      frame = std::min(frame, open->second);
      queue.open_sheets.erase(open);
    }
  queue.pending_frames.resize(queue.pending_writes.size(), frame);
  if (!ok) note_lost_frames(state, *slot, queued_before);
  return ok;
}

bool lost_flipbook(const Async_Queue& queue, graph::Node* node) {
  const auto* render = graph::node_if<nodes::Node_Render>(node);
  return render != nullptr && render->export_mode == nodes::Export_Image_Mode::Flipbook &&
         std::ranges::find(queue.lost, node) != queue.lost.end();
}

bool unwritten(const qam::Resource* request) {
  return request == nullptr || qam::resource_status(request) != qam::Status::COMPLETED;
}

}  // namespace

int64_t export_frames_on_disk(const Export_State& state) {
  int64_t whole = state.frames_written;
  const auto not_before = [&whole](int64_t frame) { whole = std::min(whole, frame - 1); };
  const Async_Queue& queue = state.async_queue;
  for (int64_t i = queue.read_index; i < queue.write_index; ++i) not_before(queue.reads[size_t(i % 3)].export_frame);
  if (queue.first_lost_frame > 0) not_before(queue.first_lost_frame);
  for (const auto& [node, first] : queue.open_sheets) not_before(first);
  for (size_t i = 0; i < queue.pending_writes.size(); ++i)
    if (unwritten(queue.pending_writes[i])) not_before(i < queue.pending_frames.size() ? queue.pending_frames[i] : 0);
  if (state.vdb.pending_write != nullptr && unwritten(state.vdb.pending_write)) not_before(state.vdb.pending_frame);
  return std::max<int64_t>(whole, 0);
}

int64_t image_files_per_frame(const graph::Node* node, const Export_State& state) {
  const auto* render = graph::node_if<nodes::Node_Render>(const_cast<graph::Node*>(node));
  if (render == nullptr) return 0;
  const bool one_file =
      render->file_type == nodes::Exported_Image_File_Type::Exr && render->exr_type != nodes::EXR_Type::Single_Layer;
  const auto group = state.groups.find(node->id);
  if (one_file || group == state.groups.end()) return 1;
  return std::max<int64_t>(int64_t(group->second->images.size()), 1);
}

namespace {

// Reads back and queues the captures in the ring of the frames before
// `before`, those taken before the ring's `end` index; false when a
// read-back failed.
bool write_captured_frames_before(Export_State* state, int64_t before, int64_t end) {
  if (!state->running) return true;
  Async_Queue& queue = state->async_queue;
  bool all = true;
  while (queue.read_index < std::min(queue.write_index, end)) {
    // A flipbook that lost a cell can no longer be whole: its later cells
    // are still read back, but no sheet of it is written.
    Async_Read& slot = queue.reads[size_t(queue.read_index % 3)];
    if (slot.export_frame >= before) break;
    for (size_t i = slot.nodes.size(); i-- > 0;)
      if (lost_flipbook(queue, slot.nodes[i])) {
        slot.nodes.erase(slot.nodes.begin() + ptrdiff_t(i));
        if (i < slot.cells.size()) slot.cells.erase(slot.cells.begin() + ptrdiff_t(i));
      }
    all = consume_slot(state) && all;
  }
  return all;
}

}  // namespace

bool export_write_captured_frames(Export_State* state) {
  constexpr int64_t ALL = std::numeric_limits<int64_t>::max();
  return write_captured_frames_before(state, ALL, ALL);
}

void export_wait_pending_writes(Export_State* state) {
  for (qam::Resource* r : state->async_queue.pending_writes)
    if (r != nullptr) qam::resource_wait(r);
  if (state->vdb.pending_write != nullptr) qam::resource_wait(state->vdb.pending_write);
}

namespace {

// Collects the writes that have finished; false when one of them failed.
bool collect_finished_writes(Export_State* state) {
  Async_Queue& queue = state->async_queue;
  for (size_t i = 0; i < queue.pending_writes.size();) {
    qam::Resource* request = queue.pending_writes[i];
    if (request == nullptr) return false;
    if (qam::resource_status(request) == qam::Status::PENDING) {
      i++;
      continue;
    }
    if (qam::resource_wait(request) != qam::Status::COMPLETED) {
      note_failed_write(state, request);
      return false;
    }
    if (state->thumbnail)
      queue.written_paths.push_back(static_cast<qam::Resource_Private*>(request)->request.path);
    queue.pending_writes.erase(queue.pending_writes.begin() + ptrdiff_t(i));
    if (i < queue.pending_frames.size()) queue.pending_frames.erase(queue.pending_frames.begin() + ptrdiff_t(i));
    qam::dispose(export_assets, request);
  }
  return true;
}

void retire_finished_nodes(Export_State* state, const sim_ns::Simulation_Context& sim) {
  update_and_remove_finished(state, sim);
  retire_finished(state->vdb_nodes, sim);
  retire_finished(state->particle_nodes, sim);
}

// This step's volumes, particle files and image captures, when the
// simulation moved (or was reset) in this frame.
void export_this_step(sim_ns::Context& ctx, qui::Context* ui) {
  Export_State* state = &export_state;
  const Export_Frame_Procedures& procs = export_frame_procedures;
  sim_ns::Simulation_Context& sim = ctx.sim_ctx;
  Async_Queue& queue = state->async_queue;
  if (!(sim.should_step || sim.is_frozen || sim.should_soft_reset || sim.should_hard_reset)) return;
  // A texture the driver refused keeps its old size, so this frame would be
  // simulated and drawn at a size the project does not ask for: written, it
  // would pass for the project's frame.
  if (!ctx.resize_failures.empty()) return fail(state, "Failed to export", ctx.resize_failures.front().text);
  // The counter counts exported frames: a step between two of a stride's
  // frames, or before the first, exports none.
  bool due = std::ranges::any_of(state->image_nodes, [&](graph::Node* n) { return should_export_frame(sim, n); });
  for (const std::vector<graph::Node*>* list : {&state->vdb_nodes, &state->particle_nodes})
    due = due || std::ranges::any_of(*list, [&](graph::Node* n) { return due_this_step(n, sim); });

  // This frame's number in the export: its files are told apart by it.
  const int64_t frame = state->frames_written + 1;
  // A failure stops this frame and those after it, never the frames
  // rendered before it: their captures, still in the ring, are written
  // first (up to a frame already lost, whose volume failed; never this
  // frame's own).
  const int64_t captured_before = queue.write_index;
  const auto fail_here = [&](std::string_view message, std::string_view detail) {
    const int64_t lost = queue.first_lost_frame;
    write_captured_frames_before(state, lost > 0 ? std::min(lost, frame) : frame, captured_before);
    fail(state, message, detail);
  };
  // The images first: a command-line export's captures yield, and a stop
  // there ends the export before any of this frame's files is handed to a
  // writer, so every node keeps the same frames. The volumes and particles
  // below are still those the frame simulated: a directional capture, which
  // masks the smoke again with its density boost, puts the frame's own mask
  // back once it is lit (`render_six_point_lighting`), and the particles'
  // lighting writes only their display colours and sizes, which no cache
  // holds.
  procs.dump_images(sim, ctx);
  // The captures resize the picture chains to the node's size: one the
  // driver refused stops the export before the frame is counted.
  if (!ctx.resize_failures.empty()) return fail_here("Failed to export", ctx.resize_failures.front().text);
  if (queue.write_index > captured_before) {
    Async_Read& slot = queue.reads[size_t((queue.write_index - 1) % 3)];
    slot.export_frame = frame;
    for (size_t i = 0; i < slot.nodes.size() && i < slot.cells.size(); ++i) {
      const auto* render = graph::node_if<nodes::Node_Render>(slot.nodes[i]);
      if (render != nullptr && render->export_mode == nodes::Export_Image_Mode::Flipbook && slot.cells[i] == 0)
        queue.open_sheets.emplace_back(slot.nodes[i], frame);
    }
  }
  for (graph::Node* node : state->vdb_nodes) {
    if (!due_this_step(node, sim)) continue;
    if (!procs.dump_vdb(ctx, sim, static_cast<nodes::Node_Export_VDB*>(node)))
      return fail_here("Failed to export VDB", FAILED_VDB);
    // Each volume waits for the one before: the one in flight is this frame's.
    state->vdb.pending_frame = frame;
    state->vdb.pending_node_id = node->id;
  }
  for (graph::Node* node : state->particle_nodes) {
    if (!due_this_step(node, sim)) continue;
    const Particle_Dump_Result r = procs.dump_particles(ctx, sim, static_cast<nodes::Node_Export_Particles*>(node));
    if (r.allocation_failed) return fail_here("Failed to export Particles ABC", FAILED_PARTICLES_MEMORY);
    if (!r.ok) return fail_here("Failed to export Particles ABC", FAILED_PARTICLES_PATH);
  }
  if (due) state->frames_written = frame;
  // The frame is done now, not at the frame's start: its own work counts.
  const double ran = std::max(
      state->elapsed + std::max(frame_procedures.wall_clock() - state->elapsed_at, 0.0) - state->paused, 0.0);
  if (state->first_frame_ran < 0) state->first_frame_ran = ran;
  state->last_frame_ran = ran;
  state->last_capture_time = ui != nullptr ? ui->current_time : state->last_capture_time;
}

// Every frame is captured: the project stays paused and the export finishes
// once every file is written. An export nobody watches (a command-line job)
// reads the captures still in the ring back and waits for the writes at
// once, so that it ends in the frame of its last capture; the window's
// export goes on drawing meanwhile, a read-back slot a frame, and ends in the
// first frame that finds everything written. Neither simulates again.
void finish_once_written(Export_State* state, qui::Context* ui) {
  if (current_project != nullptr) current_project->playing = false;
  Async_Queue& queue = state->async_queue;
  if (state->unattended) {
    while (queue.read_index < queue.write_index)
      if (!consume_slot(state)) return fail(state, "Failed to export image", FAILED_IMAGE);
    export_wait_pending_writes(state);
    if (!collect_finished_writes(state)) return fail(state, "Failed to export", FAILED_EXPORT);
  }
  if (queue.read_index >= queue.write_index && queue.pending_writes.empty()) finish(state, ui);
}

}  // namespace

bool export_captures_done(const Export_State& state) {
  return state.image_nodes.empty() && state.vdb_nodes.empty() && state.particle_nodes.empty();
}

void export_update(sim_ns::Context& ctx, qui::Context* ui) {
  qp::Scoped_OpenGL_Block zone("Export: Do Simulation Exports");
  Export_State* state = &export_state;
  if (!state->running || !state->stepped) return;
  sim_ns::Simulation_Context& sim = ctx.sim_ctx;
  Async_Queue& queue = state->async_queue;
  const size_t remaining = state->image_nodes.size() + state->vdb_nodes.size() + state->particle_nodes.size();

  // 1. Writes that have finished.
  if (!collect_finished_writes(state)) return fail(state, "Failed to export", FAILED_EXPORT);

  // 2. One read-back slot, once three captures are in flight or nothing
  // remains to capture.
  if (queue.read_index < queue.write_index && (remaining == 0 || queue.write_index > 2) && !consume_slot(state))
    return fail(state, "Failed to export image", FAILED_IMAGE);

  // 3. Nodes whose frames are all written leave their lists.
  retire_finished_nodes(state, sim);

  // 4. This frame's exports, then the finish once nothing is left to capture.
  if (!export_captures_done(*state)) {
    export_this_step(ctx, ui);
    if (!state->running) return;  // it failed
    // The nodes whose last frame this step was leave now: no later step is
    // simulated for them.
    retire_finished_nodes(state, sim);
    if (!export_captures_done(*state)) return;
  }
  finish_once_written(state, ui);
}

}  // namespace flamelux2
