// Random input over the whole main window: the program's own parts and
// per-frame update on the null back end, driven by seeded random clicks,
// drags, wheel turns, key strokes, typed text, dropped files and performed
// commands. A seed fails on any sanitizer report, assertion or crash; the
// seed and its last actions are printed so that it can be replayed alone:
//
//   FLAMELUX_UI_MONKEY_SEED=17 test_flamelux2_ui_monkey
//
// runs seed 17 only; FLAMELUX_UI_MONKEY_SEEDS=500 runs seeds 0 to 499 in one
// process (from FLAMELUX_UI_MONKEY_FIRST_SEED) and FLAMELUX_UI_MONKEY_STEPS
// the number of actions of each; a seed found in such a run is replayed
// alone, in a fresh process, to be sure it is not the state an earlier seed
// left behind. FLAMELUX_UI_MONKEY_TRAIL prints the last actions of a seed
// that passed too.
//
// Nothing leaves the test: file dialogs answer from the test's own folder,
// child processes (the desktop opener, the updater) never start, the home
// screen has no addresses to download from, "exe" and "home" are the test's
// folder, MIDI is a fake, and the window system does nothing.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "flamelux2/config.h"
#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/commandline_export.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/export_state.h"
#include "flamelux2/layouts.h"
#include "flamelux2/project.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_commands.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_menubar.h"
#include "flamelux2/ui_nodes.h"
#include "flamelux2/ui_timeline.h"
#include "flamelux2/update_frame.h"
#include "gl/gl.h"
#include "graph/midi_handler.h"
#include "main_window_state.h"
#include "project_fixture.h"
#include "qio/context.h"
#include "qio/dialog.h"
#include "qio/kinds.h"
#include "qio/mount_net.h"
#include "qio/process.h"
#include "qts/runtime.h"
#include "qui/app_hooks.h"
#include "qui/home_screen/endpoints/endpoints.h"
#include "qui/sdl/app.h"
#include "qui/shortcuts.h"
#include "qui/window.h"
#include "support/midi/fake_midi.h"
#include "support/test_support.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
using qui::Key;
using qui::Mouse_Button;
using qui::Vec2i;
namespace fs = std::filesystem;

// ------------------------------------------------------------ the run's size

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? std::atoi(v) : fallback;
}

// CI's share: each seed is a test of its own (its own process under CTest),
// so the seeds spread over the cores.
constexpr int CI_SEEDS = 12;
constexpr int CI_STEPS = 1000;

std::vector<int> monkey_seeds() {
  if (const char* one = std::getenv("FLAMELUX_UI_MONKEY_SEED"); one != nullptr && *one != 0)
    return {std::atoi(one)};
  std::vector<int> seeds;
  const int first = env_int("FLAMELUX_UI_MONKEY_FIRST_SEED", 0);
  const int count = env_int("FLAMELUX_UI_MONKEY_SEEDS", CI_SEEDS);
  for (int i = 0; i < count; ++i) seeds.push_back(first + i);
  return seeds;
}

// ------------------------------------------------------------ what a failure prints

// The seed, the step and the latest actions, for the sanitizers' and the
// assertion handler's last words: a report ends the process before any
// test framework could name the seed.
struct Trail {
  int seed = -1;
  int step = 0;
  std::deque<std::string> actions;
};
Trail trail;

void print_trail() {
  if (trail.seed < 0) return;
  std::fprintf(stderr, "\n=== ui monkey: seed %d failed at step %d; its last actions:\n", trail.seed, trail.step);
  for (const std::string& a : trail.actions) std::fprintf(stderr, "  %s\n", a.c_str());
  std::fprintf(stderr, "=== replay: FLAMELUX_UI_MONKEY_SEED=%d %s\n", trail.seed,
               program_args().empty() ? "test_flamelux2_ui_monkey" : program_args()[0].c_str());
  std::fflush(stderr);
}

void on_assertion(std::string_view kind, std::string_view message, const std::source_location& loc) {
  std::fprintf(stderr, "%.*s: %.*s at %s:%u\n", int(kind.size()), kind.data(), int(message.size()), message.data(),
               loc.file_name(), unsigned(loc.line()));
  print_trail();
}

