/*
 * Checks the qse writer against hand-written bytes, the reader against the writer, and both
 * against a separate Python decoder. Streams are compared as text: stream_json() reads a whole
 * stream and to_json() renders each value, pulling the contents of objects and arrays from the
 * same reader. Tree_Writer produces a random stream and the text expected for it side by side, so
 * a mismatch points at the writer or the reader. Other tests cut or damage streams and follow the
 * reader's offset and nesting level. Spans from writer_bytes() are used or copied before
 * destroy_writer() is called.
 */
#include "qse/qse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returns the bytes of a single value. They are copied out before the writer is destroyed, because
// the span refers to the writer's own memory.
Bytes written(const qse::Value& v) {
  qse::Writer w = qse::make_writer();
  EXPECT_TRUE(qse::write_value(w, v));
  auto b = qse::writer_bytes(w);
  Bytes out(b.begin(), b.end());
  qse::destroy_writer(w);
  return out;
}

// A value is one tag byte followed by a little-endian payload: -2 is 0xFE and seven times 0xFF,
// and 1.0 ends in 0xF0, 0x3F. Byte runs and strings put a four-byte length before their content.
// The last five rows expect success with no output, because write_value() does not open or close
// containers; that has its own functions.
TEST(Writer, GoldenBytes) {
  static const uint8_t two[2] = {7, 8};
  struct Row {
    const char* name;
    qse::Value value;
    Bytes bytes;
  } rows[] = {
      {"true", true, {0x01, 0x01}},
      {"Bool3", std::array<bool, 3>{true, false, true}, {0x03, 1, 0, 1}},
      {"Int -2", int64_t(-2), {0x05, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"Float 1.0", 1.0, {0x09, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"Int2", std::array<int64_t, 2>{1, 2}, {0x06, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
      {"Bytes", std::span<const uint8_t>(two), {0x0D, 2, 0, 0, 0, 7, 8}},
      {"empty string", std::string_view(""), {0x0E, 0, 0, 0, 0}},
      {"Object", qse::Object{1}, {}},
      {"Array", qse::Array{1}, {}},
      {"End", qse::End{}, {}},
      {"Error", qse::Error{}, {}},
      {"empty value", std::monostate{}, {}},
  };
  for (const Row& row : rows) EXPECT_EQ(written(row.value), row.bytes) << row.name;
}

TEST(Writer, ObjectWithOneMember) {
  qse::Writer w = qse::make_writer();
  qse::write_object_begin(w);
  qse::write_value(w, std::string_view("a"));
  qse::write_value(w, int64_t(1));
  ASSERT_TRUE(qse::write_end(w));
  auto b = qse::writer_bytes(w);
  // An object stores no member count: 0x11 opens it, then key and value follow each other until
  // 0x12. The key is tag 0x0E, length 1 and 0x61; the value is tag 0x05 and eight bytes.
  EXPECT_EQ(Bytes(b.begin(), b.end()),
            (Bytes{0x11, 0x0E, 0x01, 0, 0, 0, 0x61, 0x05, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x12}));
  qse::destroy_writer(w);
}

// Keys and values share one string table; a repeated text is a reference to
// the length field of its first occurrence.
TEST(Writer, RepeatedStringsBecomeReferences) {
  qse::Writer w = qse::make_writer();
  // Two raw bytes in front move the first string to offset 2, so its reference holds 3 and a
  // position counted from the first string would show.
  const uint8_t lead[2] = {0x11, 0x10};
  qse::write_raw_bytes(w, lead);
  qse::write_tag_and_string(w, "name");
  qse::write_value(w, std::string_view("other"));
  qse::write_value(w, std::string_view("name"));
  qse::write_value(w, std::string_view(""));
  qse::write_value(w, std::string_view(""));
  auto b = qse::writer_bytes(w);
  // A reference names the length field, one past the tag: "name" has its tag at 2 and is referred
  // to as 3. The second string starts at 2 + 1 + 4 + 4 = 11 and the first reference at 11 + 1 + 4
  // + 5 = 21. The empty string goes through the table too, with its tag at 26 and a reference to
  // 27.
  const Bytes expected = {0x11, 0x10, 0x0E, 4, 0, 0, 0, 'n', 'a', 'm', 'e',      // "name" at 2
                          0x0E, 5, 0, 0, 0, 'o', 't', 'h', 'e', 'r',             // "other" at 11
                          0x0F, 3, 0, 0, 0,                                     // "name" again
                          0x0E, 0, 0, 0, 0,                                     // "" at 26
                          0x0F, 27, 0, 0, 0};                                   // "" again
  EXPECT_EQ(Bytes(b.begin(), b.end()), expected);

  qse::Reader r = qse::make_reader(b);
  // Jumps straight to the reference, so the reader has to resolve it from the data and not from
  // strings it has read before.
  r.offset = 21;
  const qse::Value v = qse::read_value(r);
  ASSERT_TRUE(std::holds_alternative<std::string_view>(v));
  EXPECT_EQ(std::get<std::string_view>(v), "name");
  EXPECT_EQ(r.offset, 26);  // back after the reference
  // Moves to the second reference at 21 + 5 + 5 = 31, skipping the literal empty string; the comma
  // makes the offset change happen before the read.
  const qse::Value empty = (r.offset = 31, qse::read_value(r));
  EXPECT_EQ(std::get<std::string_view>(empty), "");
  qse::destroy_writer(w);
}

// Many distinct texts grow the table; every repeat is still found.
TEST(Writer, StringTableSurvivesGrowth) {
  qse::Writer w = qse::make_writer();
  // Each key is a temporary that is gone after its call, so the table cannot depend on the
  // caller's memory to recognize the repeats.
  for (int i = 0; i < 500; ++i) qse::write_tag_and_string(w, "key" + std::to_string(i));
  const size_t before = w.size;
  for (int i = 0; i < 500; ++i) qse::write_tag_and_string(w, "key" + std::to_string(i));
  // A repeat costs one tag byte and a four-byte position, whatever the length of the text. One
  // missed repeat would add more than 5 bytes and break the sum.
  EXPECT_EQ(w.size - before, 500u * 5);
  qse::destroy_writer(w);
}

// An allocator that refuses once `limit` bytes would be live.
struct Limited {
  size_t limit;
  // Bytes handed out minus bytes given back, by the sizes the caller states. It only returns to 0
  // if each block is freed with the size it was requested with.
  size_t live = 0;
  int refusals = 0;
};

void* limited_proc(void* data, Allocator_Mode mode, size_t size, size_t align, void* old_ptr, size_t old_size,
                   const std::source_location& loc) {
  auto* l = static_cast<Limited*>(data);
  Allocator heap = heap_allocator();
  switch (mode) {
    case Allocator_Mode::ALLOC:
      // The limit counts what is live at the same time, so an old block that is still held while a
      // larger one is requested counts too. With a limit of 8 and nothing live, 8 bytes pass and 9
      // are refused.
      if (l->live + size > l->limit) {
        ++l->refusals;
        return nullptr;
      }
      l->live += size;
      return heap.procedure(heap.data, mode, size, align, old_ptr, old_size, loc);
    case Allocator_Mode::FREE:
      l->live -= old_size;
      return heap.procedure(heap.data, mode, size, align, old_ptr, old_size, loc);
    default: return nullptr;
  }
}

TEST(Writer, FailureIsStickyAndReported) {
  // Zero refuses the first allocation and the larger limits let the writer fail later. Even the
  // largest must fail: 200 rounds write at least 9 + 5 = 14 bytes each, 2800 in all, against 1000.
  for (size_t limit : {0, 8, 100, 1000}) {
    SCOPED_TRACE(limit);
    Limited lim{limit};
    qse::Writer w = qse::make_writer(Allocator{limited_proc, &lim});
    bool ok = true;
    size_t size_at_failure = 0;
    for (int i = 0; i < 200 && ok; ++i) {
      // Only seven different keys occur, so both new strings and references are written before the
      // failure. The integer may already be in the stream when the key fails, which is why the
      // size is taken after the failing round.
      ok = qse::write_value(w, int64_t(i)) && qse::write_tag_and_string(w, "k" + std::to_string(i % 7));
      if (!ok) size_at_failure = w.size;
    }
    ASSERT_FALSE(ok);
    EXPECT_TRUE(w.failed);
    // Nothing is appended afterwards, not even what would fit.
    EXPECT_FALSE(qse::write_end(w));
    EXPECT_FALSE(qse::write_value(w, true));
    // On a working writer this call succeeds and writes nothing, as the table in GoldenBytes
    // shows; on a failed one it has to report the failure.
    EXPECT_FALSE(qse::write_value(w, qse::End{}));
    EXPECT_EQ(w.size, size_at_failure);
    EXPECT_GT(lim.refusals, 0);
    qse::destroy_writer(w);
    EXPECT_EQ(lim.live, 0u);
  }
}

// ---------------------------------------------------------------- reading

// One line of compact JSON per value, the decoder script's format.
void to_json(qse::Reader& r, const qse::Value& v, std::string& out);

template <typename T, size_t N>
void array_json(const std::array<T, N>& a, std::string& out) {
  out += '[';
  for (size_t i = 0; i < N; ++i) {
    if (i) out += ',';
    if constexpr (std::is_same_v<T, bool>) {
      out += a[i] ? "true" : "false";
    } else if constexpr (std::is_same_v<T, double>) {
      // Doubles are printed as their 64 bits, so the comparison involves no decimal rounding and
      // tells -0.0 from 0.0. 1.0 becomes {"f":4607182418800017408}.
      uint64_t bits;
      std::memcpy(&bits, &a[i], 8);
      out += "{\"f\":" + std::to_string(bits) + "}";
    } else {
      out += std::to_string(a[i]);
    }
  }
  out += ']';
}

// Renders v, which has already been read. The reader is only used for objects and arrays, whose
// contents are read up to and including their end.
void to_json(qse::Reader& r, const qse::Value& v, std::string& out) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
          std::string one;
          array_json(std::array<T, 1>{x}, one);
          // Reuses the array form for a single value and strips the brackets: "[5]" becomes "5".
          out += one.substr(1, one.size() - 2);
        } else if constexpr (std::is_same_v<T, std::span<const uint8_t>>) {
          out += "{\"bytes\":[";
          for (size_t i = 0; i < x.size(); ++i) out += (i ? "," : "") + std::to_string(x[i]);
          out += "]}";
        } else if constexpr (std::is_same_v<T, std::string_view>) {
          out += '"';
          // Text goes out without escaping, which suffices for the names the tests write.
          out += x;
          out += '"';
        } else if constexpr (std::is_same_v<T, qse::Object>) {
          out += "{\"object\":[";
          bool first = true;
          // An unreadable key ends the object just as its end does, so damaged input still
          // terminates here.
          for (qse::Value k = qse::read_value(r); !qse::is_end(k) && !qse::is_error(k); k = qse::read_value(r)) {
            out += first ? "[" : ",[";
            first = false;
            to_json(r, k, out);
            out += ',';
            to_json(r, qse::read_value(r), out);
            out += ']';
          }
          out += "]}";
        } else if constexpr (std::is_same_v<T, qse::Array>) {
          out += "{\"array\":[";
          bool first = true;
          for (qse::Value e = qse::read_value(r); !qse::is_end(e) && !qse::is_error(e); e = qse::read_value(r)) {
            if (!first) out += ',';
            first = false;
            to_json(r, e, out);
          }
          out += "]}";
        } else if constexpr (std::is_same_v<T, qse::Error>) {
          out += "ERROR";
        } else if constexpr (std::is_same_v<T, qse::End>) {
          out += "END";
        } else {
          array_json(x, out);
        }
      },
      v);
}

