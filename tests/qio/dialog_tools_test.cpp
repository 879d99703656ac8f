// The desktop-tool dialog providers ("kdialog", "zenity", "yad") and the
// desktop opener, against stand-in tools (tests/qio/fake_tools/fake_tool,
// linked under each tool's name into a directory first on PATH) that record
// their arguments and answer what the test asks.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qio/context.h"
#include "qio/desktop.h"
#include "qio/dialog.h"
#include "qio/init.h"
#include "qio/process.h"
#include "support/test_support.h"
#include "support/wait.h"
#include "qts/context.h"

namespace fs = std::filesystem;

namespace {

class Tools : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::temp_dir();
    bin = dir / "bin";
    log = dir / "log";
    fs::create_directories(bin);
    fs::create_directories(log);
    saved_path = std::getenv("PATH");
    // The process PATH and the one in ctx.environment are set to the same value, so a tool is
    // found alike whichever of the two a lookup goes by.
    setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
    // Clearing first keeps the desktop variables of the machine running the tests from deciding an
    // order of providers.
    ctx.environment.clear();
    ctx.environment["PATH"] = std::getenv("PATH");
    ctx.environment["FAKE_LOG"] = log.string();
  }
  // Finishes each record that a test left in registered. A provider may have no fini, hence the
  // check. The pointers may refer to entries inside ctx, which works because ctx is a member and
  // lives until after TearDown.
  void TearDown() override {
    for (auto& [provider, user] : registered)
      if (provider->fini) provider->fini(user);
    setenv("PATH", saved_path.c_str(), 1);
  }
  // One program plays all the tools: it is linked under the tool's name, and its logs carry that
  // name. A tool that a test does not install is absent from bin.
  void install(const std::string& tool) {
    fs::create_symlink(fs::path(test_support::source_dir()) / "tests/qio/fake_tools/fake_tool", bin / tool);
  }
  // The provider's user record after a successful probe, or null.
  void* probe(const qio::Dialog_Provider& provider) {
    void* user = nullptr;
    if (!provider.init(&ctx, &user)) return nullptr;
    // Only a successful init is recorded, so TearDown never finishes a record that was not set up.
    registered.emplace_back(&provider, user);
    return user;
  }
  // Arguments are separated by NUL bytes, so the newline inside a kdialog filter list survives,
  // and an empty last argument comes back as an empty string instead of vanishing. The program
  // name is cut to its file name because a tool may be started by its full path. Without a log the
  // result is empty.
  std::vector<std::string> argv_of(const std::string& tool) {
    std::ifstream f(log / (tool + ".argv"), std::ios::binary);
    std::vector<std::string> args;
    for (std::string a; std::getline(f, a, '\0');) args.push_back(a);
    if (!args.empty()) args[0] = fs::path(args[0]).filename().string();
    return args;
  }

  fs::path dir, bin, log;
  std::string saved_path;
  qio::Context ctx;
  std::vector<std::pair<const qio::Dialog_Provider*, void*>> registered;
};

const std::vector<qio::File_Filter> IMAGES = {{"Images", {"png", "jpg"}}};
const std::vector<qio::File_Filter> TEXT_AND_IMAGES = {{"Text", {"txt"}}, {"Images", {"png", "jpg"}}};

