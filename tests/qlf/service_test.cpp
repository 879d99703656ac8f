// The logging service end to end: a "home" mount on a per-test folder, an
// injected wall clock, the writer thread and the day files.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <type_traits>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qlf/context.h"
#include "qts/thread.h"
#include "support/test_support.h"
#include "support/wait.h"
#include "support/process_limit.h"

namespace {

namespace fs = std::filesystem;

// Atomic because tests move the clock while threads of the running service may read it.
std::atomic<int64_t> g_now{0};
int64_t fake_now() { return g_now.load(); }
// A plain bool will do, as it is changed only while the service is stopped.
bool g_terminal = false;
bool fake_terminal() { return g_terminal; }

constexpr int64_t S = 1000000000LL;
// 2024-03-05 00:00:00 UTC.
constexpr int64_t MARCH_5 = 1709596800LL * S;

// A file that is missing reads as an empty string, so a check that some text is absent passes on
// it as well; pair such a check with one for text that must be there.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives each test its own folder, mounts and clock around the one global qlf::g_ctx. SetUp leaves
// the service unstarted, so a test can log early messages before it calls start() or qlf::init.
// TearDown calls qlf::fini even when the test did so itself or never started the service, so fini
// has to accept both.
class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::temp_dir();
    qlf::hooks.now_ns = fake_now;
    qlf::hooks.stdout_is_terminal = fake_terminal;
    // 10:00:00 on 5 March, the time the expected lines carry.
    g_now = MARCH_5 + 10 * 3600 * S;
    // Every test starts from a service that never ran, as in a fresh
    // process: after an earlier test's fini, messages would print at once
    // instead of waiting for the start.
    qlf::g_ctx.early_mutex.lock();
    qlf::g_ctx.status.store(qlf::Status::UNSTARTED);
    qlf::g_ctx.print_directly.store(false);
    qlf::g_ctx.early_disabled.store(false);
    qlf::g_ctx.early_mutex.unlock();
    qts::init();
    ctx.qts_ctx = &qts::g_ctx;
    ctx.sys_mount = qio::mount_unlocked(&ctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
    ctx.home_mount = qio::mount_unlocked(&ctx, "home", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE},
                                         &qio::path_kind, {{}, dir.string()});
    ASSERT_TRUE(ctx.sys_mount && ctx.home_mount);
    saved = context().logger;
    context().logger = qlf::logger();
  }
  // The service stops first, while its mounts, clock hook and thread context still exist. Key and
  // encryption flag live in the global context and would otherwise carry over into the next test.
  void TearDown() override {
    qlf::fini();
    context().logger = saved;
    qlf::g_ctx.key.clear();
    qlf::g_ctx.encrypt_files = false;
    while (!ctx.mounts.empty()) qio::unmount_unlocked(&ctx, qio::mount_handle(ctx.mounts.back()));
    qts::fini();
    qlf::hooks = {};
  }
  // The terminal options can be dropped only after init, which sets them, and under options_mutex,
  // because the writer thread reads its options under it. Tests that check standard output call
  // qlf::init directly instead.
  void start() {
    qlf::init(&ctx);
    // Keep the test output quiet: the file is what is checked.
    qlf::g_ctx.options_mutex.lock();
    qlf::g_ctx.terminal_options.reset();
    qlf::g_ctx.options_mutex.unlock();
  }
  fs::path day(const char* name) { return dir / "logs" / name; }

  fs::path dir;
  qio::Context ctx;
  Logger saved;
};

}  // namespace

TEST_F(Service, EarlyMessagesComeFirstInOrder) {
  qlog::info("early one");
  qlog::warn("early two");
  start();
  qlog::info("after start");
  qlf::fini();
  std::string text = read_file(day("2024-03-05.log"));
  size_t a = text.find("early one"), b = text.find("early two"), c = text.find("Initialized QLF in"),
         d = text.find("after start");
  // npos is the largest size_t, so a missing "early two" fails the comparison with c, which is
  // known to be found.
  ASSERT_NE(a, std::string::npos) << text;
  ASSERT_NE(c, std::string::npos) << text;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);
  EXPECT_NE(text.find("[INFO ] --- [2024-03-05 10:00:00] [Flamelux/tests/qlf/service_test.cpp:"), std::string::npos)
      << text;
}

TEST_F(Service, TextLocationsAreKeptUntilWritten) {
  start();
  {
    // The texts die before the writer thread formats the entry.
    std::string file = "Flamelux/src/context/mesh_import.cpp", procedure = "read_polygons";
    qlog::write_at(context().logger, Log_Level::WARNING, "from the module", {file, procedure, 321, 0});
    // Overwriting with the same length reuses the buffer, so an entry that kept only a view of the
    // text would show x's in the file instead of the path.
    file.assign(file.size(), 'x');
    procedure.assign(procedure.size(), 'y');
  }
  qlog::info("after");
  qlf::fini();
  const std::string text = read_file(day("2024-03-05.log"));
  EXPECT_NE(text.find(fmt::format("[WARN ] --- [2024-03-05 10:00:00] [Flamelux/src/context/mesh_import.cpp:321:read_polygons()] "
                                  "[pid {}] from the module",
                                  ::getpid())),
            std::string::npos)
      << text;
}

