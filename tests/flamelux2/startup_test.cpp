// The start-up's pieces in process: the command-line table, the node
// registries, the run loop with recording doubles, the graphics-card
// question, the update check against stand-in updaters, and the remembered
// directories and path variables.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "flamelux2/args.h"
#include "flamelux2/config.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/recent.h"
#include "flamelux2/resources/builtin_resources.h"
#include "flamelux2/simulator/dispatch_pieces.h"
#include "flamelux2/simulator/renderer_threads.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_nodes.h"
#include "graph/modulator_nodes.h"
#include "graph/node.h"
#include "graph/registry.h"
#include "qio/context.h"
#include "qio/dialog.h"
#include "qio/init.h"
#include "qts/context.h"
#include "qts/runtime.h"
#include "qts/thread.h"
#include "qts/version.h"
#include "support/log_recorder.h"
#include "support/test_support.h"
#include "support/process_limit.h"

namespace fs = std::filesystem;
using namespace flamelux2;

namespace {

class Startup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const bool ready = qio::init(&qio::g_ctx, &qts::g_ctx);
    ASSERT_TRUE(ready);
  }
  void SetUp() override {
    config::preferences = {};
    queued_dialog.reset();
    dir = test_support::temp_dir();
  }
  void TearDown() override {
    config::preferences = {};
    queued_dialog.reset();
  }
  // A shell script that records its arguments one a line into `argv.txt`.
  std::string updater(std::string_view body) {
    fs::path path = dir / "flamelux-updater";
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do echo \"$a\"; done > '" << (dir / "argv.txt").string()
                        << "'\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  std::vector<std::string> recorded_argv() const {
    std::vector<std::string> lines;
    std::ifstream in(dir / "argv.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  fs::path dir;
};

// ------------------------------------------------------------ the command line

// A milestone names its step and the whole milliseconds the process has
// lived, which only grow.
TEST(Startup_Milestones, NameTheStepAndTheProcessAgeInMilliseconds) {
  struct Captured {
    std::vector<std::string> lines;
    static void write(void* data, Log_Level, std::string_view text, Logger_Options, const std::source_location&) {
      static_cast<Captured*>(data)->lines.emplace_back(text);
    }
  } log;
  const double before = flamelux2::milliseconds_since_process_start();
  EXPECT_GT(before, 0.0);
  const Logger saved = context().logger;
  context().logger = Logger{Captured::write, &log, Log_Level::DEBUG, 0};
  flamelux2::log_startup_milestone("window");
  context().logger = saved;
  const double after = flamelux2::milliseconds_since_process_start();
  EXPECT_GE(after, before);
  ASSERT_EQ(log.lines.size(), 1u);
  const std::string& line = log.lines[0];
  const std::string prefix = "Start-up: window at ";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  ASSERT_TRUE(line.ends_with(" ms")) << line;
  const double logged = std::stod(line.substr(prefix.size()));
  EXPECT_GE(logged, std::floor(before) - 1);
  EXPECT_LE(logged, std::ceil(after) + 1);
}

// The software renderer's threads are held to what the user's process
// limit leaves once the threads still to come are set aside: its default
// (one a processor) and a user's own value alike, each left as it is where it
// fits or no limit holds.
TEST(Startup_Threads, TheSoftwareRendererFitsTheProcessLimit) {
  struct Case {
    std::optional<long> left;
    std::optional<long> asked;  // the user's LP_NUM_THREADS; none: unset
    std::optional<long> threads;
    long cores = 4;
  };
  constexpr long RESERVE = 8;
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},  // no limit holds
      {std::nullopt, 64, std::nullopt},
      {1000, std::nullopt, std::nullopt},
      {16, std::nullopt, std::nullopt},  // two a core fit exactly
      {15, std::nullopt, 3},
      {10, std::nullopt, 1},
      {9, std::nullopt, 0},
      {8, std::nullopt, 0},  // all set aside: it works on the calling thread
      {3, std::nullopt, 0},
      {0, std::nullopt, 0},
      // The user's own value: kept where it fits, lowered where not.
      {1000, 8, std::nullopt},
      {24, 8, std::nullopt},  // exactly
      {23, 8, 7},
      {14, 8, 3},
      {14, 3, std::nullopt},
      {15, 1, std::nullopt},
      {8, 1, 0},
      {8, 0, std::nullopt},
      {0, 0, std::nullopt},
      // Its default stops at its most, however many cores there are.
      {72, std::nullopt, std::nullopt, 64},
      {71, std::nullopt, 31, 64},
      {72, 32, std::nullopt, 64},
      {71, 32, 31, 1},
      // On one processor it draws on the calling thread: nothing to lower.
      {9, std::nullopt, std::nullopt, 1},
      {0, std::nullopt, std::nullopt, 1},
      {9, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.left ? std::to_string(*c.left) : "none") + " left, asked " +
                 (c.asked ? std::to_string(*c.asked) : "nothing") + ", " + std::to_string(c.cores) + " processors");
    EXPECT_EQ(flamelux2::software_renderer_threads(c.left, c.cores, RESERVE, c.asked), c.threads);
  }
}

// LP_NUM_THREADS as the driver reads it (each row as the installed driver
// was seen to start threads for it): a leading number in any C base, its
// low 32 bits as an unsigned count, then at most its most; anything without
// a number its default.
TEST(Startup_Threads, TheUsersValueIsReadAsTheDriverReadsIt) {
  constexpr long MOST = flamelux_simulator::SOFTWARE_RENDERER_MOST_THREADS;
  const std::pair<const char*, std::optional<long>> cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"many", std::nullopt},
      {"-", std::nullopt},
      {"0x", 0},  // the 0 is its number
      {"8", 8},
      {" 8", 8},
      {"+8", 8},
      {"8 threads", 8},
      {"8abc", 8},
      {"0x10", 16},
      {"010", 8},
      {"08", 0},
      {"1e3", 1},
      {"0", 0},
      {"31", 31},
      {"32", MOST},
      {"33", MOST},
      {"-1", MOST},
      {"-2", MOST},
      {"4294967295", MOST},
      {"4294967296", 0},
      {"4294967297", 1},
      {"-4294967295", 1},
      {"99999999999999999999", MOST},  // past the 64-bit range: its largest value
      {"-99999999999999999999", 0},    // its smallest, whose low 32 bits are 0
  };
  for (const auto& [value, asked] : cases) {
    SCOPED_TRACE(value != nullptr ? value : "unset");
    EXPECT_EQ(flamelux_simulator::software_renderer_threads_asked(value), asked);
  }
}

