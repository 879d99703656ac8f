#pragma once
// A context with the host mount registered as "sys", a per-test folder, and a
// counting fake kind that keeps its files in memory and records every call.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/stream.h"
#include "support/test_support.h"

namespace qio_test {

struct Call {
  std::string op;  // "read", "write", "truncate", "mkdir", "remove", "open"
  uint64_t size = 0;
  uint64_t offset = 0;
  std::string path;
  bool operator==(const Call&) const = default;
};

struct Fake_Store {
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<Call> calls;
  qio::File_Flags last_open_flags;
  uint64_t capacity = UINT64_MAX;    // writes stop at this file length
  std::set<std::string> mkdir_fails;  // paths whose mkdir answers false
  std::string abspath_prefix;        // empty: abspath fails; else prefix + path
  bool init_fails = false;
  int finis = 0;

  std::vector<Call> of(std::string_view op) const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.op == op) out.push_back(c);
    return out;
  }
};

// Request source: a pointer to the Fake_Store.
extern const qio::Mount_Operations fake_kind;

inline qio::Mount_Request fake_request(Fake_Store* store) { return {{}, static_cast<void*>(store)}; }

class Qio : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_support::temp_dir();
    ctx.sys_mount = qio::mount_unlocked(&ctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
    ASSERT_NE(ctx.sys_mount, nullptr);
  }
  void TearDown() override {
    while (!ctx.mounts.empty()) {
      qio::Mount* last = qio::mount_handle(ctx.mounts.back());
      ASSERT_TRUE(qio::unmount_unlocked(&ctx, last)) << "a test left files open";
    }
    std::filesystem::remove_all(dir);
  }

  std::string host(std::string_view name) const { return (dir / name).string(); }

  qio::Mount* mount_fake(Fake_Store* s, std::string_view label = "fake") {
    return qio::mount(&ctx, label, {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &fake_kind, fake_request(s));
  }

  Fake_Store store;  // outlives the mounts, which TearDown removes
  qio::Context ctx;
  std::filesystem::path dir;
};

std::string read_host(const std::string& path);
void write_host(const std::string& path, std::string_view bytes);
// The first line of a shell command's output.
std::string shell(const std::string& command);

}  // namespace qio_test