// Written entries are freed as they are written: the service holds only the
// ones still to write, however many came before.
TEST_F(Service, WrittenEntriesAreNotKept) {
  start();
  for (int i = 0; i < 20000; ++i) qlog::info("message {}", i);
  // Waits before fini, so that it is the running writer that lets the entries go and not the
  // shutdown. With none held, the last message must already be readable in the file.
  EXPECT_TRUE(test_support::wait_until([] { return qlf::entries_held() == 0; }));
  EXPECT_NE(read_file(day("2024-03-05.log")).find("message 19999\n"), std::string::npos);
  qlf::fini();
}

// Age is counted from the date in the name, since all these files were created just now. At 10:00
// on 5 March 2024, 2023-09-04 is 183 days and 10 hours old and goes, while 2023-09-05 is 182 days
// and 10 hours old and stays; at 13:00 it is three hours older and goes too. The limit therefore
// lies between those two ages.
TEST_F(Service, ExpiryKeepsYoungAndForeignFiles) {
  fs::create_directories(dir / "logs" / "sub");
  for (const char* n : {"2023-09-04.log", "2023-09-05.log", "2024-01-01.log", "notes.txt", "2023-01-01.bak"})
    std::ofstream(dir / "logs" / n) << "x";
  start();
  qlf::fini();
  EXPECT_FALSE(fs::exists(day("2023-09-04.log")));
  for (const char* n : {"2023-09-05.log", "2024-01-01.log", "notes.txt", "2023-01-01.bak", "sub"})
    EXPECT_TRUE(fs::exists(day(n))) << n;
  // The removal is itself logged, into the day's file.
  EXPECT_NE(read_file(day("2024-03-05.log")).find("Removing expired log home://logs/2023-09-04.log"),
            std::string::npos);

  g_now = MARCH_5 + 13 * 3600 * S;  // three hours later the next one is due
  start();
  qlf::fini();
  EXPECT_FALSE(fs::exists(day("2023-09-05.log")));
  EXPECT_TRUE(fs::exists(day("2024-01-01.log")));
}

TEST_F(Service, SecondStartSameDayAppends) {
  start();
  qlog::info("run one");
  qlf::fini();
  start();
  qlog::info("run two");
  qlf::fini();
  std::string text = read_file(day("2024-03-05.log"));
  // This alone would also pass with "run two" missing, as npos is larger than any position; the
  // next check rules that out.
  EXPECT_LT(text.find("run one"), text.find("run two"));
  EXPECT_NE(text.find("run two"), std::string::npos);
}