// ------------------------------------------------------------ the outside world's stand-ins

// The file dialogs answer from the folder the seed was given: a project
// saved by the test, a broken one, one that does not exist, a model, a
// text; or they are cancelled. The answer is drawn from the seed's own
// generator, so a replay makes the same choices.
struct Dialog_World {
  std::vector<std::string> open_answers;  // "" stands for Cancel
  std::vector<std::string> save_answers;
  std::string folder;
  uint64_t (*draw)() = nullptr;
  int calls = 0;
};
Dialog_World dialog_world;

bool pick(const std::vector<std::string>& answers, std::string* out) {
  dialog_world.calls++;
  if (answers.empty() || dialog_world.draw == nullptr) return false;
  *out = answers[dialog_world.draw() % answers.size()];
  return !out->empty();
}
bool fake_open_file(void*, std::string_view, std::string_view, std::string_view,
                    const std::vector<qio::File_Filter>&, std::string* out) {
  return pick(dialog_world.open_answers, out);
}
bool fake_save_file(void*, std::string_view, std::string_view, std::string_view, const std::vector<qio::File_Filter>&,
                    std::string* out) {
  return pick(dialog_world.save_answers, out);
}
bool fake_open_folder(void*, std::string_view, std::string_view, std::string* out) {
  dialog_world.calls++;
  *out = dialog_world.folder;
  return dialog_world.draw != nullptr && dialog_world.draw() % 2 == 0;
}
bool no_init(qio::Context*, void** user) {
  *user = nullptr;
  return true;
}
void no_fini(void*) {}

// Child processes: none starts; each is counted.
int spawns = 0;
qio::Process_Result refuse_spawn(qio::Context*, const std::vector<std::string>&, const qio::String_Map&,
                                 qio::Process_Flags) {
  spawns++;
  return {};
}
const qio::Process_Provider REFUSING_PROCESSES{
    "refusing", refuse_spawn, [](qio::Process*) -> int64_t { return 1; }, [](qio::Process*) { return false; },
    [](qio::Process*) -> qio::Stream* { return nullptr; }, [](qio::Process*) -> qio::Stream* { return nullptr; },
    [](qio::Process*) -> qio::Stream* { return nullptr; }, [](qio::Process*) { return false; },
};

// "exe" and "home" moved onto the test's folder for the test's life, so that
// what the program keeps beside itself or in the user's folder (preferences,
// the recovery file, logs, the network cache) stays in it. The network mount
// keeps its cache open on "home", so it moves with it.
class Private_Mounts {
 public:
  explicit Private_Mounts(const std::string& dir) { remount(dir, dir + "/home"); }
  ~Private_Mounts() {
    const auto& paths = qio::g_ctx.platform_paths;
    remount(paths[size_t(qio::Platform_Path::EXE)],
            fmt::format("{}/Quorvane/flamelux", paths[size_t(qio::Platform_Path::HOME)]));
  }
  Private_Mounts(const Private_Mounts&) = delete;
  Private_Mounts& operator=(const Private_Mounts&) = delete;

 private:
  static void remount(const std::string& exe, const std::string& home) {
    qio::Context* ctx = &qio::g_ctx;
    std::lock_guard guard(ctx->mount_mutex);
    for (qio::Mount** m : {&ctx->net_mount, &ctx->home_mount, &ctx->exe_mount}) {
      ASSERT_TRUE(*m == nullptr || qio::unmount_unlocked(ctx, *m));
      *m = nullptr;
    }
    const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
    const qio::File_Flags files{qio::File_Flag::READ, qio::File_Flag::WRITE};
    ctx->exe_mount = qio::mount_unlocked(ctx, "exe", rw, &qio::path_kind, {files, exe});
    ctx->home_mount = qio::mount_unlocked(ctx, "home", rw, &qio::path_kind, {files, home});
    ctx->net_mount = qio::mount_unlocked(ctx, "net", {qio::Mount_Flag::READ}, &qio::net_kind, {});
    ASSERT_TRUE(ctx->exe_mount && ctx->home_mount && ctx->net_mount);
  }
};