// Runs `body` with the calling thread held to the first `count` of the
// processors it may run on, as `taskset` holds a process; false, and
// nothing run, where it may run on fewer.
bool on_processors(int count, const std::function<void()>& body) {
  cpu_set_t before;
  CPU_ZERO(&before);
  if (::sched_getaffinity(0, sizeof before, &before) != 0) return false;
  cpu_set_t held;
  CPU_ZERO(&held);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
    if (CPU_ISSET(cpu, &before)) CPU_SET(cpu, &held), ++taken;
  if (taken < count || ::sched_setaffinity(0, sizeof held, &held) != 0) return false;
  body();
  ::sched_setaffinity(0, sizeof before, &before);
  return true;
}

// LP_NUM_THREADS is read once, as the driver reads it, and both of its uses
// take that count: the pieces' parallel groups (a thread each, none counting
// as one) and the start-up's fit to the process limit (which leaves a count
// that fits as it is and lowers one that does not). Unset, the count follows
// the processors the process may run on, not the machine's: one a processor,
// none on one. Each row as the installed driver was seen to start threads.
TEST(Startup_Threads, BothUsesTakeTheOneReadingOfTheValue) {
  const char* before = std::getenv("LP_NUM_THREADS");
  const std::optional<std::string> saved = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
  struct Spelling {
    const char* value;  // null: unset
    long on_one;        // the drawing threads it starts on one processor
    long on_two;        // and on two
  };
  const Spelling spellings[] = {
      {nullptr, 0, 2}, {"", 0, 2},       {"0", 0, 0},    {"-1", 32, 32},  {"0x10", 16, 16},
      {"16", 16, 16},  {" 8", 8, 8},     {"99", 32, 32}, {"junk", 0, 2},  {"3 threads", 3, 3},
  };
  constexpr long RESERVE = 8;
  const auto check = [&](int processors) {
    for (const Spelling& c : spellings) {
      SCOPED_TRACE(std::string(c.value != nullptr ? "\"" + std::string(c.value) + "\"" : "unset") + " on " +
                   std::to_string(processors));
      if (c.value != nullptr)
        ::setenv("LP_NUM_THREADS", c.value, 1);
      else
        ::unsetenv("LP_NUM_THREADS");
      const long threads = processors == 1 ? c.on_one : c.on_two;
      const flamelux_simulator::Software_Renderer_Threads reading = flamelux_simulator::read_software_renderer_threads();
      EXPECT_EQ(reading.processors, processors);
      EXPECT_EQ(reading.threads, threads);
      EXPECT_EQ(flamelux_simulator::device_parallel_groups("llvmpipe (LLVM 15.0.6, 256 bits)"),
                uint32_t(std::max(threads, 1L)));
      EXPECT_EQ(flamelux_simulator::device_parallel_groups("AMD Radeon RX 6600"), 1u);
      EXPECT_EQ(software_renderer_fit(reading, RESERVE + 2 * threads, RESERVE).threads, std::nullopt);
      if (threads == 0) continue;
      const Software_Renderer_Fit lowered = software_renderer_fit(reading, RESERVE + 2 * threads - 2, RESERVE);
      EXPECT_EQ(lowered.threads, threads - 1);
      ASSERT_FALSE(lowered.lines.empty());
      EXPECT_NE(lowered.lines.back().find(fmt::format("asks for {} threads (two for each of {})", 2 * threads, threads)),
                std::string::npos)
          << lowered.lines.back();
    }
  };
  EXPECT_TRUE(on_processors(1, [&] { check(1); }));
  const bool on_two = on_processors(2, [&] { check(2); });
  if (saved)
    ::setenv("LP_NUM_THREADS", saved->c_str(), 1);
  else
    ::unsetenv("LP_NUM_THREADS");
  if (!on_two) GTEST_SKIP() << "runs on one processor only: the rows on two were not checked";
}

// The line of a lowered count adds up, whatever the limit leaves: the
// threads kept for the program's own and the renderer's two for each it
// starts make what the limit leaves, one perhaps left over; the count it
// starts is the one set; and what was asked for is what the renderer would
// have started.
TEST(Startup_Threads, TheLinesOfALoweredCountAddUp) {
  constexpr long RESERVE = 8;
  // The number the line gives just after `text`; none where it gives none.
  const auto number_after = [](const std::string& line, std::string_view text) -> std::optional<long> {
    const size_t at = line.find(text);
    if (at == std::string::npos) return std::nullopt;
    const size_t from = at + text.size();
    const size_t digits = line.find_first_not_of("0123456789", from);
    if (digits == from) return std::nullopt;
    return std::stol(line.substr(from, digits - from));
  };
  const flamelux_simulator::Software_Renderer_Threads readings[] = {
      flamelux_simulator::software_renderer_threads_of(nullptr, 4),
      flamelux_simulator::software_renderer_threads_of("1", 4),
      flamelux_simulator::software_renderer_threads_of("-1", 2),
      flamelux_simulator::software_renderer_threads_of("0x10", 1),
  };
  for (const auto& reading : readings) {
    for (long left = 0; left <= 2 * RESERVE + 2 * reading.threads + 2; ++left) {
      SCOPED_TRACE(reading.value.value_or("unset") + ", " + std::to_string(left) + " left");
      const Software_Renderer_Fit fit = software_renderer_fit(reading, left, RESERVE);
      if (!fit.threads) {
        EXPECT_LE(RESERVE + 2 * reading.threads, left) << "a count that does not fit is kept";
        EXPECT_TRUE(fit.lines.empty());
        continue;
      }
      ASSERT_EQ(fit.lines.size(), 1u);
      const std::string& line = fit.lines[0];
      SCOPED_TRACE(line);
      EXPECT_EQ(number_after(line, " asks for "), 2 * reading.threads);
      EXPECT_EQ(number_after(line, "(two for each of "), reading.threads);
      // What the limit leaves, and what of it the program keeps.
      const bool none_left = line.find("leaves room for no more threads:") != std::string::npos;
      const long room = none_left ? 0 : number_after(line, "leaves room for ").value_or(-1);
      const bool all_kept = line.find(" more thread, all kept for the program's own:") != std::string::npos ||
                            line.find(" more threads, all kept for the program's own:") != std::string::npos;
      const std::optional<long> of_them = number_after(line, room == 1 ? " more thread, " : " more threads, ");
      ASSERT_TRUE(none_left || all_kept || of_them) << "says nothing of what is kept";
      const long kept = none_left || all_kept ? room : *of_them;
      // What the renderer starts: none, or a count with its two threads each.
      const std::optional<long> starts = number_after(line, "the software renderer starts ");
      if (!starts) {
        EXPECT_TRUE(line.ends_with("the software renderer starts none and draws on the calling thread"));
      }
      const long started = starts.value_or(0);
      if (starts) {
        EXPECT_NE(started, 0);
        EXPECT_EQ(number_after(line, fmt::format("starts {} (", started)), 2 * started);
      }
      EXPECT_EQ(room, left);
      EXPECT_EQ(started, *fit.threads);
      EXPECT_LE(kept, RESERVE);
      EXPECT_LE(kept + 2 * started, room);
      EXPECT_GE(kept + 2 * started + 1, room) << "threads the limit leaves go unused";
    }
  }
}