// Expects a complete stream. A failed read leaves the offset where it was, so the loop advances
// only while values can be read.
std::string stream_json(std::span<const uint8_t> data) {
  qse::Reader r = qse::make_reader(data);
  std::string out = "[";
  while (r.offset < int64_t(data.size())) {
    if (out.size() > 1) out += ',';
    to_json(r, qse::read_value(r), out);
  }
  return out + "]";
}

// A random value tree, written as it is generated, with the JSON that a
// faithful reader must give back.
struct Tree_Writer {
  // Must stay the first member: the tests build the struct with a generator in braces, which
  // initializes the members in order.
  std::mt19937_64 rng;
  qse::Writer w = qse::make_writer();
  std::string json;

  int pick(int n) { return int(rng() % uint64_t(n)); }
  std::string text() {
    static const char* words[] = {"pos", "name", "value", "", "color_space", "keys", "a"};
    // Two of three texts come from the short list, so strings repeat often and many are written as
    // references; the empty string is among them.
    return pick(3) ? words[pick(7)] : "t" + std::to_string(pick(1000));
  }
  double real() {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    return d == d ? d : 0.5;  // any bit pattern but NaN (JSON of NaN bits would still match)
  }

  void value(int depth) {
    // Kinds 15 and 16 are the object and the array. From depth 4 on only the 15 leaf kinds are
    // drawn, which bounds the recursion.
    const int kind = depth > 3 ? pick(15) : pick(17);
    const qse::Value v = [&]() -> qse::Value {
      switch (kind) {
        case 0: return pick(2) == 1;
        case 1: return std::array<bool, 2>{pick(2) == 1, true};
        case 2: return std::array<bool, 3>{false, pick(2) == 1, true};
        case 3: return std::array<bool, 4>{true, false, pick(2) == 1, false};
        case 4: return int64_t(rng());
        case 5: return std::array<int64_t, 2>{int64_t(rng()), -1};
        case 6: return std::array<int64_t, 3>{0, int64_t(rng()), 7};
        case 7: return std::array<int64_t, 4>{1, 2, 3, int64_t(rng())};
        case 8: return real();
        case 9: return std::array<double, 2>{real(), -0.0};
        case 10: return std::array<double, 3>{real(), 1.5, real()};
        case 11: return std::array<double, 4>{real(), real(), real(), 0.25};
        // Kinds from 12 on are written in the branches below, where the bytes or text behind a
        // view stay alive for the call. This placeholder is never written.
        default: return std::monostate{};
      }
    }();
    if (kind < 12) {
      qse::write_value(w, v);
      std::string s;
      // Kinds below 12 hold no container, so to_json() never reads from this empty reader.
      qse::Reader none;
      to_json(none, v, s);
      json += s;
    } else if (kind == 12) {
      Bytes b(size_t(pick(6)));
      for (auto& x : b) x = uint8_t(rng());
      qse::write_value(w, std::span<const uint8_t>(b));
      json += "{\"bytes\":[";
      for (size_t i = 0; i < b.size(); ++i) json += (i ? "," : "") + std::to_string(b[i]);
      json += "]}";
    } else if (kind <= 14) {
      const std::string t = text();
      qse::write_value(w, std::string_view(t));
      json += "\"" + t + "\"";
    } else if (kind == 15) {
      qse::write_object_begin(w);
      json += "{\"object\":[";
      const int n = pick(5);
      for (int i = 0; i < n; ++i) {
        const std::string k = text();
        // The same name can occur twice in one object. Members are therefore compared in stream
        // order, not looked up by name.
        qse::write_tag_and_string(w, k);
        json += (i ? ",[\"" : "[\"") + k + "\",";
        value(depth + 1);
        json += "]";
      }
      qse::write_end(w);
      json += "]}";
    } else {
      qse::write_array_begin(w);
      json += "{\"array\":[";
      const int n = pick(5);
      for (int i = 0; i < n; ++i) {
        if (i) json += ",";
        value(depth + 1);
      }
      qse::write_end(w);
      json += "]}";
    }
  }
};

