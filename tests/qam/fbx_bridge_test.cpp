// The FBX bridge with stand-in modules: the layout check, the hand-over of
// the option mask, the module's messages and the stream callbacks; and the
// "FBX" and "ABC" readers inside real asset requests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sched.h>
#include <string>
#include <vector>

#include "fake_mount.h"
#include "qam/fbx_records.h"
#include "qam/format_abc.h"
#include "qam/format_fbx.h"
#include "qam/qam.h"
#include "qio/stream.h"
#include "qio/stream_private.h"
#include "qts/context.h"
#include "qts/log_location.h"
#include "support/test_support.h"

namespace {

using qam::Status;

// ---------------------------------------------------------------- stub module

struct Stub {
  // The table stub_layouts hands out. Tests change it in place once Stub_Module has filled it, so
  // a mismatch is one altered number here.
  FBX_Record_Layout layouts[FBX_RECORD_COUNT];
  int imports = 0;
  uint64_t mask = 0;
  // Holds one entry per free call, in order, so a test can tell both how often the module was
  // asked to free and with which pointer.
  std::vector<::FBX_Scene*> freed;
  // What the import does with the callbacks it is given.
  void (*during_import)(const FBX_Log_Callbacks*, void*, const FBX_Stream_Callbacks*, void*) = nullptr;
  // The import returns this object's address as the module's opaque scene type. It is static
  // storage, so stub_free only records the pointer and must not delete it.
  qam::FBX_Scene scene;
} stub;

const FBX_Record_Layout* stub_layouts() { return stub.layouts; }
::FBX_Scene* stub_import(const FBX_Log_Callbacks* log, void* log_user, const FBX_Stream_Callbacks* stream,
                         void* stream_user, uint64_t mask) {
  // Counted before the callback runs, so that a callback may overwrite the count to report a
  // failure of its own.
  stub.imports += 1;
  stub.mask = mask;
  if (stub.during_import) stub.during_import(log, log_user, stream, stream_user);
  return reinterpret_cast<::FBX_Scene*>(&stub.scene);
}
void stub_free(::FBX_Scene* scene) { stub.freed.push_back(scene); }

// The entries are plain function pointers that carry no state, which is why the stub's state is
// the one file-level object that all of them share.
const qam::FBX_Module STUB_MODULE = {"stub", stub_layouts, stub_import, stub_free};

// Installs the stub with the application's own table for one test.
struct Stub_Module {
  // The module that was installed before. The destructor puts it back even when an ASSERT leaves
  // the test early, so the next test doesn't run against the stub.
  const qam::FBX_Module* saved;
  Stub_Module() {
    stub.imports = 0;
    stub.mask = 0;
    stub.freed.clear();
    stub.during_import = nullptr;
    // Copying the table afresh undoes whatever the previous test or case changed. The length is
    // that of the stub's table, so the application's table must hold at least FBX_RECORD_COUNT
    // records.
    std::memcpy(stub.layouts, qam::fbx_application_layouts().data(), sizeof stub.layouts);
    saved = qam::set_fbx_module(&STUB_MODULE);
  }
  ~Stub_Module() { qam::set_fbx_module(saved); }
};

// ---------------------------------------------------------------- fixture

template <typename F>
void wait_until(F condition) {
  while (!condition()) sched_yield();
}

// The header is 21 bytes: 20 characters and a closing zero. A tail of "body" therefore makes a
// file of 25 bytes, the size the request test expects to read back.
std::vector<uint8_t> fbx_file(std::string_view tail = "") {
  std::vector<uint8_t> b = {'K', 'a', 'y', 'd', 'a', 'r', 'a', ' ', 'F', 'B', 'X', ' ',
                            'B', 'i', 'n', 'a', 'r', 'y', ' ', ' ', 0};
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// The qts threads are set up once for the suite, while the store, the mount and the asset context
// are new for each test, so no file or cached asset carries over from one test to the next.
class Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(qts::resize(2)); }
  static void TearDownTestSuite() { qts::fini(); }