struct Fit_Case {
  const char* name;
  const char* asked;  // LP_NUM_THREADS at the start; null: unset
  long room;          // renderer threads the limit leaves room for; -1: a limit far from reached
  const char* set;    // LP_NUM_THREADS after the fit; null: unset
  std::vector<std::string> says;  // the log lines
};

// As a user of this test alone under a real process limit: ends with 0 when
// the fit leaves LP_NUM_THREADS as `c.set` and logs what `c.says`.
[[noreturn]] void fit_under_a_real_limit(const Fit_Case& c, uid_t uid) {
  // What the fit sets aside, and two threads for each renderer thread.
  test_support::become_user_with_threads_left(uid, c.room >= 0 ? std::optional<long>(8 + 2 * c.room) : std::nullopt);
  if (c.asked != nullptr)
    ::setenv("LP_NUM_THREADS", c.asked, 1);
  else
    ::unsetenv("LP_NUM_THREADS");
  std::vector<std::string> infos;
  {
    test_support::Log_Recorder log;
    flamelux2::fit_software_renderer_to_process_limit();
    infos = log.at_level(Log_Level::INFO);
  }
  const char* set = std::getenv("LP_NUM_THREADS");
  if ((set == nullptr) != (c.set == nullptr) || (set != nullptr && std::string_view(set) != c.set)) std::_Exit(6);
  if (infos != c.says) std::_Exit(7);
  std::_Exit(0);
}

// The fit under the user's real process limit (RLIMIT_NPROC, which does not
// hold the superuser back): a user's own LP_NUM_THREADS is kept where the
// limit leaves room for it, and lowered, with a line that says so, where it
// does not; unset, the driver's default is held to the limit the same way.
TEST(Startup_Threads, AUsersOwnValueIsLoweredOnlyWhereTheLimitLeavesNoRoom) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to become another user";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const long default_threads =
      flamelux_simulator::software_renderer_default_threads(flamelux_simulator::processors_of_this_thread());
  if (default_threads == 0) GTEST_SKIP() << "needs two processors, where the renderer's default starts threads";
  const std::string lowered_default =
      "The software renderer's default, one a processor, asks for " + std::to_string(2 * default_threads) +
      " threads (two for each of " + std::to_string(default_threads) +
      "); the user's process limit leaves room for 8 more threads, all kept for the program's own: the "
      "software renderer starts none and draws on the calling thread";
  const std::string no_number =
      "LP_NUM_THREADS=many is no number of threads: the software renderer takes its default, as if it were unset";
  const Fit_Case cases[] = {
      {"unset, far from the limit", nullptr, -1, nullptr, {}},
      {"the user's, far from the limit", "8", -1, "8", {}},
      {"the user's, fits", "3", 3, "3", {}},
      {"the user's, past the limit", "8", 3, "3",
       {"LP_NUM_THREADS=8 asks for 16 threads (two for each of 8); the user's process limit leaves room for 14 more "
        "threads, 8 of them kept for the program's own: the software renderer starts 3 (6 threads)"}},
      {"the user's, one past the limit", "4", 3, "3",
       {"LP_NUM_THREADS=4 asks for 8 threads (two for each of 4); the user's process limit leaves room for 14 more "
        "threads, 8 of them kept for the program's own: the software renderer starts 3 (6 threads)"}},
      {"the user's none, at the limit", "0", 0, "0", {}},
      // Read by the driver as its most, not as none.
      {"the user's below 0, past the limit", "-1", 3, "3",
       {"LP_NUM_THREADS=-1, read as 32, asks for 64 threads (two for each of 32); the user's process limit leaves "
        "room for 14 more threads, 8 of them kept for the program's own: the software renderer starts 3 (6 threads)"}},
      {"the user's past 32 bits, fits", "4294967297", 1, "4294967297", {}},
      {"the user's without a number, far from the limit", "many", -1, "many", {no_number}},
      {"the user's without a number, at the limit", "many", 0, "0", {no_number, lowered_default}},
      {"unset, at the limit", nullptr, 0, "0", {lowered_default}},
  };
  // A user of this test alone, so that no other process of it comes or goes.
  const uid_t uid = uid_t(300000 + ::getpid() % 100000);
  for (const Fit_Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(fit_under_a_real_limit(c, uid), testing::ExitedWithCode(0), "");
  }
}

TEST(Key_Sequences, GreenPaletteKeepsAlphaAndTheDefaultStyle) {
  qui::Style style = qui::default_style();
  style.colors[0] = {200, 100, 50, 255};
  style.colors[1] = {10, 30, 20, 7};
  recolor_palette_of(&style);
  EXPECT_EQ(style.colors[0], (qui::Color{0, 200, 66, 255}));
  EXPECT_EQ(style.colors[1], (qui::Color{0, 30, 10, 7}));
  recolor_palette_of(&style);  // again: green kept, blue a third of it
  EXPECT_EQ(style.colors[0], (qui::Color{0, 200, 66, 255}));
}