// Commands of the program beyond the default bindings: menus, buttons and
// the post-export command perform them.
constexpr std::string_view EXTRA_COMMANDS[] = {
    "export-all",        "randomize-parameters",    "show-onboarding",         "toggle-debug",
    "toggle-profiler",   "force-play",              "toggle-software-cursor",  "toggle-input-feedback",
    "toggle-vexil-sharex-mode", "toggle-application-fullscreen", "switch-tab-to-parameters",
    "open-command-palette", "open-preferences", "open-project-settings",
};

// What the program's typed fields are given: numbers, expressions, broken
// expressions, names and text no keyboard layout makes by itself.
constexpr std::string_view TYPED[] = {
    "0", "1", "-1", "0.5", "42", "1e9", "-1e308", "1e400", "1/0", "0/0", "2*pi", "sin(1)", "((1+2)*3",
    "max(1,2,3,4,5,6,7,8,9)", "0x1F", "0b101", "2^64", "nan", "inf", "-", ".", "abc", "Node", "x",
    "\xc3\xa9\xe2\x9c\x93\xe7\x81\xab", "$(project)/$(name)_#####", "/tmp", "  ", "99999999999999999999999",
};

// Keys pressed on their own, beyond the bound key strokes.
constexpr Key LONE_KEYS[] = {Key::Escape, Key::Return, Key::Tab,  Key::Backspace, Key::Delete, Key::Space,
                             Key::Left,   Key::Right,  Key::Up,   Key::Down,      Key::Home,   Key::End,
                             Key::A,      Key::Key_1,  Key::Minus, Key::Period,   Key::Kp_Enter, Key::F2};

// ------------------------------------------------------------ the fixture