TEST(Reader, RandomTreesRoundTrip) {
  for (uint64_t seed = 0; seed < 10000; ++seed) {
    Tree_Writer t{std::mt19937_64(seed)};
    // stream_json() puts brackets around the whole stream, so the expected text needs them as
    // well.
    t.json = "[";
    t.value(0);
    t.json += "]";
    ASSERT_FALSE(t.w.failed);
    // The output of mt19937_64 is fixed by the C++ standard, so the printed seed is enough to
    // rebuild the failing tree.
    ASSERT_EQ(stream_json(qse::writer_bytes(t.w)), t.json) << "seed " << seed;
    qse::destroy_writer(t.w);
  }
}

// Samples for the independent decoder, which must print what this reader
// reads.
TEST(Reader, PythonDecoderAgrees) {
  const auto dir = test_support::output_dir();
  std::string paths, expected;
  for (uint64_t seed = 0; seed < 20; ++seed) {
    Tree_Writer t{std::mt19937_64(1000 + seed)};
    // A top-level object so that every sample holds nested content.
    qse::write_object_begin(t.w);
    for (int i = 0; i < 6; ++i) {
      qse::write_tag_and_string(t.w, "member" + std::to_string(i % 3));
      t.value(1);
    }
    qse::write_end(t.w);
    // Two bytes that are no known tag, placed after the object; both decoders must read each as an
    // empty value and print null.
    const uint8_t unknown[2] = {19, 255};
    qse::write_raw_bytes(t.w, unknown);
    const auto path = dir / ("sample_" + std::to_string(seed) + ".qse");
    auto b = qse::writer_bytes(t.w);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the script opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    paths += " " + path.string();
    expected += stream_json(b) + "\n";
    qse::destroy_writer(t.w);
  }
  const std::string cmd = "python3 " + test_support::source_dir() + "/tests/qse/qse_decode.py" + paths;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string got;
  char buf[4096];
  // The output is read to its end before pclose(), since the script could otherwise block on a
  // full pipe.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) got.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(got, expected);
}