TEST(Arguments, EachTestLooksAtItsOwnElements) {
  struct Case {
    std::vector<std::string> args;
    bool empty, no_splash, exporting, convert;
    std::string path;  // "" for none
  };
  const Case cases[] = {
      {{"fl", "--empty"}, true, false, false, false, ""},
      {{"fl", "a.flare", "--empty"}, false, false, false, false, "a.flare"},
      {{"--nosplash"}, false, true, false, false, ""},
      {{"fl", "x", "--nosplash"}, false, true, false, false, ""},
      {{"--export-vdb", "a.flare"}, false, false, true, false, "a.flare"},
      {{"fl", "--export"}, false, false, true, false, ""},
      // An export option's next element is its folder, whatever its name.
      {{"fl", "--export", "out/r5.flare", "p.flare"}, false, false, true, false, "p.flare"},
      {{"fl", "--export-vdb", "r5.flare"}, false, false, true, false, ""},
      {{"fl", "--expor"}, false, false, false, false, ""},
      {{"fl", "--convert-to-read-only", "c.flare"}, false, false, false, true, "c.flare"},
      {{"fl", "x", "--convert-to-read-only"}, false, false, false, false, ""},
      {{"fl", ".flare"}, false, false, false, false, ".flare"},
      {{"fl", "a.FLARE", "a.flare.bak", "-x.flare"}, false, false, false, false, ""},
      {{"fl", "first.flare", "second.flare"}, false, false, false, false, "first.flare"},
      {{"a.flare"}, false, false, false, false, ""},  // the program path is never a project
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(args_empty_project(c.args), c.empty);
    EXPECT_EQ(args_no_splash(c.args), c.no_splash);
    EXPECT_EQ(args_export(c.args), c.exporting);
    EXPECT_EQ(args_convert_to_read_only(c.args), c.convert);
    EXPECT_EQ(std::string(args_project_path(c.args).value_or("")), c.path);
  }
}

// The folder is the element after the first one beginning with "--export",
// as the export itself takes it.
TEST(Arguments, ExportFolderFollowsTheExportOption) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {{"fl", "a.flare", "--export", "out/r5.flare"}, "out/r5.flare"},
      {{"fl", "--export-vdb", "v", "--export-image", "i"}, "v"},
      {{"fl", "a.flare", "--export"}, std::nullopt},
      {{"fl", "a.flare"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const std::optional<std::string_view> folder = args_export_folder(c.args);
    EXPECT_EQ(folder ? std::optional<std::string>(*folder) : std::nullopt, c.folder);
  }
}

// Options the program does not know, second projects and exports without a
// folder are named; an export's directory and conversion mode's files are
// never judged otherwise.
TEST(Arguments, UnknownOptionsAndSecondProjectsAreErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // "" for none
  };
  const std::string usage(EXPORT_USAGE);
  const Case cases[] = {
      {{"fl"}, ""},
      {{"fl", "--empty", "--nosplash", "a.flare", "--export-vdb", "-out.flare"}, ""},
      {{"fl", "a.flare", "notes.txt"}, ""},
      // An export without its folder is a wrong command line, known before anything starts.
      {{"fl", "a.flare", "--export"}, "expected output directory argument after `--export`\n" + usage},
      {{"fl", "a.flare", "--export-vdb", ""}, "expected output directory argument after `--export-vdb`\n" + usage},
      {{"fl", "--export", "out/r5.flare", "a.flare"}, ""},
      {{"fl", "--convert-to-read-only", "a.flare", "b.flare", "-c.flare"}, ""},
      {{"fl", "--verbose"}, "Unknown option: --verbose"},
      {{"fl", "a.flare", "--export-images", "out"}, "Unknown option: --export-images"},
      {{"fl", "-"}, "Unknown option: -"},
      {{"fl", "a.flare", "b.flare"}, "Only one project can be opened: b.flare follows a.flare"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(args_error(c.args).value_or(""), c.error);
  }
}

// ------------------------------------------------------------ node registries

TEST(Registries, FortyThreeTypesAndTheirUiEntries) {
  graph::Registry* registry = node_registry();
  ASSERT_EQ(registry->node_traits.size(), 43u);
  ASSERT_EQ(registry->node_string_type_map.size(), 43u);
  for (const auto& [type, traits] : registry->node_traits) {
    auto it = registry->node_string_type_map.find(traits.name);
    ASSERT_NE(it, registry->node_string_type_map.end()) << traits.name;
    EXPECT_EQ(it->second, type) << traits.name;
  }
  const graph::Type_Id bitmap = graph::type_of<nodes::Node_Shape_Bitmap>();
  EXPECT_FALSE(registry->node_traits.contains(bitmap));
  EXPECT_FALSE(registry->node_string_type_map.contains("Node_Shape_Bitmap"));

  // A second registration keeps the first entry and its descriptor.
  const graph::Type_Id camera = graph::type_of<nodes::Node_Camera>();
  const graph::Node_Traits* first = &registry->node_traits.at(camera);
  const graph::Node_Traits& again = graph::registry_add_node(registry, camera, nodes::node_info(camera));
  EXPECT_EQ(&again, first);
  EXPECT_EQ(registry->node_traits.size(), 43u);
  EXPECT_EQ(first->info->parameter_count, int64_t(nodes::node_info(camera)->parameters.size()));

  init_ui_node_registry();
  const Ui_Node_Registry& ui = ui_node_registry;
  EXPECT_EQ(ui.node_entries.size(), 44u);
  for (const auto& entry : registry->node_traits) EXPECT_TRUE(ui.node_entries.contains(entry.first));
  EXPECT_EQ(ui.node_entries.at(bitmap).icon, "shape_node");
  EXPECT_EQ(ui.node_entries.at(camera).icon + "_small", "camera_node_small");
  EXPECT_EQ(ui.node_entries.at(graph::type_of<nodes::Node_Camera_Utility_Look_At>()).icon + "_small",
            "camera_node_small");
  struct Colour {
    graph::Type_Id type;
    int value;
  };
  const Colour colours[] = {{camera, 58},
                            {graph::type_of<graph::Node_Color>(), 73},
                            {graph::type_of<nodes::Node_Shading>(), 62},
                            {graph::type_of<nodes::Node_Scene>(), 69},
                            {graph::type_of<nodes::Node_Shape_Primitive>(), 54},
                            {graph::type_of<graph::Node_Midi>(), 56},
                            {graph::type_of<nodes::Node_Collider>(), 59},
                            {graph::type_of<nodes::Node_Import>(), 75},
                            {graph::type_of<nodes::Node_Render>(), 76}};
  for (const Colour& c : colours) EXPECT_EQ(int(ui.node_entries.at(c.type).color), c.value) << c.type->name;
  EXPECT_EQ(ui.menu_groups.size(), nodes::node_menu_groups().size());
  EXPECT_EQ(ui.get_variant_icon, get_node_variant_icon_name);
}