class Ui_Monkey : public Project_Test, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    Project_Test::SetUp();
    // Hashed: splitmix64 walks its state in fixed steps, so seeds that are
    // plain neighbours would give the same actions one step apart.
    rng_state_ = uint64_t(GetParam());
    rng_state_ = next();
    fs::create_directories(dir + "/home");
    mounts_.emplace(dir);
    write_world();

    saved_providers_ = qio::g_ctx.dialog_providers;
    saved_in_use_ = qio::g_ctx.dialog_provider;
    saved_pending_ = qio::g_ctx.dialog_providers_pending;
    qio::g_ctx.dialog_providers_pending = false;  // the desktop's tools are never probed
    qio::g_ctx.dialog_providers = {
        {{"monkey", no_init, no_fini, fake_open_file, fake_save_file, fake_open_folder}, nullptr},
        {qio::null_dialog_provider, nullptr}};
    qio::g_ctx.dialog_provider = 0;
    saved_processes_ = qio::g_ctx.process_provider;
    qio::g_ctx.process_provider = &REFUSING_PROCESSES;
    spawns = 0;
    export_starts = 0;
    saved_endpoints_ = qui_home_screen::endpoints();
    qui_home_screen::endpoints() = {};
    graph::midi_set_backend(&fake_midi::FAKE);
    fake_midi::g_fake = {};
    fake_midi::g_fake.ports = {"Monkey Keys"};

    frame_platform = Frame_Platform{
        [] { return uint32_t(0); },
        [](qui_sdl::App*, int32_t, int32_t, int32_t, int32_t) {},
        [](qui_sdl::App*) {},
        [] { return true; },  // an idle frame never waits
        [](int) {},
        [] { return monkey_clock; },
        ui_main,
    };
    // An export makes GPU read-back buffers and runs in the render callback,
    // neither of which this harness has: the requests are counted instead.
    saved_cmdline_hooks_ = cmdline_export_hooks;
    saved_restart_ = export_restart_procedures;
    cmdline_export_hooks.export_init = [](Export_State*, std::span<graph::Node* const>, bool, bool, double) {
      export_starts++;
    };
    export_restart_procedures = {
        [](Export_State*, std::span<graph::Node* const>, bool, bool, double) { export_starts++; },
        [](Export_State*, graph::Node*, int64_t, bool, double) { export_starts++; }};
    // Project Settings' thumbnail capture starts its export straight away,
    // past those procedures: its read-back buffers are made of nothing.
    saved_gl_ = gl::api;
    if (gl::api.GenBuffers == nullptr) {
      gl::api.GenBuffers = [](GLsizei n, GLuint* out) {
        for (GLsizei i = 0; i < n; ++i) out[i] = GLuint(++fake_buffers);
      };
      gl::api.DeleteBuffers = [](GLsizei, const GLuint*) {};
      gl::api.BindBuffer = [](GLenum, GLuint) {};
      gl::api.BufferStorage = [](GLenum, GLsizeiptr, const void*, GLbitfield) {};
    }
    command_hooks.set_fullscreen = [](qui_sdl::App*, bool on) { fake_fullscreen = on; };
    command_hooks.is_fullscreen = [](qui_sdl::App*) { return fake_fullscreen; };
    window_control_hooks = {[](SDL_Window*) {}, [](SDL_Window*) {}, [](SDL_Window*) {}};
    config::window_hooks = config::no_window_hooks();

    // The start as the program makes it: default layout and key bindings,
    // the default project, the typed key sequences, the application hooks.
    test_support::reset_main_window_state();
    main_window_parts = program_main_window_parts();
    reset_program_state();
    app_.ctx = h_.ctx;
    g_app = &app_;
    h_.ctx->qio_ctx = &qio::g_ctx;
    config::ui_context = h_.ctx;
    qui::add_default_shortcuts(&h_.ctx->io.shortcuts);
    install_default_project_file(builtin_default_project_file());
    init_ui_node_registry();
    flamelux2::delete_project(project);
    project = nullptr;
    const std::vector<std::string> args{"flamelux"};
    settle_start_project(args, h_.ctx);
    ASSERT_NE(current_project, nullptr);
    for (const Key k : LONE_KEYS) keys_.push_back(k);
  }

  void TearDown() override {
    trail.seed = -1;
    dialog_world = {};
    // As the program's shutdown does, while the nodes it exports and the GL
    // stand-ins are still there: an export the steps started (a thumbnail
    // capture) ends and frees what it holds.
    export_fini(&export_state);
    delete_project(current_project);
    current_project = nullptr;
    reset_program_state();
    main_window_parts = program_main_window_parts();
    frame_platform = default_frame_platform();
    command_hooks = default_command_hooks();
    cmdline_export_hooks = saved_cmdline_hooks_;
    gl::api = saved_gl_;
    export_restart_procedures = saved_restart_;
    qui::app_hooks = {};
    g_app = nullptr;
    config::ui_context = nullptr;
    config::preferences = {};
    install_default_project_file({});
    qui_home_screen::endpoints() = saved_endpoints_;
    qio::g_ctx.process_provider = saved_processes_;
    qio::g_ctx.dialog_providers = saved_providers_;
    qio::g_ctx.dialog_provider = saved_in_use_;
    qio::g_ctx.dialog_providers_pending = saved_pending_;
    mounts_.reset();
    Project_Test::TearDown();  // `project` is null: nothing else to free
  }

  // What a start of the program has not yet touched.
  static void reset_program_state() {
    config::preferences = {};
    config::preferences.recovery_autosave_interval = 5;  // seconds of the monkey's clock
    config::last_autosave_time = 0;
    config::pending_window.clear();
    show_home_screen = show_debug_panel = show_onboarding_panel = false;
    use_software_cursor = show_input_feedback = shake_effect = false;
    fullscreen_panel = FULLSCREEN_NONE;
    queued_dialog.reset();
    dialog_box = {};
    pending_action = nullptr;
    pending_open_path.clear();
    pending_tutorial.clear();
    export_state = {};
    sim_request = flamelux_simulator::Sim_Request::None;
    update_available = false;
    recent_projects_menu_width = 0;
    last_seen_node_id = previous_node_id = 0;
    follow_playhead = false;
    loop_region_sim_node = nullptr;
    last_activity_time = 0;
    idle_frame_shown = false;
    export_preview_playing = false;
    vexil_sharex_mode = false;
    monkey_clock = 1000;
    fake_fullscreen = false;
  }

  // The files the dialogs and drops hand out.
  void write_world() {
    const std::string saved = path("saved.flare");
    {
      // The default project under a name: opening it gives the monkey a
      // graph to work on again.
      install_default_project_file(builtin_default_project_file());
      Project* p = new_default_project();
      ASSERT_NE(p, nullptr);
      ASSERT_TRUE(dump_project(p, saved));
      delete_project(p);
    }
    std::ofstream(path("broken.flare"), std::ios::binary) << "Flamelux\x01\x00garbage";
    std::ofstream(path("cube.obj")) << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                                       "f 1 2 3 4\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
    std::ofstream(path("notes.txt")) << "not a file any node reads\n";
    fs::create_directories(path("out"));
    dialog_world.open_answers = {"", "", saved, path("broken.flare"), path("missing.flare"), path("cube.obj"),
                                 path("notes.txt"), path("out")};
    dialog_world.save_answers = {"", path("saved_again.flare"), path("out/copy.flare"), path("out/list.csv"),
                                 path("out/gradient.flarecg")};
    dialog_world.folder = path("out");
    drops_ = {saved, path("broken.flare"), path("cube.obj"), path("notes.txt"), path("missing.flare")};
    dialog_world.draw = [] { return monkey->next(); };
    monkey = this;
  }

  // ---- the generator: splitmix64, so a seed means the same on every
  // library and build
  uint64_t next() {
    uint64_t z = (rng_state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return n <= 0 ? 0 : int(next() % uint64_t(n)); }
  bool chance(int percent) { return below(100) < percent; }

  void note(std::string action) {
    trail.actions.push_back(std::move(action));
    if (trail.actions.size() > 24) trail.actions.pop_front();
  }

  // One frame of the program: the per-frame update with the main window.
  void frame(double dt = 1.0 / 60.0) {
    monkey_clock += dt;
    h_.frame([&] { app_update_frame(&app_); }, h_.time() + dt);
    // The quit flag would end the program's loop; the monkey goes on, as a
    // fresh start would.
    if (app_.quit) {
      quits_++;
      app_.quit = false;
    }
  }

  // A point worth aiming at: inside a text drawn last frame (most of what
  // reacts to the mouse has a label), inside a drawn rectangle, or anywhere.
  Vec2i target() {
    const Vec2i size = h_.ctx->io.window_size;
    const int kind = below(100);
    aimed_at_.clear();
    // Lists scrolled out of sight still draw their texts, clipped.
    std::vector<const ui_harness::Text_Record*> visible;
    for (const ui_harness::Text_Record& t : h_.texts)
      if (!t.text.empty() && t.pen.x >= 0 && t.pen.y >= 0 && t.pen.x < float(size[0]) && t.pen.y < float(size[1]))
        visible.push_back(&t);
    if (kind < 55 && !visible.empty()) {
      const ui_harness::Text_Record& t = *visible[size_t(below(int(visible.size())))];
      aimed_at_ = t.text;
      return {int32_t(t.pen.x) + 2 + below(6), int32_t(t.pen.y) - 3};
    }
    if (kind < 80 && !h_.records.empty()) {
      const ui_harness::Record& r = h_.records[size_t(below(int(h_.records.size())))];
      return {int32_t(r.rect.x + r.rect.w * float(below(100)) / 100.0f),
              int32_t(r.rect.y + r.rect.h * float(below(100)) / 100.0f)};
    }
    return {below(size[0]), below(size[1])};
  }
  Mouse_Button button() {
    const int b = below(10);
    return b < 7 ? Mouse_Button::Left : b < 9 ? Mouse_Button::Right : Mouse_Button::Middle;
  }

  void click_at(Vec2i at, Mouse_Button b, int clicks) {
    note(fmt::format("click {} x{} at {},{} \"{}\"", int(b), clicks, at[0], at[1], aimed_at_));
    h_.move(at);
    frame();
    frame();  // a pop-up takes its size in its second frame
    for (int i = 0; i < clicks; ++i) {
      h_.click(b);
      frame();
    }
  }
  void drag(Vec2i from, Vec2i to, Mouse_Button b) {
    note(fmt::format("drag {} from {},{} to {},{} \"{}\"", int(b), from[0], from[1], to[0], to[1], aimed_at_));
    h_.move(from);
    frame();
    h_.press(b);
    frame();
    const int steps = 1 + below(5);
    for (int i = 1; i <= steps; ++i) {
      h_.move({from[0] + (to[0] - from[0]) * i / steps, from[1] + (to[1] - from[1]) * i / steps});
      frame();
    }
    h_.release(b);
    frame();
  }
  void key_stroke(qui::Key_Stroke ks) {
    note(fmt::format("keys {}", qui::key_stroke_to_string(ks)));
    constexpr std::pair<qui::Modifier_Key, Key> MODS[] = {{qui::Modifier_Key::Ctrl, Key::Left_Ctrl},
                                                          {qui::Modifier_Key::Shift, Key::Left_Shift},
                                                          {qui::Modifier_Key::Alt, Key::Left_Alt},
                                                          {qui::Modifier_Key::Super, Key::Left_Super}};
    for (const auto& [m, k] : MODS)
      if (ks.modifiers.has(m)) h_.key_down(k);
    h_.key_down(ks.key);
    frame();
    h_.key_up(ks.key);
    for (const auto& [m, k] : MODS)
      if (ks.modifiers.has(m)) h_.key_up(k);
    frame();
  }

  // One random action of a user, over one or more frames.
  void act() {
    // "select-all" and "duplicate" double the graph each time; a user whose
    // graph has grown past what anyone builds by hand deletes it again.
    if (current_project->graph->nodes.size() > MAX_NODES) {
      note("select all and delete");
      frame_with([&] { qui::perform_shortcut(h_.ctx, "select-all"); });
      frame_with([&] { qui::perform_shortcut(h_.ctx, "delete"); });
      frame();
      return;
    }
    const int kind = below(100);
    const Vec2i size = h_.ctx->io.window_size;
    if (kind < 34) {
      click_at(target(), button(), chance(12) ? 2 : 1);
    } else if (kind < 46) {
      const Vec2i to = chance(50) ? target() : Vec2i{below(size[0]), below(size[1])};
      drag(target(), to, button());
    } else if (kind < 51) {
      const Vec2i at = target();
      const int32_t dy = below(7) - 3, dx = chance(20) ? below(3) - 1 : 0;
      note(fmt::format("wheel {},{} at {},{}", dx, dy, at[0], at[1]));
      h_.move(at);
      frame();
      h_.wheel(dx, dy);
      frame();
    } else if (kind < 63) {
      const std::vector<qui::Shortcut_Item>& bound = h_.ctx->io.shortcuts.registered;
      if (!bound.empty() && chance(70)) {
        key_stroke(bound[size_t(below(int(bound.size())))].key_stroke);
      } else {
        qui::Key_Stroke ks;
        ks.key = keys_[size_t(below(int(keys_.size())))];
        key_stroke(ks);
      }
    } else if (kind < 73) {
      const std::string_view text = TYPED[below(int(std::size(TYPED)))];
      note(fmt::format("type \"{}\"", text));
      h_.type(text);
      frame();
      if (chance(50)) {
        const Key end = chance(70) ? Key::Return : chance(50) ? Key::Escape : Key::Tab;
        note(fmt::format("then {}", qui::key_name(end)));
        h_.tap(end);
        frame();
      }
    } else if (kind < 88) {
      const size_t defaults = qui::default_shortcut_bindings.size();
      const size_t n = below(int(defaults + std::size(EXTRA_COMMANDS)));
      const std::string_view command =
          n < defaults ? qui::default_shortcut_bindings[n].command : EXTRA_COMMANDS[n - defaults];
      note(fmt::format("command {}", command));
      frame_with([&] { qui::perform_shortcut(h_.ctx, command); });
    } else if (kind < 93) {
      const double dt = chance(50) ? 0.6 : 2.5;  // tooltips show, undo steps commit, double clicks expire
      note(fmt::format("wait {} s", dt));
      h_.move(target());
      frame(dt);
      frame();
    } else if (kind < 96) {
      const std::string& file = drops_[size_t(below(int(drops_.size())))];
      note(fmt::format("drop {}", fs::path(file).filename().string()));
      h_.move(target());
      h_.drop(file);
      frame();
    } else if (kind < 98) {
      const Vec2i to{800 + below(1121), 600 + below(481)};
      note(fmt::format("resize to {}x{}", to[0], to[1]));
      h_.ctx->io.window_size = to;
      frame();
    } else {
      note("idle frames");
      for (int i = 0; i < 5; ++i) frame();
    }
  }

  // A frame whose UI first runs `before` (as a palette or a menu item would
  // perform a command during the frame).
  void frame_with(const std::function<void()>& before) {
    monkey_clock += 1.0 / 60.0;
    h_.frame(
        [&] {
          before();
          app_update_frame(&app_);
        },
        h_.time() + 1.0 / 60.0);
    if (app_.quit) quits_++, app_.quit = false;
  }

  ui_harness::Harness h_{{.window_size = {1700, 900}}};
  qui_sdl::App app_;
  std::vector<Key> keys_;
  std::vector<std::string> drops_;
  std::string aimed_at_;  // the text the last target lay in
  int quits_ = 0;

  static constexpr size_t MAX_NODES = 120;
  static inline double monkey_clock = 1000;
  static inline int export_starts = 0;
  static inline int fake_buffers = 0;
  static inline bool fake_fullscreen = false;
  static inline Ui_Monkey* monkey = nullptr;

 private:
  uint64_t rng_state_ = 1;
  std::optional<Private_Mounts> mounts_;
  std::vector<qio::Registered_Dialog_Provider> saved_providers_;
  size_t saved_in_use_ = 0;
  bool saved_pending_ = false;
  const qio::Process_Provider* saved_processes_ = nullptr;
  qui_home_screen::Endpoints saved_endpoints_;
  Cmdline_Export_Hooks saved_cmdline_hooks_;
  Export_Restart_Procedures saved_restart_;
  gl::Api saved_gl_;
};