TEST_F(Tools, ArgumentVectors) {
  using K = qio::Dialog_Kind;
  struct Case {
    const qio::Dialog_Provider* provider;
    K kind;
    std::string title, dir, file;
    std::vector<qio::File_Filter> filters;
    std::vector<std::string> argv;
  };
  const std::vector<std::string> yad = {"yad", "--on-top", "--no-escape", "--center", "--width=700", "--height=450"};
  // head is taken by value, so the shared yad prefix is not changed by the cases that extend it.
  auto with = [](std::vector<std::string> head, std::initializer_list<std::string> tail) {
    head.insert(head.end(), tail);
    return head;
  };
  // An empty title adds no option. Directory and file are joined by a slash, so "/home/u" with no
  // file gives "/home/u/", which names a folder and not a file u. With neither, zenity gets no
  // --filename, while kdialog still gets an empty start path. kdialog takes all filters in one
  // argument, one per line; zenity and yad take one option for each. Saving adds --save and
  // --confirm-overwrite for those two.
  const Case cases[] = {
      {&qio::kdialog_dialog_provider, K::OPEN_FILE, "", "/home/u", "a.txt", {},
       {"kdialog", "--getopenfilename", "/home/u/a.txt", ""}},
      {&qio::kdialog_dialog_provider, K::SAVE_FILE, "Save", "/home/u", "", TEXT_AND_IMAGES,
       {"kdialog", "--title=Save", "--getsavefilename", "/home/u/", "Text (*.txt)\nImages (*.png *.jpg)"}},
      {&qio::kdialog_dialog_provider, K::OPEN_FILE, "T", "", "a.txt", {{"Any", {}}},
       {"kdialog", "--title=T", "--getopenfilename", "a.txt", "Any ()"}},
      {&qio::kdialog_dialog_provider, K::OPEN_FOLDER, "Pick", "/home/u", "", {},
       {"kdialog", "--title=Pick", "--getexistingdirectory", "/home/u/", ""}},
      // A name from a shared project must not read as an option.
      {&qio::kdialog_dialog_provider, K::SAVE_FILE, "", "", "-x.flare", {},
       {"kdialog", "--getsavefilename", "./-x.flare", ""}},
      {&qio::kdialog_dialog_provider, K::OPEN_FILE, "", "", "", {}, {"kdialog", "--getopenfilename", ""}},
      {&qio::zenity_dialog_provider, K::OPEN_FILE, "", "/home/u", "a.txt", IMAGES,
       {"zenity", "--file-selection", "--filename=/home/u/a.txt", "--file-filter=Images (*.png, *.jpg)|*.png *.jpg"}},
      {&qio::zenity_dialog_provider, K::SAVE_FILE, "S", "/home/u", "", TEXT_AND_IMAGES,
       {"zenity", "--title=S", "--file-selection", "--filename=/home/u/", "--file-filter=Text (*.txt)|*.txt",
        "--file-filter=Images (*.png, *.jpg)|*.png *.jpg", "--save", "--confirm-overwrite"}},
      {&qio::zenity_dialog_provider, K::OPEN_FOLDER, "", "", "", {}, {"zenity", "--file-selection", "--directory"}},
      {&qio::zenity_dialog_provider, K::OPEN_FILE, "", "", "a.txt", {{"Any", {}}},
       {"zenity", "--file-selection", "--filename=a.txt", "--file-filter=Any ()|"}},
      {&qio::yad_dialog_provider, K::SAVE_FILE, "S", "/home/u", "a.txt", IMAGES,
       with(yad, {"--title=S", "--file", "--filename=/home/u/a.txt", "--file-filter=Images (*.png, *.jpg)|*.png *.jpg",
                  "--save", "--confirm-overwrite"})},
      {&qio::yad_dialog_provider, K::OPEN_FOLDER, "", "/d", "", {}, with(yad, {"--file", "--filename=/d/", "--directory"})},
  };
  for (const char* tool : {"kdialog", "zenity", "yad"}) install(tool);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    // The probe runs the tool as well and writes its own log. The dialog call below replaces that
    // log, so argv_of() sees the arguments of the dialog alone.
    void* user = probe(*c.provider);
    ASSERT_NE(user, nullptr);
    std::string out;
    // A folder request has neither a file name nor filters to pass, so the file and filters of
    // such a case are left empty and unused.
    bool ok = c.kind == K::OPEN_FILE   ? c.provider->open_file(user, c.title, c.dir, c.file, c.filters, &out)
              : c.kind == K::SAVE_FILE ? c.provider->save_file(user, c.title, c.dir, c.file, c.filters, &out)
                                       : c.provider->open_folder(user, c.title, c.dir, &out);
    EXPECT_TRUE(ok);
    EXPECT_EQ(argv_of(c.argv[0]), c.argv);
  }
}

