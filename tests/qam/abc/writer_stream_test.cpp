// Archives written through a file stream of the virtual file system.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "qam/abc/archive_write.h"
#include "qam/fake_mount.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/stream.h"
#include "qio/stream_private.h"
#include "support/test_support.h"

using namespace alembic;

namespace {

struct Host_Files {
  qio::Context ctx;
  std::filesystem::path dir = test_support::temp_dir();
  Host_Files() {
    ctx.sys_mount = qio::mount_unlocked(&ctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
  }
  ~Host_Files() {
    while (!ctx.mounts.empty()) qio::unmount_unlocked(&ctx, qio::mount_handle(ctx.mounts.back()));
    std::filesystem::remove_all(dir);
  }
};

}  // namespace

TEST(WriterStream, OnlyACompleteArchiveIsLeftOnDisk) {
  for (bool complete : {true, false}) {
    SCOPED_TRACE(complete);
    Host_Files h;
    ASSERT_NE(h.ctx.sys_mount, nullptr);
    const std::string path = (h.dir / "out.abc").string();
    qio::Stream* s = qio::stream_open_file_on(
        &h.ctx, h.ctx.sys_mount, path,
        {qio::Stream_Flag::WRITE, qio::Stream_Flag::CREATE, qio::Stream_Flag::REMOVE_ON_FAILURE});
    ASSERT_NE(s, nullptr);
    Writer_Stream channel;
    writer_stream_init(channel, s);
    Writer w;
    ASSERT_TRUE(writer_init_internal(w, &channel));
    // A 6-slot root group with versions; the rest stays empty.
    Write_Result root = write_u64_aligned(w, 6);
    ASSERT_TRUE(root.ok);
    const uint8_t root_ref[8] = {uint8_t(root.value)};
    ASSERT_TRUE(channel.write(&channel, root_ref, 8, 8));
    ASSERT_TRUE(patch_slot(w, root.value, 0, write_aligned(w, 0).value));
    ASSERT_TRUE(patch_slot(w, root.value, 1, write_aligned(w, 10716).value));
    for (uint64_t k : {3, 4, 5}) ASSERT_TRUE(patch_slot(w, root.value, k, EMPTY_DATA));
    Write_Result top = write_archive_root(w, {}, {});
    ASSERT_TRUE(top.ok);
    ASSERT_TRUE(patch_slot(w, root.value, 2, top.value));
    // Writing past the end is refused without failing the stream.
    const int64_t size = int64_t(*qio::stream_size(s));
    EXPECT_FALSE(channel.write(&channel, "x", 1, size + 1));
    EXPECT_TRUE(channel.write(&channel, "", 0, size + 1));
    EXPECT_FALSE(channel.seek(&channel, 1, -1));

    EXPECT_EQ(writer_destroy(w, complete), complete);
    EXPECT_EQ(qio::stream_close(s), complete);
    ASSERT_EQ(std::filesystem::exists(path), complete);
    if (!complete) continue;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(int64_t(bytes.size()), size);
    EXPECT_EQ(bytes[5], 0xFF);
    Archive_Result r = load_ogawa_archive_from_data(bytes);
    EXPECT_EQ(r.error, Error::None);
    EXPECT_NE(r.archive.top, nullptr);
    archive_destroy(r.archive);
  }
}

// A writer that gives up marks its stream failed without a transfer of its
// own: the file sees only the writes that carried bytes, so a stream opened
// with REMOVE_ON_FAILURE drops it at close and nothing else reaches it.
TEST(WriterStream, GivingUpFailsTheStreamWithoutWritingToItsFile) {
  qio::Context ctx;
  fake::Store store;
  qio::Mount* mount = qio::mount(&ctx, "fake", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &fake::kind,
                                 qio::Mount_Request{{}, static_cast<void*>(&store)});
  ASSERT_NE(mount, nullptr);
  std::shared_ptr<fake::File_Data> file = store.put("out.abc", {});
  qio::Stream* s = qio::stream_open_file_on(&ctx, mount, "out.abc", {qio::Stream_Flag::WRITE});
  ASSERT_NE(s, nullptr);
  Writer_Stream channel;
  writer_stream_init(channel, s);
  ASSERT_TRUE(channel.write(&channel, "abcd", 4, 0));
  channel.fail(&channel);
  EXPECT_FALSE(qio::stream_private(s)->good);
  EXPECT_EQ(file->empty_writes, 0);
  EXPECT_FALSE(qio::stream_close(s));
  EXPECT_EQ(file->bytes, (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
  qio::unmount(&ctx, mount);
}