TEST_P(Ui_Monkey, RandomInputNeverBreaksTheProgram) {
  const int steps = env_int("FLAMELUX_UI_MONKEY_STEPS", CI_STEPS);
  trail = {GetParam(), 0, {}};
  std::fprintf(stderr, "ui monkey: seed %d, %d steps (replay: FLAMELUX_UI_MONKEY_SEED=%d)\n", GetParam(), steps,
               GetParam());
  std::fflush(stderr);
  SCOPED_TRACE(testing::Message() << "replay with FLAMELUX_UI_MONKEY_SEED=" << GetParam());
  const Assertion_Handler saved_handler = context().assertion_handler;
  context().assertion_handler = on_assertion;
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(print_trail);
#endif
  frame();
  frame();
  for (int step = 0; step < steps && !HasFatalFailure(); ++step) {
    trail.step = step;
    act();
    // Nothing reopens the root window: closed, the main window stays blank.
    const qui::Window* root = qui::get_window(h_.ctx, "#root_window", {qui::Widget_Opt::Closed});
    if (current_project == nullptr || root == nullptr || !root->open) {
      ADD_FAILURE() << (current_project == nullptr ? "no project is current" : "the main window's root window was closed");
      break;
    }
  }
  // The monkey ends as a user would: whatever is open is closed.
  for (int i = 0; i < 3; ++i) {
    h_.tap(Key::Escape);
    frame();
  }
  context().assertion_handler = saved_handler;
  // The main window still draws its menu strip (or the home screen's).
  frame();
  frame();
  EXPECT_TRUE(h_.text("File") != nullptr || h_.text("Return to Project") != nullptr)
      << "the main window no longer draws its menu bar";
  if (HasFailure() || std::getenv("FLAMELUX_UI_MONKEY_TRAIL")) print_trail();
  // How far the seed went, to judge what a run of seeds reaches.
  std::fprintf(stderr,
               "ui monkey: seed %d reached %zu windows, %d file dialogs, %d exports, %d child processes, %d quits, "
               "%zu nodes\n",
               GetParam(), h_.ctx->window_state.size(), dialog_world.calls, export_starts, spawns, quits_,
               current_project->graph->nodes.size());
}

INSTANTIATE_TEST_SUITE_P(Seeds, Ui_Monkey, ::testing::ValuesIn(monkey_seeds()));

}  // namespace