TEST_F(Tools, AnswersAreTrimmedAndOnlyExitZeroCounts) {
  struct Case {
    const char* answer;
    const char* exit;
    bool stderr_flood;
    const char* stderr_text;
    std::string result;
    bool ok;
  };
  // Trimming covers Unicode blanks such as U+3000 and U+00A0 but only at the ends: the space in
  // "/tmp/a b" stays. The exit status alone decides success, so an empty answer with status 0 is a
  // success with an empty path, and "/tmp/chosen" with status 1 is dropped.
  const Case cases[] = {
      {"/tmp/x y.png\n", "0", false, "", "/tmp/x y.png", true},
      {"\u3000\u00a0/tmp/a b\u00a0\u3000", "0", false, "", "/tmp/a b", true},
      {"", "0", false, "", "", true},
      {"/tmp/chosen", "1", false, "", "", false},
      // What a tool says on standard error never becomes part of the path.
      {"/tmp/p.png\n", "0", false, "Gtk-WARNING **: something", "/tmp/p.png", true},
      // 256 KiB on standard error, more than its pipe holds, and an answer.
      {"/tmp/q.png", "0", true, "", "/tmp/q.png", true},
  };
  for (const char* tool : {"kdialog", "zenity", "yad"}) install(tool);
  for (const qio::Dialog_Provider* provider :
       {&qio::kdialog_dialog_provider, &qio::zenity_dialog_provider, &qio::yad_dialog_provider}) {
    // The second and third providers are probed with the settings of the last case still in
    // ctx.environment. That case has to keep exit status 0, or the probe would fail.
    void* user = probe(*provider);
    ASSERT_NE(user, nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(provider->name) + " " + c.answer);
      ctx.environment["FAKE_ANSWER"] = c.answer;
      ctx.environment["FAKE_EXIT"] = c.exit;
      ctx.environment["FAKE_STDERR"] = c.stderr_flood ? "1" : "";
      ctx.environment["FAKE_STDERR_TEXT"] = c.stderr_text;
      // A value left from before must be replaced in each case, also when the request fails and
      // the expected result is empty.
      std::string out = "stale";
      EXPECT_EQ(provider->open_file(user, "", "/tmp", "", {}, &out), c.ok);
      EXPECT_EQ(out, c.result);
    }
  }
}

TEST_F(Tools, ProbesRegisterOnlyToolsThatRun) {
  install("kdialog");
  install("zenity");
  EXPECT_NE(probe(qio::kdialog_dialog_provider), nullptr);
  EXPECT_EQ(argv_of("kdialog"), (std::vector<std::string>{"kdialog", "--version"}));
  EXPECT_EQ(probe(qio::yad_dialog_provider), nullptr);  // not installed
  // zenity is installed and starts, but its probe fails on the exit status: finding the program is
  // not enough.
  ctx.environment["FAKE_EXIT"] = "1";
  EXPECT_EQ(probe(qio::zenity_dialog_provider), nullptr);

  // The front end's order for a Qt desktop, now with real tables: the tools
  // that run, then "null".
  ctx.environment["FAKE_EXIT"] = "0";
  ctx.environment["XDG_CURRENT_DESKTOP"] = "KDE";
  install("yad");
  std::vector<const qio::Dialog_Provider*> saved = qio::g_desktop_dialog_providers;
  // There is no gtk3 table in this list, so the Qt order kdialog, gtk3, zenity, yad comes out
  // without it.
  qio::g_desktop_dialog_providers = {&qio::kdialog_dialog_provider, &qio::zenity_dialog_provider,
                                     &qio::yad_dialog_provider};
  qio::register_dialog_providers_for_desktop(&ctx);
  qio::g_desktop_dialog_providers = saved;
  std::vector<std::string> names;
  for (const qio::Registered_Dialog_Provider& r : ctx.dialog_providers) names.push_back(r.provider.name);
  EXPECT_EQ(names, (std::vector<std::string>{"kdialog", "zenity", "yad", "null"}));
  // These records were made by the registration and not by probe(), so they are handed to TearDown
  // here. The pointers go into ctx.dialog_providers, which must not grow or shrink afterwards.
  for (qio::Registered_Dialog_Provider& r : ctx.dialog_providers) registered.emplace_back(&r.provider, r.user);
}

// The program's start-up of the file system leaves every tool alone: the
// probes run when the providers are first needed, in the desktop's order.
TEST_F(Tools, StartUpRunsNoProbeAndTheFirstUseDoes) {
  for (const char* tool : {"kdialog", "zenity", "yad"}) install(tool);
  // Written as NUL-terminated name=value entries, the layout of /proc/<pid>/environ. The inner
  // block closes the stream, so the contents are on disk before init reads them.
  const fs::path environ = dir / "environ";
  {
    std::ofstream f(environ, std::ios::binary);
    const std::pair<std::string, std::string> vars[] = {
        {"PATH", std::getenv("PATH")}, {"FAKE_LOG", log.string()}, {"XDG_CURRENT_DESKTOP", "KDE"},
        {"HOME", dir.string()}};
    for (const auto& [name, value] : vars) f << name << '=' << value << '\0';
  }
  const qio::Init_Sources saved_sources = qio::g_init_sources;
  // init takes the environment from this file, which is how the started context comes to see a KDE
  // desktop and the log directory. The global sources are put back at the end.
  qio::g_init_sources.environ_file = environ.string();
  const std::vector<const qio::Dialog_Provider*> saved = qio::g_desktop_dialog_providers;
  qio::g_desktop_dialog_providers = {&qio::kdialog_dialog_provider, &qio::zenity_dialog_provider,
                                     &qio::yad_dialog_provider};
  // qts comes up first because qio::init() is given its context, and the two are taken down in the
  // opposite order below.
  qts::init();
  qio::Context started;
  ASSERT_TRUE(qio::init(&started, &qts::g_ctx));
  for (const char* tool : {"kdialog", "zenity", "yad"})
    EXPECT_FALSE(fs::exists(log / (std::string(tool) + ".argv"))) << tool << " ran during the start-up";
  EXPECT_TRUE(started.dialog_providers.empty());

  // This is the first use, so the probes run inside this call. "null" is registered too but does
  // not appear among the names.
  const qio::Dialog_Provider_Names list = qio::dialog_providers(&started);
  EXPECT_EQ(list.names, (std::vector<std::string_view>{"kdialog", "zenity", "yad"}));
  for (const char* tool : {"kdialog", "zenity", "yad"})
    EXPECT_EQ(argv_of(tool), (std::vector<std::string>{tool, "--version"}));

  // The providers are finished while the list under test is still installed; the globals are
  // restored last.
  qio::fini(&started);
  qts::fini();
  qio::g_desktop_dialog_providers = saved;
  qio::g_init_sources = saved_sources;
}

