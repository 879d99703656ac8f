/*
 * Checks the text qlf::format gives for one entry under different option sets, and the pure
 * helpers beside it: reading a day from a file name, the RC4 stream and the split of a time into a
 * UTC date. The tests compare against literal results, mostly in tables, and entry() supplies an
 * entry with fixed values. No test here starts the logging service or touches a file, so none
 * depends on order.
 */
#include <gtest/gtest.h>

#include "qlf/context.h"

namespace {

// 2024-03-05 01:02:03 UTC.
constexpr int64_t T = 1709600523LL * 1000000000LL;

// The procedure is a full signature on purpose: the expected lines show that format cuts it down
// to "mount()". The column, 7, appears in none of them.
qlf::Entry entry(int32_t level, std::string text = "Mounted 'x'") {
  qlf::Entry e;
  e.level = level;
  e.text = std::move(text);
  e.location = {"Flamelux/src/qio/context.cpp", 42, 7, "qio::Mount* qio::mount(qio::Context*, std::string_view)"};
  e.time = T;
  e.thread_id = 77;
  e.process_id = 4242;
  return e;
}

// Has neither a process, a thread nor a colour option; cases that need one add it with |, so the
// lines without it stay comparable.
const qlf::Options FILE_OPTIONS{qlf::Option::LEVEL_HEADER, qlf::Option::DATE,  qlf::Option::TIME,
                                qlf::Option::LONG_FILE_PATH, qlf::Option::LINE, qlf::Option::PROCEDURE};

}  // namespace

TEST(Format, Lines) {
  qlf::Options term = FILE_OPTIONS | qlf::Option::TERMINAL_COLOR;
  qlf::Options short_path{qlf::Option::SHORT_FILE_PATH};
  qlf::Options line_proc{qlf::Option::LINE, qlf::Option::PROCEDURE, qlf::Option::THREAD_ID};
  struct Row {
    int32_t level;
    qlf::Options options;
    const char* line;
  } rows[] = {
      {10, FILE_OPTIONS, "[INFO ] --- [2024-03-05 01:02:03] [Flamelux/src/qio/context.cpp:42:mount()] Mounted 'x'\n"},
      {20, term,
       "\x1b[33m[WARN ] --- \x1b[0m[2024-03-05 01:02:03] [Flamelux/src/qio/context.cpp:42:mount()] Mounted 'x'\n"},
      {25, term,
       "\x1b[0m[WARN ] --- \x1b[0m[2024-03-05 01:02:03] [Flamelux/src/qio/context.cpp:42:mount()] Mounted 'x'\n"},
      {0, {qlf::Option::LEVEL_HEADER, qlf::Option::TERMINAL_COLOR}, "\x1b[90m[DEBUG] --- \x1b[0mMounted 'x'\n"},
      {40, {qlf::Option::LEVEL_HEADER}, "[FATAL] --- Mounted 'x'\n"},
      {35, {qlf::Option::LEVEL_HEADER}, "[ERROR] --- Mounted 'x'\n"},
      {10, short_path, "[context.cpp] Mounted 'x'\n"},
      {10, line_proc, "[42:mount()] [77] Mounted 'x'\n"},
      {10, line_proc | qlf::Option::PROCESS_ID, "[42:mount()] [pid 4242] [77] Mounted 'x'\n"},
      {10, FILE_OPTIONS | qlf::Option::PROCESS_ID,
       "[INFO ] --- [2024-03-05 01:02:03] [Flamelux/src/qio/context.cpp:42:mount()] [pid 4242] Mounted 'x'\n"},
      {10, {qlf::Option::TIME}, "[01:02:03] Mounted 'x'\n"},
      {10, {}, "Mounted 'x'\n"},
  };
  // Levels between the named ones are covered too: 25 still gets the WARN header but a plain
  // "\x1b[0m" instead of the yellow of 20, and 35 gets ERROR. The level is streamed to tell which
  // row failed.
  for (const Row& r : rows) EXPECT_EQ(qlf::format(entry(r.level), r.options), r.line) << r.level;
}