struct Hook_Log {
  std::vector<std::pair<int64_t, int64_t>> steps;  // (offset before, offset after)
};

// Logs the reader's offset next to the one announced, which works because the hook is called
// before the reader moves.
void log_hook(qse::Reader& r, int64_t offset) {
  static_cast<Hook_Log*>(r.udata)->steps.push_back({r.offset, offset});
}

// A stream cut anywhere reads as far as it holds, then gives Error; the
// failed read leaves the reader where it began and the hook never sees a
// step past the data.
TEST(Reader, TruncationGivesErrorWithoutMoving) {
  qse::Writer w = qse::make_writer();
  qse::write_object_begin(w);
  qse::write_tag_and_string(w, "pos");
  qse::write_value(w, std::array<double, 3>{1, 2, 3});
  qse::write_tag_and_string(w, "bytes");
  const uint8_t payload[3] = {1, 2, 3};
  qse::write_value(w, std::span<const uint8_t>(payload));
  qse::write_tag_and_string(w, "pos");
  qse::write_value(w, int64_t(-5));
  qse::write_end(w);
  const auto full = qse::writer_bytes(w);

  // Tries each prefix, from the empty one to the one that lacks just the closing tag.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    Hook_Log log;
    qse::Reader r = qse::make_reader(full.first(cut), log_hook, &log);
    int reads = 0;
    int64_t before = 0;
    for (;;) {
      before = r.offset;
      if (qse::is_error(qse::read_value(r))) break;
      ++reads;
    }
    ASSERT_LT(reads, 9);  // the whole stream holds 9 values
    EXPECT_EQ(r.offset, before);
    for (auto [from, to] : log.steps) {
      EXPECT_LT(from, to);
      EXPECT_LE(to, int64_t(cut));
    }
    // Reading on fails in place.
    EXPECT_TRUE(qse::is_error(qse::read_value(r)));
    EXPECT_EQ(r.offset, before);
  }
  qse::destroy_writer(w);
}