// ------------------------------------------------------------------ desktop

class Desktop : public Tools {
 protected:
  void SetUp() override {
    Tools::SetUp();
    install("xdg-open");
  }
  // The fake's arguments once it has written them.
  std::vector<std::string> opened() {
    // When the wait runs out the result is an empty list, so a handler that never started shows up
    // as a failed comparison.
    if (!test_support::wait_until([&] { return fs::exists(log / "xdg-open.pid"); })) return {};
    return argv_of("xdg-open");  // written before the pid
  }
};

TEST_F(Desktop, PathsReachTheOpenerCanonicalAndAsOneArgument) {
  const fs::path target = dir / "target";
  fs::create_directories(target);
  fs::create_directories(dir / "d");
  fs::create_symlink(target, dir / "l");
  const fs::path odd = dir / "a b'c;$(x)";
  fs::create_directories(odd);
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string path, expected;
  };
  // An empty path means the current directory. d/../l goes through the link l and comes out as
  // target. The odd name holds a space, a quote, a semicolon and $(x), and has to arrive unchanged
  // as one argument, which it would not if a shell split or expanded it. The expected values are
  // canonical as well, since the temporary directory may itself lie behind a link.
  const Case cases[] = {
      {"", fs::canonical(cwd).string()},
      {(dir / "d/../l").string(), fs::canonical(target).string()},
      {odd.string(), fs::canonical(odd).string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // opened() waits for the pid file to appear. One left from the previous case would end the
    // wait at once and the arguments of that earlier run would be read.
    fs::remove(log / "xdg-open.pid");
    EXPECT_TRUE(qio::open_in_desktop(&ctx, c.path));
    EXPECT_EQ(opened(), (std::vector<std::string>{"xdg-open", c.expected}));
  }
}

TEST_F(Desktop, AMissingPathStartsNothing) {
  EXPECT_FALSE(qio::open_in_desktop(&ctx, (dir / "missing").string()));
  // The absence of a start cannot be waited for, so an opener started by mistake gets 200 ms to
  // leave its pid file.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(log / "xdg-open.pid"));
}

// A handler that does not return does not hold the caller, and is reaped
// once it ends.
TEST_F(Desktop, TheCallerNeverWaitsForTheHandler) {
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ctx.environment["FAKE_FIFO"] = fifo.string();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(qio::spawn_desktop_opener(&ctx, "https://example.org/"));
  // Nothing has been written to the fifo yet, so a caller that waited for the handler would not
  // get this far at all. The generous limit keeps a slow machine from failing the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(opened(), (std::vector<std::string>{"xdg-open", "https://example.org/"}));
  std::ifstream pid_file(log / "xdg-open.pid");
  pid_t pid = 0;
  pid_file >> pid;
  ASSERT_GT(pid, 0);
  // The entry in /proc shows that the handler exists after the caller returned. An ended child
  // keeps its entry until its parent reaps it, which is why the entry's disappearance, checked at
  // the end, proves the reaping too.
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid)));
  // Opening a fifo for writing blocks until a reader has it open, so the word cannot be lost. The
  // temporary stream closes at the end of the statement, which also gives the reader its end of
  // file.
  std::ofstream(fifo) << "go";  // releases the handler
  // Gone, and no zombie either.
  EXPECT_TRUE(test_support::wait_until([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
}

}  // namespace