  void SetUp() override {
    // The cast picks the void* alternative of the request's source, which is the one fake::init
    // takes out with std::get. The mount then works on this store directly, so the store must
    // outlive it.
    qio::Mount_Request request{{}, static_cast<void*>(&store)};
    mount = qio::mount(&qctx, "fake", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &fake::kind, request);
    ASSERT_NE(mount, nullptr);
    ASSERT_TRUE(qam::init(&ctx, &qts::g_ctx, &qctx));
  }
  void TearDown() override {
    // The order matters: the asset context goes first, then the workers must run dry, and only
    // then does the mount go. A job still running could otherwise touch a stream on a mount that
    // no longer exists.
    qam::fini(&ctx);
    wait_until([] {
      // Queue and workers are looked at under one lock. An empty queue alone isn't enough, as a
      // worker may still be busy with the last job it took.
      qts::g_ctx.mutex.lock();
      bool idle = qts::g_ctx.queue.empty();
      for (qts::Worker_Thread* w : qts::g_ctx.threads) idle = idle && w->idle.load();
      qts::g_ctx.mutex.unlock();
      return idle;
    });
    qio::unmount(&qctx, mount);
  }

  // The path must already be in the store, which is why the callers put the file there first. The
  // stream can be written as well as read, as the callback test needs both.
  qio::Stream* open(std::string_view path, bool cached = false) {
    qio::Stream_Flags flags{qio::Stream_Flag::READ, qio::Stream_Flag::WRITE};
    if (cached) flags.add(qio::Stream_Flag::CACHED);
    return qio::stream_open_file_on(&qctx, mount, path, flags);
  }

  // A whole request by content (no format named): its final status; the
  // check sees its object while the resource is held.
  Status request(std::string_view path, uint64_t flags, const std::function<void(void*)>& check = {}) {
    qam::Resource* r = qam::read_file(&ctx, std::string("fake://") + std::string(path), "", flags);
    EXPECT_NE(r, nullptr);
    // ASSERT can't be used in a function that returns a value. PENDING is not a final status, so
    // the caller's comparison fails too.
    if (!r) return Status::PENDING;
    const Status s = qam::resource_wait(r);
    if (check) check(qam::resource_object(r));
    qam::dispose(&ctx, r);
    return s;
  }

  qio::Context qctx;
  fake::Store store;
  qam::Context ctx;
  qio::Mount* mount = nullptr;
};

// ---------------------------------------------------------------- layouts

TEST(FbxLayouts, TheLinkedModuleAgreesWithTheApplication) {
  const FBX_Record_Layout* native = qam::FBX_LINKED_MODULE.record_layouts();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(qam::fbx_layouts_agree(native));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Two tables that changed together would still agree, so a few of the module's figures are also
  // pinned as plain numbers.
  EXPECT_EQ(native[FBX_RECORD_BONE].size, 144u);
  EXPECT_EQ(native[FBX_RECORD_BONE].padding, 16u);
  EXPECT_EQ(native[FBX_RECORD_MESH].padding, 576u);
}

// The third mask adds bits 12 and 63 to the first, giving 0x8000000000001627. It would arrive
// changed if the bridge narrowed the mask to 32 bits or dropped bits it doesn't know.
TEST_F(Bridge, EqualTablesImportOnceWithTheRequestsMask) {
  Stub_Module module;
  store.put("a", fbx_file());
  for (uint64_t flags : {uint64_t(0x627), uint64_t(0x600), uint64_t(0x627) | uint64_t(1) << 12 | uint64_t(1) << 63}) {
    SCOPED_TRACE(flags);
    // One Stub_Module serves all three rounds, so the count has to start again for each, or the
    // second round would see 2.
    stub.imports = 0;
    qio::Stream* s = open("a");
    ASSERT_NE(s, nullptr);
    void* object = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(qam::fbx_read(&ctx, s, flags, &object));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(stub.imports, 1);
    EXPECT_EQ(stub.mask, flags);
    // The reader hands on the very pointer the module returned, not a copy of the scene.
    EXPECT_EQ(object, &stub.scene);
    qio::stream_close(s);
  }
}

