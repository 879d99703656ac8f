#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "flamelux2/entry.h"
#include "qts/context.h"
#include "qts/runtime.h"

TEST(ProcessEntry, RunsMainAndReturnsZero) {
  char a0[] = "flamelux", a1[] = "--nosplash";
  char* argv[] = {a0, a1, nullptr};
  EXPECT_EQ(process_entry(2, argv), 0);
  EXPECT_EQ(program_args().size(), 2u);
  EXPECT_EQ(program_args()[1], "--nosplash");
  // main finished the task system it started.
  EXPECT_TRUE(qts::g_ctx.threads.empty());
}

TEST(ProcessEntry, ExecutableExitsZeroAndLogsVersion) {
  std::string cmd = std::string(FLAMELUX_EXE) + " --nosplash 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(out.find("Version: 1.0.8"), std::string::npos) << out;
}