TEST(Registries, VariantIconsFollowTheNodesSetting) {
  graph::Registry* registry = node_registry();
  auto* primitive = graph::new_node<nodes::Node_Shape_Primitive>(registry);
  auto* blend = graph::new_node<nodes::Node_Shape_Blend>(registry);
  auto* midi = graph::new_node<graph::Node_Midi>(registry);
  auto* simulation = graph::new_node<nodes::Node_Simulation>(registry);
  using P = flamelux_simulator::Primitive_Emit_Type;
  using B = flamelux_simulator::Blend_Type;
  struct Case {
    graph::Node* node;
    void (*set)(graph::Node*);
    std::string_view icon;
  };
  const Case cases[] = {
      {primitive, [](graph::Node* n) { static_cast<nodes::Node_Shape_Primitive*>(n)->type = P::Box; }, "cube_node"},
      {primitive, [](graph::Node* n) { static_cast<nodes::Node_Shape_Primitive*>(n)->type = P::Rounded_Cone; },
       "cone_node"},
      {primitive, [](graph::Node* n) { static_cast<nodes::Node_Shape_Primitive*>(n)->type = P(200); }, ""},
      {blend, [](graph::Node* n) { static_cast<nodes::Node_Shape_Blend*>(n)->type = B::Smooth_Subtraction; },
       "subtract_node"},
      {blend, [](graph::Node* n) { static_cast<nodes::Node_Shape_Blend*>(n)->type = B::Morph; }, "blend_morph_node"},
      {midi,
       [](graph::Node* n) {
         static_cast<graph::Node_Midi*>(n)->control_type = graph::Midi_Control_Type::Control_Change;
       },
       "midi_knob_node"},
      {midi, [](graph::Node* n) { static_cast<graph::Node_Midi*>(n)->control_type = graph::Midi_Control_Type(9); },
       ""},
      {simulation, [](graph::Node*) {}, ""},
  };
  for (const Case& c : cases) {
    c.set(c.node);
    EXPECT_EQ(get_node_variant_icon_name(&ui_node_registry, c.node), c.icon) << c.icon;
  }
  for (graph::Node* n : {static_cast<graph::Node*>(primitive), static_cast<graph::Node*>(blend),
                         static_cast<graph::Node*>(midi), static_cast<graph::Node*>(simulation)})
    graph::delete_node(n);
}

// ------------------------------------------------------------ the run loop

std::vector<std::string> g_calls;
int g_quit_after = 0;
int g_terminate_after_sleeps = 0;  // 0: never

const Loop_Platform RECORDING{
    [](qui_sdl::App* app) {
      g_calls.push_back("step");
      if (--g_quit_after == 0) app->quit = true;
    },
    [] { g_calls.push_back("frame_end"); },
    [] { return int64_t(0); },
    [](const timespec* t, timespec*) {
      g_calls.push_back("nanosleep " + std::to_string(t->tv_sec * 1'000'000'000 + t->tv_nsec));
      if (--g_terminate_after_sleeps == 0) set_termination_requested(true);
      return 0;
    },
    [](qui_sdl::App*) { g_calls.push_back("show"); },
};

// The debug sleep comes in slices no longer than the longest sleep, so that
// a termination request ends the wait within one slice.
TEST(RunLoop, FrameOrderDebugSleepAndTheFirstShow) {
  using V = std::vector<std::string>;
  struct Case {
    double debug_sleep;
    int frames;  // the frame whose step asks to quit; 0: quit before the loop
    V calls;
  };
  const Case cases[] = {
      {0, 1, V{"step", "render", "frame_end", "show"}},
      {-1, 1, V{"step", "render", "frame_end", "show"}},
      {0.12, 1,
       V{"step", "render", "frame_end", "nanosleep 50000000", "nanosleep 50000000", "nanosleep 20000000", "show"}},
      {0.03, 2,
       V{"step", "render", "frame_end", "nanosleep 30000000", "show", "step", "render", "frame_end",
         "nanosleep 30000000"}},
      {0, 0, V{}},
  };
  for (const Case& c : cases) {
    qui_sdl::App app;
    app.debug_sleep = c.debug_sleep;
    app.render = [](qui_sdl::App*) { g_calls.push_back("render"); };
    app.quit = c.frames == 0;
    g_calls.clear();
    g_quit_after = c.frames;
    g_terminate_after_sleeps = 0;
    run(&app, RECORDING);
    EXPECT_EQ(g_calls, c.calls) << c.debug_sleep;
  }
}

TEST(RunLoop, TerminationEndsTheSleepAndTheLoop) {
  qui_sdl::App app;
  app.debug_sleep = 1000;  // what no file can set any more, set here directly
  app.render = [](qui_sdl::App*) { g_calls.push_back("render"); };
  g_calls.clear();
  g_quit_after = -1;  // never asked to quit by the step
  g_terminate_after_sleeps = 2;
  run(&app, RECORDING);
  set_termination_requested(false);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"step", "render", "frame_end", "nanosleep 50000000",
                                               "nanosleep 50000000", "show"}));
  EXPECT_TRUE(app.quit);
}