// Each case alters the stub's table and names the exact text expected. Lines come record by record
// in table order, and within a record as padding, size, align; the application's value stands
// before the module's.
TEST_F(Bridge, LayoutMismatchesArePrintedAndRefuseTheImport) {
  struct Case {
    const char* name;
    void (*change)(FBX_Record_Layout*);
    std::string printed;
  } cases[] = {
      {"mesh size", [](FBX_Record_Layout* l) { l[FBX_RECORD_MESH].size = 704; },
       "size of FBX_Mesh\t\tdoes not match! application: 720, native: 704\n"},
      {"bone in every measure",
       [](FBX_Record_Layout* l) {
         // All three figures differ from the application's 144, 16 and 16, so this one record must
         // give three lines rather than stop at the first difference.
         l[FBX_RECORD_BONE] = {136, 8, 8};
       },
       "padding of FBX_Bone\t\tdoes not match! application: 16, native: 8\n"
       "size of FBX_Bone\t\tdoes not match! application: 144, native: 136\n"
       "align of FBX_Bone\t\tdoes not match! application: 16, native: 8\n"},
      {"two records, in table order",
       [](FBX_Record_Layout* l) {
         // The vertices are changed first but printed second, which shows that the output follows
         // the table.
         l[FBX_RECORD_VERTICES].padding = 0;
         l[FBX_RECORD_ANIMATION].align = 4;
       },
       "align of FBX_Animation\t\tdoes not match! application: 8, native: 4\n"
       "padding of FBX_Vertices\t\tdoes not match! application: 240, native: 0\n"},
  };
  store.put("a", fbx_file());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew in each round, so that the change of one case is gone before the next is applied.
    Stub_Module module;
    c.change(stub.layouts);
    qio::Stream* s = open("a");
    ASSERT_NE(s, nullptr);
    void* object = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(qam::fbx_read(&ctx, s, 0x627, &object));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    // The layouts are compared before the import is called, so a module with other record sizes
    // never gets to build a scene, and the object stays null.
    EXPECT_EQ(stub.imports, 0);
    EXPECT_EQ(object, nullptr);
    qio::stream_close(s);
  }
  // Inside a request the refusal ends it MALFORMED.
  Stub_Module module;
  stub.layouts[FBX_RECORD_MESH].size = 704;
  // The mismatch is printed here as well. It is captured only to keep it out of the test output,
  // since the loop above has checked the text.
  testing::internal::CaptureStdout();
  EXPECT_EQ(request("a", 0x627), Status::MALFORMED);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(stub.imports, 0);
}

// ---------------------------------------------------------------- messages

struct Message {
  // The texts are copied into strings because the views handed to a logger need not outlive the
  // call.
  Log_Level level;
  std::string text, file, procedure;
  int32_t line, column;
};
std::vector<Message> g_messages;

void record_located(void*, Log_Level level, std::string_view text, Logger_Options, const Log_Location& at) {
  g_messages.push_back({level, std::string(text), std::string(at.file), std::string(at.procedure), at.line, at.column});
}
// The marker in the file field makes a message that arrives by this path fail the comparison of
// locations below.
void record_plain(void*, Log_Level level, std::string_view text, Logger_Options, const std::source_location&) {
  g_messages.push_back({level, std::string(text), "(no location)", "", 0, 0});
}