// A file that processes share names the process on every line of an entry
// of several lines (the banner, a stop's counts); a terminal line does not
// repeat its head.
TEST(Format, EveryLineOfAnEntryNamesItsProcess) {
  const qlf::Options pid_only{qlf::Option::PROCESS_ID};
  const std::string head = "[INFO ] --- [2024-03-05 01:02:03] [Flamelux/src/qio/context.cpp:42:mount()] [pid 4242] ";
  struct Row {
    const char* text;
    qlf::Options options;
    std::string lines;
  } rows[] = {
      {"a: 1 frame\nb: 2 frames", FILE_OPTIONS | qlf::Option::PROCESS_ID,
       head + "a: 1 frame\n" + head + "b: 2 frames\n"},
      {"\n _\n|_|\n", pid_only, "[pid 4242] \n[pid 4242]  _\n[pid 4242] |_|\n"},
      {"one\n\nthree", pid_only, "[pid 4242] one\n[pid 4242] \n[pid 4242] three\n"},
      {"", pid_only, "[pid 4242] \n"},
      {"a\nb", FILE_OPTIONS,
       "[INFO ] --- [2024-03-05 01:02:03] [Flamelux/src/qio/context.cpp:42:mount()] a\nb\n"},
  };
  // A newline at the end closes the last line and opens no further one: "\n _\n|_|\n" gives three
  // lines, the first empty. An empty text still gives one line with its head.
  for (const Row& r : rows) EXPECT_EQ(qlf::format(entry(10, r.text), r.options), r.lines) << r.text;
}

// The path is cut to start at the "Flamelux" folder, and a bare procedure name gets its "()" just
// as a full signature does.
TEST(Format, PathBeforeRootIsDropped) {
  qlf::Entry e = entry(10);
  e.location.file = "/build/x/Flamelux/src/a.cpp";
  e.location.procedure = "run";
  EXPECT_EQ(qlf::format(e, {qlf::Option::LONG_FILE_PATH, qlf::Option::PROCEDURE}), "[Flamelux/src/a.cpp:run()] Mounted 'x'\n");
}

// Results are nanoseconds, the table holds seconds. A day up to 31 is accepted in a shorter month:
// 31 February 2024 comes out as 2 March, 1709337600.
TEST(FilenameToTime, Dates) {
  struct Row {
    const char* name;
    std::optional<int64_t> seconds;
  } rows[] = {
      {"2024-03-05.log", 1709596800},
      {"2024-02-31.log", 1709337600},  // counts on into March
      {"1970-01-01.log", 0},
      {"2024-13-01.log", std::nullopt},
      {"2024-00-01.log", std::nullopt},
      {"2024-01-32.log", std::nullopt},
      {"0000-01-01.log", std::nullopt},
      {"notes.txt", std::nullopt},
      {"2024-03-05.log.gz", std::nullopt},
      {"2024-3x-05.log", std::nullopt},
      {"-03-05.log", std::nullopt},
  };
  for (const Row& r : rows) {
    std::optional<int64_t> t = qlf::filename_to_time(r.name);
    // Tests whether a value is present, not whether it is nonzero, so the 1970 row with 0 seconds
    // is still compared.
    if (r.seconds) {
      ASSERT_TRUE(t.has_value()) << r.name;
      EXPECT_EQ(*t, *r.seconds * 1000000000LL) << r.name;
    } else {
      EXPECT_FALSE(t.has_value()) << r.name;
    }
  }
}

TEST(Rc4, PublishedVector) {
  // The widely published test vector: key "Key", plaintext "Plaintext".
  qlf::Rc4 r;
  qlf::rc4_init(&r, "Key");
  const char* plain = "Plaintext";
  uint8_t out[9];
  qlf::rc4_run(&r, plain, out, 9);
  const uint8_t want[9] = {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3};
  EXPECT_EQ(0, std::memcmp(out, want, 9));
}

TEST(Rc4, KeystreamRunsOnAcrossCalls) {
  qlf::Rc4 a, b;
  qlf::rc4_init(&a, "0123456789abcdef");
  qlf::rc4_init(&b, "0123456789abcdef");
  std::string text = "first line\nsecond line\n";
  std::string whole(text.size(), '\0'), parts(text.size(), '\0');
  qlf::rc4_run(&a, text.data(), whole.data(), text.size());
  // 11 is the length of "first line\n". The second call must go on at keystream byte 11; starting
  // over would make the second line differ from the one enciphered in one piece.
  qlf::rc4_run(&b, text.data(), parts.data(), 11);
  qlf::rc4_run(&b, text.data() + 11, parts.data() + 11, text.size() - 11);
  EXPECT_EQ(whole, parts);
}

TEST(DateOf, Utc) {
  qlf::Date d = qlf::date_of(T);
  EXPECT_EQ(d, (qlf::Date{2024, 3, 5}));
  // One nanosecond before midnight still belongs to the day before.
  EXPECT_EQ(qlf::date_of(1709596800LL * 1000000000LL - 1), (qlf::Date{2024, 3, 4}));
}