TEST(Reader, BrokenReferenceLeavesTheReaderAtTheReference) {
  // String_Refs to position 3, where only two bytes remain, and past the end.
  const uint8_t data[] = {0x01, 0x00, 0x0F, 4, 0, 0, 0, 0x0F, 200, 0, 0, 0};
  // The reference at 2 names position 4, where the bytes 0, 0, 0, 0x0F give a length of 251658240,
  // far more than the twelve bytes there are. The one at 7 names position 200. Either way the
  // reader must come back from the jump to the tag it started at.
  for (int64_t at : {2, 7}) {
    qse::Reader r = qse::make_reader(data);
    r.offset = at;
    EXPECT_TRUE(qse::is_error(qse::read_value(r)));
    EXPECT_EQ(r.offset, at);
  }
}

TEST(Reader, UnknownTagsAreEmptyValuesOfOneByte) {
  const uint8_t data[] = {19, 255, 0x01, 0x01, 200};
  Hook_Log log;
  qse::Reader r = qse::make_reader(data, log_hook, &log);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(qse::read_value(r)));
  EXPECT_EQ(r.offset, 1);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(qse::read_value(r)));
  EXPECT_EQ(r.offset, 2);
  EXPECT_EQ(std::get<bool>(qse::read_value(r)), true);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(qse::read_value(r)));
  EXPECT_TRUE(qse::is_error(qse::read_value(r)));
  EXPECT_EQ(r.offset, 5);
  // The failed read at the end adds no step: 0 to 1, 1 to 2, 2 to 3, 3 to 4 and 4 to 5 are all
  // there is.
  EXPECT_EQ(log.steps.size(), 5u);  // tag, tag, tag + payload, tag
  EXPECT_EQ(log.steps[2], (std::pair<int64_t, int64_t>{2, 3}));
}