// A request to end is kept for the phase that looks at it; a phase that
// never looks still ends, with status 1, at the deadline; a second request
// ends the program at once. Each case runs in a process of its own.
TEST(TerminationSignal, FlagThenDeadlineOrASecondSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*program)();
    int status;
    const char* says;
  };
  const Case cases[] = {
      // Said the moment the signal comes, with what the program waits for.
      {"looked at",
       [] {
         install_termination_handler();
         raise(SIGTERM);
         std::_Exit(termination_requested() ? 7 : 8);
       },
       7, "Termination requested; waiting for the start-up's step under way to end\n"},
      // The handler cannot log: the first look at the request puts the
      // line it printed into the log, once.
      {"logged",
       [] {
         install_termination_handler();
         test_support::Log_Recorder log;
         raise(SIGTERM);
         const bool looked = termination_requested() && termination_requested();
         const std::vector<std::string> infos = log.at_level(Log_Level::INFO);
         const auto said = std::count(infos.begin(), infos.end(),
                                      "Termination requested; waiting for the start-up's step under way to end");
         std::_Exit(looked && said == 1 ? 7 : 8);
       },
       7, "Termination requested; waiting for the start-up's step under way to end\n"},
      {"in the main loop",
       [] {
         install_termination_handler();
         set_termination_wait(TERMINATION_WAITS_FOR_FRAME);
         raise(SIGINT);
         std::_Exit(termination_requested() ? 7 : 8);
       },
       7, "Termination requested; waiting for the frame in progress to finish\n"},
      {"never looked at",
       [] {
         install_termination_handler();
         raise(SIGTERM);
         for (;;) pause();
       },
       1, "did not end in time after the termination request"},
      // Work that must finish (an export frame, the writing of its
      // frames) outlasts the deadline and then ends the program itself.
      {"held past the deadline",
       [] {
         install_termination_handler();
         raise(SIGTERM);
         {
           const Termination_Deadline_Hold hold;
           const auto until = std::chrono::steady_clock::now() +
                              std::chrono::seconds(TERMINATION_DEADLINE_SECONDS + 1);
           const timespec slice{0, 50'000'000};
           while (std::chrono::steady_clock::now() < until) ::nanosleep(&slice, nullptr);
         }
         std::_Exit(termination_deadline_waits() ? 9 : 8);
       },
       9, ""},
      {"asked twice",
       [] {
         install_termination_handler();
         raise(SIGINT);
         raise(SIGTERM);
         for (;;) pause();
       },
       1, "Terminated again"},
      // Installed first thing in the process and again in `main`: the
      // second keeps the first, so one request is one request.
      {"taken twice",
       [] {
         take_termination_signals();
         install_termination_handler();
         raise(SIGTERM);
         std::_Exit(termination_requested() ? 7 : 8);
       },
       7, "Termination requested; waiting for the start-up's step under way to end\n"},
      // A stop the program's starter held back (a signal mask outlives an
      // exec) comes once the handler is in.
      {"held back by the starter",
       [] {
         sigset_t term;
         sigemptyset(&term);
         sigaddset(&term, SIGTERM);
         sigprocmask(SIG_BLOCK, &term, nullptr);
         raise(SIGTERM);
         install_termination_handler();
         std::_Exit(termination_requested() ? 7 : 8);
       },
       7, "Termination requested; waiting for the start-up's step under way to end\n"},
      // A hang-up is a request like the others, unless the program was
      // started with it ignored (nohup): then it stays ignored.
      {"hung up",
       [] {
         signal(SIGHUP, SIG_DFL);
         install_termination_handler();
         raise(SIGHUP);
         std::_Exit(termination_requested() ? 7 : 8);
       },
       7, ""},
      {"hung up under nohup",
       [] {
         signal(SIGHUP, SIG_IGN);
         install_termination_handler();
         raise(SIGHUP);
         std::_Exit(termination_requested() ? 8 : 7);
       },
       7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.program(), testing::ExitedWithCode(c.status), c.says);
  }
}

// ------------------------------------------------------------ after the window

TEST(WindowIcon, IsA256By256RgbaPng) {
  const std::span<const uint8_t> png = window_icon_png();
  ASSERT_GE(png.size(), 33u);
  const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  auto be32 = [&](size_t at) { return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | png[at + 2] << 8 | png[at + 3]; };
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(be32(16), 256u);  // width
  EXPECT_EQ(be32(20), 256u);  // height
  EXPECT_EQ(png[24], 8);      // bits per component
  EXPECT_EQ(png[25], 6);      // RGBA: the window icon needs four bytes a pixel
}

std::string g_vendor, g_renderer;
qui_sdl::Message_Box_Button g_answer;
std::vector<std::string> g_asked;

TEST(GraphicsCard, IntelAsksAndOnlyNoStops) {
  using A = qui_sdl::Message_Box_Button;
  const Startup_Hooks saved = startup_hooks;
  startup_hooks.gl_string = [](bool renderer) { return renderer ? g_renderer : g_vendor; };
  startup_hooks.message_box = [](std::string_view title, std::string_view, int buttons, bool error) {
    EXPECT_EQ(buttons, 0);
    EXPECT_FALSE(error);
    g_asked.emplace_back(title);
    return g_answer;
  };
  struct Case {
    std::string vendor, renderer;
    bool unattended;
    A answer;
    bool asked, go_on, warned;
  };
  const Case cases[] = {
      {"Intel", "Mesa Intel(R) UHD Graphics 620", false, A::No, true, false, false},
      {"Mesa", "mesa INTEL(r) uhd graphics 620", false, A::Yes, true, true, false},
      {"INTEL Open Source", "", false, A::Unknown, true, true, false},
      {"NVIDIA Corporation", "NVIDIA GeForce RTX 3060/PCIe/SSE2", false, A::No, false, true, false},
      {"", "", false, A::No, false, true, false},
      // Nobody answers for a job: it goes on, saying why it may fail.
      {"Intel", "Mesa Intel(R) UHD Graphics 620", true, A::No, false, true, true},
      {"NVIDIA Corporation", "NVIDIA GeForce RTX 3060/PCIe/SSE2", true, A::No, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.renderer + (c.unattended ? " (unattended)" : ""));
    g_vendor = c.vendor;
    g_renderer = c.renderer;
    g_answer = c.answer;
    g_asked.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(accept_graphics_card(c.unattended), c.go_on);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_asked, c.asked ? std::vector<std::string>{"Flamelux - Integrated Graphics Card Detected"}
                               : std::vector<std::string>{});
    EXPECT_EQ(err.find("Intel integrated graphics detected") != std::string::npos, c.warned) << err;
  }
  startup_hooks = saved;
}

TEST_F(Startup, DialogProviderByNameElseTheFirst) {
  qio::Context& ctx = qio::g_ctx;
  (void)qio::dialog_providers(&ctx);  // registered on first use
  ASSERT_FALSE(ctx.dialog_providers.empty());
  const size_t last = ctx.dialog_providers.size() - 1;  // "null", always present
  ASSERT_STREQ(ctx.dialog_providers[last].provider.name, "null");
  ctx.dialog_provider = 0;
  config::preferences.dialog_provider = "nope";
  choose_dialog_provider(&ctx);
  EXPECT_EQ(ctx.dialog_provider, 0);
  config::preferences.dialog_provider = "null";
  choose_dialog_provider(&ctx);
  EXPECT_EQ(ctx.dialog_provider, int64_t(last));
  ctx.dialog_provider = 0;
}