TEST_F(Service, RotationAtMidnight) {
  g_now = MARCH_5 + (24 * 3600 - 1) * S;  // 23:59:59
  start();
  auto old_has = [&](const char* text) { return read_file(day("2024-03-05.log")).find(text) != std::string::npos; };
  // Waits, for 5000 tries, until the start message is in the file, so that the writer has nothing
  // left to do when the mutex is taken below.
  for (int i = 0; i < 5000 && !old_has("Initialized QLF in"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Hold the writer between taking the entry and writing it (it reads its
  // options first), and let midnight pass meanwhile.
  qlf::g_ctx.options_mutex.lock();
  // Logs while this thread holds options_mutex, so a logging call must not need that mutex itself
  // while the writer runs.
  qlog::info("before midnight");
  // An empty queue, read under its own mutex, means the writer has taken the entry; it now waits
  // for options_mutex with the entry unwritten.
  for (bool taken = false; !taken;) {
    qlf::g_ctx.event.mutex.lock();
    taken = qlf::g_ctx.queue.empty();
    qlf::g_ctx.event.mutex.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  g_now = MARCH_5 + (24 * 3600 + 1) * S;
  qlf::g_ctx.options_mutex.unlock();
  qlf::fini();
  std::string old_day = read_file(day("2024-03-05.log"));
  std::string new_day = read_file(day("2024-03-06.log"));
  EXPECT_NE(old_day.find("[2024-03-05 23:59:59] [Flamelux/tests/qlf/service_test.cpp:"), std::string::npos) << old_day;
  EXPECT_NE(old_day.find("before midnight"), std::string::npos) << "an entry taken after midnight stays in its day";
  // "Rotating logs" has to end the first line of the new file: with the first newline at 100, the
  // 13 characters must start at 87. A missing text or an empty file fails as well.
  EXPECT_EQ(new_day.find("Rotating logs"), new_day.find('\n') - std::string_view("Rotating logs").size()) << new_day;
}

TEST_F(Service, FiniWaitsForEveryQueuedMessage) {
  start();
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([t, logger = qlf::logger()] {
      // The logger is set per thread through context(), so each new thread installs its own copy
      // before it logs.
      context().logger = logger;
      for (int i = 0; i < 1000; ++i) qlog::info("t{} m{}", t, i);
    });
  for (auto& t : ts) t.join();
  qlf::fini();
  std::string text = read_file(day("2024-03-05.log"));
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // At least 8 * 1000 lines; the service adds lines of its own, such as the start message, so the
  // count is not exact.
  EXPECT_GE(lines, 8000u);
  EXPECT_NE(text.find("t7 m999\n"), std::string::npos);
  EXPECT_NE(text.find("t0 m0\n"), std::string::npos);
}

// Both runs append to one file that must decode in a single pass from its first byte. The second
// start therefore has to continue the keystream at the length the file already has; if it began
// again, "secret two" would come out as noise.
TEST_F(Service, EncipheredFileDecodesFromFirstByteAcrossStarts) {
  const std::string key = "0123456789abcdef";
  qlf::g_ctx.key = key;
  qlf::g_ctx.encrypt_files = true;
  start();
  qlog::info("secret one");
  qlf::fini();
  start();
  qlog::info("secret two");
  qlf::fini();
  std::string raw = read_file(day("2024-03-05.log"));
  EXPECT_EQ(raw.find("secret"), std::string::npos);
  qlf::Rc4 r;
  qlf::rc4_init(&r, key);
  std::string plain(raw.size(), '\0');
  qlf::rc4_run(&r, raw.data(), plain.data(), raw.size());
  EXPECT_NE(plain.find("] secret one\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("] secret two\n"), std::string::npos) << plain;

  // The same bytes through an independent implementation.
  fs::path out = test_support::output_dir();
  fs::copy_file(day("2024-03-05.log"), out / "2024-03-05.enciphered.log", fs::copy_options::overwrite_existing);
  // openssl wants the key as hex bytes, here the characters of key from '0' as 30 to 'f' as 66, so
  // a change of key has to be made in both places.
  std::string cmd = "openssl enc -d -rc4 -K 30313233343536373839616263646566 -provider legacy -provider default -in '" +
                    (out / "2024-03-05.enciphered.log").string() + "' -out '" + (out / "2024-03-05.deciphered.log").string() +
                    "' 2>/dev/null";
  // Where openssl is missing or refuses the cipher, the comparison is left out and the checks
  // above stand alone.
  if (std::system(cmd.c_str()) == 0) {
    EXPECT_EQ(read_file(out / "2024-03-05.deciphered.log"), plain);
  }
}

TEST_F(Service, EncryptWithoutKeyWritesPlainTextAndWarnsOnce) {
  qlf::g_ctx.encrypt_files = true;
  start();
  qlog::info("visible one");
  qlog::info("visible two");
  qlf::fini();
  std::string text = read_file(day("2024-03-05.log"));
  EXPECT_NE(text.find("visible two"), std::string::npos);
  // Two messages were logged, so a warning given per message would be found again by the second
  // search, which starts just past the first hit.
  size_t first = text.find("without a key");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("without a key", first + 1), std::string::npos);
}

TEST_F(Service, LogFolderThatIsAFilePrintsAtOnceAndKeepsNothing) {
  // A plain file of that name keeps the service from making its folder, so init cannot open a day
  // file.
  std::ofstream(dir / "logs") << "not a folder";
  qlog::info("waiting early");
  testing::internal::CaptureStdout();
  qlf::init(&ctx);
  qlog::error("straight out");
  // The capture ends right after the call, without fini, so both messages must have been printed
  // by then. The early one was logged before the capture began, which shows that init printed it.
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("waiting early"), std::string::npos) << out;
  EXPECT_NE(out.find("[ERROR] --- "), std::string::npos);
  EXPECT_NE(out.find("straight out"), std::string::npos);
  EXPECT_TRUE(qlf::g_ctx.early_entries.empty());
}

// Becomes a user whose process limit its threads already reach (the
// superuser is not held to it), starts the service and ends with 0 when the
// day's file holds every message in order, the writer thread refused.
[[noreturn]] void logging_at_the_process_limit(uid_t uid, const fs::path& dir, void (*start)(),
                                               const fs::path& file) {
  // The folder was made by the superuser; the new user must be able to create the logs in it.
  fs::permissions(dir, fs::perms::all);
  test_support::become_user_with_threads_left(uid, 0);
  qlog::info("early one");
  start();
  qlog::info("after start");
  qlog::error("straight into the file");
  qlf::fini();
  const std::string text = read_file(file);
  size_t at = 0;
  for (const char* part : {"early one",
                           "The log has no writer thread (cannot start a thread: the user's process limit is reached): "
                           "each message is written as it is logged",
                           "after start", "straight into the file"}) {
    // Searching on from the previous hit checks the order as well as the presence of each part.
    const size_t found = text.find(part, at);
    if (found == std::string::npos) {
      std::fprintf(stderr, "missing or out of order: %s\n%s", part, text.c_str());
      // A status other than 0 fails the death test, and _Exit leaves without running destructors
      // or exit handlers in this child.
      std::_Exit(6);
    }
    at = found;
  }
  std::_Exit(0);
}

// With no thread to write it (the user's process limit reached), the log
// file is still written, by the threads that log, in order.
TEST_F(Service, WithoutItsWriterThreadTheFileIsStillWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to become another user";
  // In this style the child runs the test binary afresh up to the EXPECT_EXIT, instead of going on
  // from a fork of a process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The lambda below must convert to a plain function pointer and so cannot capture this; a static
  // pointer reaches the fixture. Its type is the class TEST_F generates, through which the
  // protected start() is accessible.
  static std::remove_pointer_t<decltype(this)>* self;
  self = this;
  // A user of this test alone, so that no other process of it comes or goes.
  const uid_t uid = uid_t(500000 + ::getpid() % 100000);
  EXPECT_EXIT(logging_at_the_process_limit(uid, dir, [] { self->start(); }, day("2024-03-05.log")),
              testing::ExitedWithCode(0), "");
}

TEST_F(Service, WriteAfterFiniPrints) {
  start();
  qlf::fini();
  // start() has turned the terminal copy off, so the output caught here shows that printing after
  // fini does not depend on those options.
  testing::internal::CaptureStdout();
  qlog::warn("Leaked {} assets", 3);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[WARN ] --- "), std::string::npos);
  EXPECT_NE(out.find("Leaked 3 assets"), std::string::npos);
}

TEST_F(Service, TerminalColourOnlyOnATerminal) {
  for (bool terminal : {false, true}) {
    g_terminal = terminal;
    // Not start(), which would drop the very options checked here. The terminal is asked about at
    // init, so each value needs a new run.
    qlf::init(&ctx);
    qlf::g_ctx.options_mutex.lock();
    ASSERT_TRUE(qlf::g_ctx.terminal_options.has_value());
    EXPECT_EQ(qlf::g_ctx.terminal_options->has(qlf::Option::TERMINAL_COLOR), terminal);
    EXPECT_FALSE(qlf::g_ctx.file_options.has(qlf::Option::TERMINAL_COLOR));
    qlf::g_ctx.options_mutex.unlock();
    qlf::fini();
  }
}

// A message whose caller printed it on the terminal itself goes to the file
// and is not printed again, whether the service runs or could not start;
// the others are printed and kept.
TEST_F(Service, PrintedMessagesAreKeptButNotPrintedAgain) {
  struct Case {
    const char* name;
    bool log_folder_is_a_file;
  };
  for (const Case& c : {Case{"running", false}, Case{"unavailable", true}}) {
    SCOPED_TRACE(c.name);
    // Runs the fixture by hand so that each case gets an empty folder and a service that never
    // started.
    TearDown();
    SetUp();
    if (c.log_folder_is_a_file) std::ofstream(dir / "logs") << "not a folder";
    qlf::write_printed(Log_Level::ERROR, "early, said by its caller");
    testing::internal::CaptureStdout();
    qlf::init(&ctx);
    qlf::write_printed(Log_Level::INFO, "said by its caller");
    qlog::info("said by the log");
    // Stops the service before the capture ends, so that whatever the writer thread still had to
    // print is included.
    qlf::fini();
    const std::string out = testing::internal::GetCapturedStdout();
    // This text is also part of the early message, so the one search covers both.
    EXPECT_EQ(out.find("said by its caller"), std::string::npos) << out;
    EXPECT_NE(out.find("said by the log"), std::string::npos) << out;
    if (c.log_folder_is_a_file) continue;
    const std::string text = read_file(day("2024-03-05.log"));
    // The leading "] " keeps the second text from matching inside the early message, and equal
    // first and last positions mean it was written once.
    for (const char* kept : {"] early, said by its caller\n", "] said by its caller\n", "] said by the log\n"}) {
      const size_t at = text.find(kept);
      EXPECT_TRUE(at != std::string::npos && at == text.rfind(kept)) << "once: " << kept << "\n" << text;
    }
    // The location is that of the code calling write_printed, not of the service.
    EXPECT_NE(text.find("[ERROR] --- [2024-03-05 10:00:00] [Flamelux/tests/qlf/service_test.cpp:"), std::string::npos)
        << text;
  }
}