TEST(Reader, StringsAndBytesAreViewsIntoTheData) {
  const Bytes data = written(std::string_view("hello"));
  qse::Reader r = qse::make_reader(data);
  const auto s = std::get<std::string_view>(qse::read_value(r));
  // The text starts behind one tag byte and four length bytes. The view has no copy of its own, so
  // it is valid only as long as data is.
  EXPECT_EQ(static_cast<const void*>(s.data()), static_cast<const void*>(data.data() + 5));

  qse::Reader c = qse::make_reader(data);
  EXPECT_EQ(qse::read_and_clone_string(c), std::optional<std::string>("hello"));
  const Bytes number = written(int64_t(4));
  qse::Reader n = qse::make_reader(number);
  EXPECT_EQ(qse::read_and_clone_string(n), std::nullopt);
  // A value of another type gives no string but is still consumed: one tag byte and eight payload
  // bytes.
  EXPECT_EQ(n.offset, 9);  // the value was read
}

// {"a": {"x": 1, "y": [1, {"z": 2}]}, "b": 2} then a trailing true.
Bytes nested_sample() {
  // The offsets matter to DamagedObjectsEndEarly: the value of "x" takes bytes 14 to 22, the value
  // of "b" bytes 64 to 72, the outer end is byte 73 and the trailing true makes it 76 bytes.
  qse::Writer w = qse::make_writer();
  qse::write_object_begin(w);
  qse::write_tag_and_string(w, "a");
  qse::write_object_begin(w);
  qse::write_tag_and_string(w, "x");
  qse::write_value(w, int64_t(1));
  qse::write_tag_and_string(w, "y");
  qse::write_array_begin(w);
  qse::write_value(w, int64_t(1));
  qse::write_object_begin(w);
  qse::write_tag_and_string(w, "z");
  qse::write_value(w, int64_t(2));
  qse::write_end(w);
  qse::write_end(w);
  qse::write_end(w);
  qse::write_tag_and_string(w, "b");
  qse::write_value(w, int64_t(2));
  qse::write_end(w);
  qse::write_value(w, true);
  auto b = qse::writer_bytes(w);
  Bytes out(b.begin(), b.end());
  qse::destroy_writer(w);
  return out;
}