TEST_F(Bridge, ModuleMessagesLogAtTheModulesLocation) {
  Stub_Module module;
  // Six messages go in and four come out: levels 0, 1 and 2 become ERROR, WARNING and INFO, while
  // 3 and -1 are outside that range and are dropped.
  stub.during_import = [](const FBX_Log_Callbacks* log, void* user, const FBX_Stream_Callbacks*, void*) {
    // The importing thread's logger is the one the bridge copied, whatever
    // the thread holds while the module runs.
    context().logger = Logger{};
    const FBX_Log_Location at{"Flamelux/src/context/import.cpp", "import_meshes", 77};
    log->log(user, 0, &at, "an error");
    log->log(user, 1, &at, "a warning");
    log->log(user, 2, &at, "an info");
    log->log(user, 3, &at, "level three");
    log->log(user, -1, &at, "level minus one");
    // Null names and a null text must arrive as empty strings, with the line number 5 kept.
    const FBX_Log_Location nameless{nullptr, nullptr, 5};
    log->log(user, 2, &nameless, nullptr);
  };
  store.put("a", fbx_file());
  qio::Stream* s = open("a");
  ASSERT_NE(s, nullptr);
  g_messages.clear();
  // The import runs on this thread and clears its logger, so the old one is saved here and put
  // back after the read.
  const Logger saved = context().logger;
  // Ties the plain logger to its located form. The context holds only record_plain, yet the
  // messages are expected through record_located.
  ASSERT_TRUE(register_located_logger(record_plain, record_located));
  context().logger = Logger{record_plain, nullptr, Log_Level::DEBUG, 0};
  void* object = nullptr;
  EXPECT_TRUE(qam::fbx_read(&ctx, s, 0, &object));
  context().logger = saved;
  qio::stream_close(s);
  // An ASSERT, because the checks below index the first four entries.
  ASSERT_EQ(g_messages.size(), 4u);
  const Log_Level levels[] = {Log_Level::ERROR, Log_Level::WARNING, Log_Level::INFO};
  const char* texts[] = {"an error", "a warning", "an info"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_messages[i].level, levels[i]);
    EXPECT_EQ(g_messages[i].text, texts[i]);
    EXPECT_EQ(g_messages[i].file, "Flamelux/src/context/import.cpp");
    EXPECT_EQ(g_messages[i].procedure, "import_meshes");
    EXPECT_EQ(g_messages[i].line, 77);
    EXPECT_EQ(g_messages[i].column, 0);
  }
  EXPECT_EQ(g_messages[3].text, "");
  EXPECT_EQ(g_messages[3].file, "");
  EXPECT_EQ(g_messages[3].procedure, "");
  EXPECT_EQ(g_messages[3].line, 5);
}

// ---------------------------------------------------------------- streams

TEST_F(Bridge, StreamCallbacksReadWriteAndSize) {
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "uncached");
    // Replaces the file in each round, so the cached round starts from the ten digits and not from
    // the bytes the first round wrote.
    store.put("s", {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
    qio::Stream* s = open("s", cached);
    ASSERT_NE(s, nullptr);
    qam::FBX_Callback_Data data{context(), s};
    auto& stats = qio::mount_private(mount)->statistics;
    const uint64_t read_before = stats.rd_bytes.load(), written_before = stats.wr_bytes.load();

    char buffer[8] = {};
    // The last two arguments are size and offset: 4 bytes from offset 3 are "3456". Below, 8 bytes
    // are asked for at offset 6, where only 4 of the 10 are left; that short read doesn't fail the
    // stream.
    EXPECT_EQ(qam::fbx_stream_read(&data, buffer, 4, 3), 4u);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_EQ(qam::fbx_stream_read(&data, buffer, 8, 6), 4u);  // fewer at the end
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(qam::fbx_stream_size(&data), 10u);
    EXPECT_EQ(qam::fbx_stream_write(&data, "ab", 2, 1), 2u);
    // The two reads moved 4 + 4 bytes and the write 2; asking for the size moved none. A cached
    // stream may exchange other amounts with the mount, so its figures aren't checked.
    if (!cached) {
      EXPECT_EQ(stats.rd_bytes.load() - read_before, 8u);
      EXPECT_EQ(stats.wr_bytes.load() - written_before, 2u);
    }
    // The write put "ab" over the digits 1 and 2, and a later read must see it, whether or not the
    // stream is cached.
    EXPECT_EQ(qam::fbx_stream_read(&data, buffer, 3, 0), 3u);
    EXPECT_EQ(std::string(buffer, 3), "0ab");

    // Reading at the end fails the stream: its size is 0 from then on.
    EXPECT_EQ(qam::fbx_stream_read(&data, buffer, 1, 10), 0u);
    EXPECT_EQ(qam::fbx_stream_size(&data), 0u);
    EXPECT_FALSE(qio::stream_read(s, buffer, 1));
    qio::stream_close(s);
  }
  // A size the mount cannot tell is 0 and fails the stream.
  std::shared_ptr<fake::File_Data> file = store.put("t", {1, 2, 3});
  qio::Stream* s = open("t");
  ASSERT_NE(s, nullptr);
  qam::FBX_Callback_Data data{context(), s};
  // Set only after the stream is open, through the data its handle shares, so the failure meets
  // the size callback and not the opening.
  file->stat_fails = true;
  EXPECT_EQ(qam::fbx_stream_size(&data), 0u);
  uint8_t b = 0;
  EXPECT_FALSE(qio::stream_read(s, &b, 1));
  qio::stream_close(s);
}