// The start-up chooses before any provider is probed; the choice holds once
// the first dialog has probed them.
TEST_F(Startup, DialogProviderChosenBeforeTheProbes) {
  static const qio::Dialog_Provider stand_in{
      .name = "zenity",
      .init = [](qio::Context*, void** user) {
        *user = nullptr;
        return true;
      },
      .fini = [](void*) {},
      .open_file = nullptr,
      .save_file = nullptr,
      .open_folder = nullptr,
  };
  const std::vector<const qio::Dialog_Provider*> saved = qio::g_desktop_dialog_providers;
  qio::g_desktop_dialog_providers = {&stand_in};
  qio::Context ctx;
  qio::register_dialog_providers_on_first_use(&ctx);
  config::preferences.dialog_provider = "null";
  choose_dialog_provider(&ctx);
  EXPECT_TRUE(ctx.dialog_providers.empty()) << "nothing probed by the start-up";
  const qio::Dialog_Provider_Names list = qio::dialog_providers(&ctx);
  qio::g_desktop_dialog_providers = saved;
  ASSERT_EQ(ctx.dialog_providers.size(), 2u);
  EXPECT_EQ(list.names, std::vector<std::string_view>{"zenity"});
  EXPECT_EQ(list.in_use, 1) << "\"null\", as the preferences named";
}