TEST(Reader, SkipToEndPassesUnreadNestedObjects) {
  const Bytes data = nested_sample();
  // Each row leaves the reader at another depth inside "a", from not opened at all to the object
  // within the array at level 4.
  struct Row {
    const char* how;  // what the consumer does with member "a"
  } rows[] = {{"leave"}, {"open"}, {"read x"}, {"into array"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    qse::Reader r = qse::make_reader(data);
    const auto outer = std::get<qse::Object>(qse::read_value(r));
    EXPECT_EQ(outer.level, 1);
    qse::Read_Result k = qse::skip_to_end(r, outer.level);
    ASSERT_TRUE(k.ok);
    EXPECT_EQ(std::get<std::string_view>(k.value), "a");
    const std::string how = row.how;
    if (how != "leave") {
      const auto inner = std::get<qse::Object>(qse::read_value(r));
      EXPECT_EQ(inner.level, 2);
      if (how != "open") {
        qse::Read_Result x = qse::skip_to_end(r, inner.level);
        EXPECT_EQ(std::get<std::string_view>(x.value), "x");
        if (how == "into array") {
          qse::Read_Result y = qse::skip_to_end(r, inner.level);
          EXPECT_EQ(std::get<std::string_view>(y.value), "y");
          const auto arr = std::get<qse::Array>(qse::read_value(r));
          EXPECT_EQ(std::get<int64_t>(qse::next_element(r, arr.level).value), 1);
          EXPECT_EQ(std::get<qse::Object>(qse::next_element(r, arr.level).value).level, 4);
          EXPECT_EQ(r.level, 4);
        }
      }
    }
    // One call has to climb from wherever the row stopped, up to three levels, and return the next
    // key of the outer object instead of a key or an end from further in.
    k = qse::skip_to_end(r, outer.level);
    ASSERT_TRUE(k.ok);
    EXPECT_EQ(std::get<std::string_view>(k.value), "b");
    EXPECT_EQ(r.level, 1);
    // "b"'s value left unread: the object ends, the level is back to 0.
    k = qse::skip_to_end(r, outer.level);
    EXPECT_FALSE(k.ok);
    EXPECT_TRUE(qse::is_end(k.value));
    EXPECT_EQ(r.level, 0);
    // Reading the trailing true shows that the outer end was consumed and nothing beyond it.
    EXPECT_EQ(std::get<bool>(qse::read_value(r)), true);
  }
}

TEST(Reader, DamagedObjectsEndEarly) {
  Bytes data = nested_sample();
  // Leaves 70 of 76 bytes, so only 6 of the 9 bytes of the value of "b" remain.
  data.resize(data.size() - 6);  // cut inside the value of "b"
  qse::Reader r = qse::make_reader(data);
  const auto outer = std::get<qse::Object>(qse::read_value(r));
  EXPECT_TRUE(qse::skip_to_end(r, outer.level).ok);
  const qse::Read_Result b = qse::skip_to_end(r, outer.level);
  EXPECT_TRUE(b.ok);
  EXPECT_EQ(std::get<std::string_view>(b.value), "b");
  const qse::Read_Result end = qse::skip_to_end(r, outer.level);
  EXPECT_FALSE(end.ok);
  // Error instead of End is how a caller tells a damaged object from one that simply has no more
  // members.
  EXPECT_TRUE(qse::is_error(end.value));

  // Twenty bytes end inside the integer of "x", so passing over "a" fails before "b" can be found.
  qse::Reader a = qse::make_reader(std::span<const uint8_t>(data).first(20));
  const auto o = std::get<qse::Object>(qse::read_value(a));
  qse::skip_to_end(a, o.level);
  EXPECT_FALSE(qse::skip_to_end(a, o.level).ok);  // the unread nested object is cut
}

TEST(Reader, NextElementWalksArrays) {
  qse::Writer w = qse::make_writer();
  qse::write_array_begin(w);
  qse::write_value(w, 1.5);
  qse::write_array_begin(w);
  qse::write_value(w, 2.5);
  qse::write_end(w);
  qse::write_value(w, std::string_view("s"));
  qse::write_end(w);
  qse::write_value(w, int64_t(9));
  qse::Reader r = qse::make_reader(qse::writer_bytes(w));
  const auto arr = std::get<qse::Array>(qse::read_value(r));
  EXPECT_EQ(std::get<double>(qse::next_element(r, arr.level).value), 1.5);
  EXPECT_EQ(std::get<qse::Array>(qse::next_element(r, arr.level).value).level, 2);  // left unread
  // The unread inner array is passed over as a whole, so the next element is "s" and not 2.5 or
  // the inner end.
  EXPECT_EQ(std::get<std::string_view>(qse::next_element(r, arr.level).value), "s");
  const qse::Read_Result end = qse::next_element(r, arr.level);
  EXPECT_FALSE(end.ok);
  EXPECT_TRUE(qse::is_end(end.value));
  EXPECT_EQ(r.level, 0);
  EXPECT_EQ(std::get<int64_t>(qse::read_value(r)), 9);
  qse::destroy_writer(w);
}

}  // namespace