// ---------------------------------------------------------------- requests

TEST_F(Bridge, FbxFilesReachTheModuleByContent) {
  {
    // The inner scope ends the stub's installation, so the last request of this test reaches the
    // module that was there before.
    Stub_Module module;
    // The module reads the file through the callbacks.
    stub.during_import = [](const FBX_Log_Callbacks*, void*, const FBX_Stream_Callbacks* stream, void* user) {
      char head[21];
      // The stub has already counted this import, so -100 replaces the 1 and the check of the
      // count after the request fails.
      if (stream->size(user) != 25 || stream->read(user, head, 21, 0) != 21 || std::memcmp(head, "Kaydara", 7) != 0)
        stub.imports = -100;
    };
    store.put("scene.fbx", fbx_file("body"));
    EXPECT_EQ(request("scene.fbx", 0x627, [](void* object) { EXPECT_EQ(object, &stub.scene); }), Status::COMPLETED);
    EXPECT_EQ(stub.imports, 1);
    EXPECT_EQ(stub.mask, 0x627u);
    // Called while the stub is still installed, so that the release goes to stub_free. Freeing a
    // null scene afterwards must not reach the module, hence the count of 1 again.
    qam::fini(&ctx);  // releases the asset
    ASSERT_EQ(stub.freed.size(), 1u);
    EXPECT_EQ(stub.freed[0], reinterpret_cast<::FBX_Scene*>(&stub.scene));
    qam::fbx_free(&ctx, nullptr);
    EXPECT_EQ(stub.freed.size(), 1u);
    // The request below needs a live context, and so does the fini in TearDown.
    ASSERT_TRUE(qam::init(&ctx, &qts::g_ctx, &qctx));
  }
  // The linked module refuses bytes that are no FBX scene: the request ends
  // MALFORMED.
  store.put("other.fbx", fbx_file("other"));
  EXPECT_EQ(request("other.fbx", 0x627), Status::MALFORMED);
}

// A file that can't be opened gives an empty vector, not an error, so the caller has to check the
// size.
std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Bridge, AlembicFilesReachTheSceneReaderByContent) {
  const std::vector<uint8_t> bytes =
      file_bytes(std::filesystem::path(test_support::build_path("REFERENCE_DIR")) / "full_tree.abc");
  ASSERT_GT(bytes.size(), 64u);
  store.put("tree.abc", bytes);
  const auto three_animations = [](void* object) {
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(static_cast<qam::FBX_Scene*>(object)->animations.count, 3);
  };
  EXPECT_EQ(request("tree.abc", 0, three_animations), Status::COMPLETED);

  std::vector<uint8_t> cut = bytes;
  // The first half still begins like the whole file, so the cut shows up while reading, and the
  // request must end MALFORMED rather than deliver part of a scene.
  cut.resize(cut.size() / 2);
  store.put("cut.abc", cut);
  EXPECT_EQ(request("cut.abc", 0), Status::MALFORMED);
}

}  // namespace