TEST_F(Startup, UpdaterExitStatusTwoMeansAnUpdate) {
  struct Case {
    std::string body;  // "" : no updater at all
    bool update;
  };
  const Case cases[] = {{"exit 2", true}, {"exit 0", false}, {"exit 1", false}, {"", false}};
  for (const Case& c : cases) {
    fs::remove(dir / "flamelux-updater");
    fs::remove(dir / "argv.txt");
    const std::string path = c.body.empty() ? (dir / "flamelux-updater").string() : updater(c.body);
    EXPECT_EQ(updater_reports_update(&qio::g_ctx, path, 5'000'000'000), c.update) << c.body;
    if (!c.body.empty()) {
      EXPECT_EQ(recorded_argv(), (std::vector<std::string>{path, "/quickcheck", "/justcheck"}));
    }
  }
}

TEST_F(Startup, HangingUpdaterIsKilledAtTheLimit) {
  // The script leaves its process id behind and then waits far longer than
  // the limit; exit status 2 afterwards would claim an update.
  const std::string path = updater("echo $$ > '" + (dir / "pid.txt").string() + "'\nsleep 60\nexit 2");
  EXPECT_FALSE(updater_reports_update(&qio::g_ctx, path, 300'000'000));
  pid_t pid = 0;
  std::ifstream(dir / "pid.txt") >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kill(pid, 0), -1);  // killed and collected, not left running
  EXPECT_EQ(errno, ESRCH);
}

// The update check runs on a worker of the task system, with the updater
// beside a stand-in executable folder.
class Update_Check : public Startup {
 protected:
  static void SetUpTestSuite() {
    Startup::SetUpTestSuite();
    ASSERT_TRUE(qts::resize(2));
  }
  static void TearDownTestSuite() { qts::fini(); }
  void SetUp() override {
    Startup::SetUp();
    update_available = false;
    exe = &qio::g_ctx.platform_paths[size_t(qio::Platform_Path::EXE)];
    saved_exe = *exe;
    *exe = dir.string();
  }
  void TearDown() override {
    stop_update_check();
    *exe = saved_exe;
    startup_hooks.updater_timeout_ns = Startup_Hooks{}.updater_timeout_ns;
    update_available = false;
    Startup::TearDown();
  }
  // Frames until the check's answer is taken (a minute at most).
  bool collect_within_a_minute() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      if (collect_update_check()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool file_within_a_minute(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fs::exists(path))
      if (std::chrono::steady_clock::now() >= deadline) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  }
  std::string* exe = nullptr;
  std::string saved_exe;
};

TEST_F(Update_Check, TheStartUpGoesOnWhileTheUpdaterRunsAndALaterFrameAsks) {
  // The updater answers "update" only once the test opens its gate.
  const fs::path gate = dir / "gate";
  updater("while [ ! -e '" + gate.string() + "' ]; do sleep 0.01; done\nexit 2");
  start_update_check(&qio::g_ctx, &qts::g_ctx);
  ASSERT_TRUE(file_within_a_minute(dir / "argv.txt")) << "the updater never started";
  EXPECT_TRUE(update_check_pending());
  EXPECT_FALSE(collect_update_check()) << "the updater has not answered";
  EXPECT_FALSE(update_available);
  EXPECT_FALSE(queued_dialog);

  std::ofstream(gate).put('1');
  ASSERT_TRUE(collect_within_a_minute());
  EXPECT_FALSE(update_check_pending());
  EXPECT_TRUE(update_available);
  ASSERT_TRUE(queued_dialog);
  EXPECT_EQ(queued_dialog->title, "Update Available");
  EXPECT_EQ(recorded_argv(), (std::vector<std::string>{(dir / "flamelux-updater").string(), "/quickcheck",
                                                       "/justcheck"}));
  EXPECT_FALSE(collect_update_check()) << "one answer per check";
}

TEST_F(Update_Check, UpdateDialogOncePerVersion) {
  updater("exit 2");
  config::preferences.last_update_available_version = "0.9.0";
  start_update_check(&qio::g_ctx, &qts::g_ctx);
  ASSERT_TRUE(collect_within_a_minute());
  EXPECT_TRUE(update_available);
  ASSERT_TRUE(queued_dialog);
  EXPECT_EQ(queued_dialog->title, "Update Available");
  EXPECT_EQ(queued_dialog->message, "A new version of Flamelux is available");
  EXPECT_EQ(queued_dialog->detail, "Would you like to update now?");
  EXPECT_EQ(queued_dialog->buttons, (std::vector<std::string>{"Update", "Dismiss"}));
  answer_dialog(1);  // "Dismiss": remembered, nothing started
  EXPECT_EQ(config::preferences.last_update_available_version, version_to_string());

  start_update_check(&qio::g_ctx, &qts::g_ctx);
  ASSERT_TRUE(collect_within_a_minute());
  EXPECT_TRUE(update_available);
  EXPECT_FALSE(queued_dialog);
}

TEST_F(Update_Check, NoUpdaterMeansNoUpdateAndNoQuestion) {
  update_available = true;  // a stale answer is replaced
  start_update_check(&qio::g_ctx, &qts::g_ctx);
  ASSERT_TRUE(collect_within_a_minute());
  EXPECT_FALSE(update_available);
  EXPECT_FALSE(queued_dialog);
}

TEST_F(Update_Check, StoppingKillsARunningUpdaterAndLeavesNoAnswer) {
  // Far beyond the test's own deadlines: only the stop can end it in time.
  startup_hooks.updater_timeout_ns = 600'000'000'000;
  updater("echo $$ > '" + (dir / "pid.tmp").string() + "'\nmv '" + (dir / "pid.tmp").string() + "' '" +
          (dir / "pid.txt").string() + "'\nexec sleep 600");
  start_update_check(&qio::g_ctx, &qts::g_ctx);
  ASSERT_TRUE(file_within_a_minute(dir / "pid.txt"));
  pid_t pid = 0;
  std::ifstream(dir / "pid.txt") >> pid;
  ASSERT_GT(pid, 0);
  stop_update_check();
  EXPECT_FALSE(update_check_pending());
  EXPECT_EQ(kill(pid, 0), -1) << "killed and collected, not left running";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(collect_update_check());
  EXPECT_FALSE(update_available);
  EXPECT_FALSE(queued_dialog);
}

// ------------------------------------------------------------ remembered directories and variables

// A command-line export reads its project before its folder is held, long
// before the preferences and the displays are known; the project is made
// with them, as any project opened is: playing as `play_on_load` says, with
// the undo history the preferences allow and the overlay of the displays.
TEST_F(Startup, AnExportsProjectIsMadeWithThePreferencesAndDisplaysOfItsStart) {
  const std::string path = (dir / "job.flare").string();
  Project* written = new_project_with_graph(graph::new_context(node_registry()));
  ASSERT_TRUE(dump_project(written, path));
  delete_project(written);
  const std::vector<std::string> args{"flamelux", path, "--export-vdb", (dir / "out").string()};

  load_export_project(args);  // the built-in defaults, no display
  config::preferences.play_on_load = false;
  config::preferences.max_undo_history = 7;
  static const std::vector<config::Display_Size> displays{{2560, 1440}};
  config::Window_Hooks hooks = config::no_window_hooks();
  hooks.displays = [] { return displays; };
  config::window_hooks = hooks;
  open_export_project(args);
  config::window_hooks = config::no_window_hooks();

  ASSERT_NE(current_project, nullptr);
  EXPECT_EQ(current_project->file_path, path);
  EXPECT_FALSE(current_project->playing);
  EXPECT_EQ(current_project->undo.max_entries, 7);
  EXPECT_EQ(current_project->overlay_framebuffer_size, (std::array<int32_t, 2>{2560, 1440}));
  delete_project(current_project);
  current_project = nullptr;
}

TEST_F(Startup, RememberedDirectories) {
  using T = config::Last_Directory_Type;
  struct Case {
    T kind;
    std::string path;
    std::string remembered;
  };
  const Case cases[] = {
      {T::Project, "/data/shots/a.flare", "/data/shots"},
      {T::Backplate, "/data//shots/./x/../b.png", "/data/shots"},
      {T::Animation, "/a.fbx", "/"},
      {T::Export_Vdb, "/data/out/", "/data"},
      {T::Export_Image, "exe://renders/frame.png", "exe://renders"},
      {T::Color_Gradient, "nolabel://x/y.grad", "nolabel:/x"},
  };
  for (const Case& c : cases) {
    set_last_directory(c.kind, c.path);
    EXPECT_EQ(config::preferences.last_directories[size_t(c.kind)], c.remembered) << c.path;
  }
}

TEST_F(Startup, ProjectDialogStart) {
  struct Case {
    std::string path, remembered, directory, file;
  };
  const Case cases[] = {
      {"", "", "exe://", ""},
      {"", "/data/shots", "/data/shots", ""},
      {"/data/shots/a.flare", "/else", "/data/shots/", "a.flare"},
      {"a.flare", "", "", "a.flare"},
  };
  for (const Case& c : cases) {
    config::preferences.last_directories[size_t(config::Last_Directory_Type::Project)] = c.remembered;
    Dialog_Start start = get_project_dialog_directory(c.path);
    EXPECT_EQ(start.directory, c.directory) << c.path;
    EXPECT_EQ(start.file_name, c.file) << c.path;
  }
}

int64_t g_now_ns = 0;

TEST_F(Startup, BuiltInVariablesWinOverUserVariables) {
  int64_t (*saved_clock)() = utc_clock_ns;
  utc_clock_ns = [] { return g_now_ns; };
  // 2026-12-15 00:30 UTC is still the 14th in Los Angeles.
  g_now_ns = (int64_t(20802) * 86400 + 1800) * 1'000'000'000;
  const char* saved_tz = std::getenv("TZ");
  const std::string old_tz = saved_tz ? saved_tz : "";
  setenv("TZ", "America/Los_Angeles", 1);
  tzset();

  config::preferences.user_variables = {{"date", "never"}, {"shot", "s010"}, {"project", "mine"}};
  Project* project = new_project_with_graph(graph::new_context(node_registry()));
  project->file_path = "/data/shots/hero.v2.flare";
  auto vars = get_global_and_user_variables(project);
  EXPECT_EQ(vars["$(date)"], "2026-12-15");
  EXPECT_EQ(vars["$(shot)"], "s010");
  EXPECT_EQ(vars["$(project)"], "hero");
  EXPECT_EQ(vars["$(projectdir)"], "/data/shots");
  EXPECT_EQ(vars["$(appversion)"], appversion_text());
  project->file_path.clear();
  vars = get_global_and_user_variables(project);
  EXPECT_EQ(vars["$(project)"], "Untitled");
  EXPECT_EQ(vars["$(projectdir)"], ".");
  delete_project(project);

  EXPECT_EQ(appversion_text(Version{1, 0, 2}), "1_0_2");

  if (saved_tz)
    setenv("TZ", old_tz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  utc_clock_ns = saved_clock;
}

}  // namespace
