// Hot reload in a source folder: what each edit reports and what the
// context holds afterwards.
#include <gtest/gtest.h>

#include <fstream>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/mount.h"
#include "qio/mount_mem.h"
#include "qri/compiler.h"
#include "qri/file.h"
#include "qri/hot_reload.h"
#include "qri/lifecycle.h"
#include "qri/program.h"
#include "qri/technique.h"
#include "support/log_recorder.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qri;

// The modules form the import graph A -> M -> T and B -> T, with C on its own, and the technique
// user imports A. The tests' expectations follow from that shape. The context is declared after
// the file system it is given, so it is destroyed first.
struct Hot_Reload : ::testing::Test {
  qio::Context files;
  std::unique_ptr<Context> ctx = std::make_unique<Context>();
  fs::path dir = test_support::temp_dir();

  void SetUp() override {
    files.sys_mount = qio::mount_unlocked(&files, "sys", {qio::Mount_Flag::READ}, &qio::sys_kind, {});
    files.mem_mount =
        qio::mount_unlocked(&files, "mem", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::mem_kind, {});
    // The folder is set and filled before init, which reads it to build the starting modules and
    // techniques.
    set_source_directory(dir.string());
    put("render/modules/t.glsl", "#pragma QVX name T\nfloat t;\n");
    put("render/modules/a.glsl", "#pragma QVX name A\n#pragma QVX import M\nfloat a;\n");
    put("render/modules/m.glsl", "#pragma QVX name M\n#pragma QVX import T\nfloat m;\n");
    put("render/modules/b.glsl", "#pragma QVX name B\n#pragma QVX import T\n");
    put("render/modules/c.glsl", "#pragma QVX name C\n");
    put("render/techniques/user.glsl", user_text(""));
    Context_Description d;
    d.qio_ctx = &files;
    ASSERT_TRUE(init(*ctx, "qri-null", {"render/modules"}, d, {"render/techniques"}));
  }
  // The context ends before its mounts go. The source folder is set outside the fixture's own
  // members, so it is emptied again here for the next test.
  void TearDown() override {
    testing::internal::CaptureStdout();
    fini(ctx.get());
    testing::internal::GetCapturedStdout();
    set_source_directory("");
    while (!files.mounts.empty()) qio::unmount_unlocked(&files, qio::mount_handle(files.mounts.back()));
  }
  // The extra text goes after main, so edits made through this helper differ only at the end of
  // the file.
  static std::string user_text(const std::string& extra) {
    return "#pragma QVX name user\n#pragma QVX configuration general FOR_MAIN\n#pragma QVX shader compute\n"
           "#pragma QVX import A\nvoid main() {}\n" + extra;
  }
  // Binary mode keeps the bytes exactly as given. The stream is a temporary and closes at the end
  // of its statement, so the next pass reads a complete file.
  void put(const std::string& rel, const std::string& text) {
    const fs::path p = dir / "qri" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // One pass, as the job runs it; the lines it printed.
  std::string pass() {
    // The flag is raised by hand because the job is called directly here, on the test's own
    // thread. The pass must lower it again.
    ctx->hot_reload_queued = true;
    testing::internal::CaptureStdout();
    hot_reload(ctx.get(), 0);
    EXPECT_FALSE(ctx->hot_reload_queued);
    return testing::internal::GetCapturedStdout();
  }
};

// Unchanged content must also leave the records alone, hence the comparison of addresses and not
// just of output.
TEST_F(Hot_Reload, NothingChangedPrintsNothing) {
  Technique* user = ctx->techniques.at("user");
  Module* t = ctx->modules.at("T");
  EXPECT_EQ(pass(), "");
  put("render/modules/t.glsl", "#pragma QVX name T\nfloat t;\n");  // the same bytes rewritten
  EXPECT_EQ(pass(), "");
  EXPECT_EQ(ctx->techniques.at("user"), user);
  EXPECT_EQ(ctx->modules.at("T"), t);
}

TEST_F(Hot_Reload, AnEditedModuleReplacesWhatReachesItAndRecompilesItsUsers) {
  Technique* user = ctx->techniques.at("user");
  Technique_Program& tp = *find_technique_program(*user, "FOR_MAIN", 0);
  // The first evaluation asks for the program, execute lets it be built, and the second evaluation
  // returns it. The same sequence follows the reload below.
  technique_program_evaluate(*ctx, tp);
  execute(*ctx);
  Program* in_use = technique_program_evaluate(*ctx, tp).first;
  ASSERT_TRUE(in_use);
  // The technique imports only A, so this text reaches its source through A, then M, then T.
  put("render/modules/t.glsl", "#pragma QVX name T\nfloat t2;\n");
  const std::string out = pass();
  // T changed, and with it every module from which T is reached: A, M, B.
  for (const char* line : {"Module \"T\" changed\n", "Module \"A\" changed\n", "Module \"M\" changed\n",
                           "Module \"B\" changed\n", "Technique \"user\" changed\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << " in " << out;
  // The search includes the quotes, so it matches C only as a whole name.
  EXPECT_EQ(out.find("\"C\""), std::string::npos);
  // The technique kept its address; its program keeps rendering until the
  // new one is built from the new source.
  EXPECT_EQ(ctx->techniques.at("user"), user);
  EXPECT_EQ(technique_program_evaluate(*ctx, tp).first, in_use);
  ASSERT_TRUE(tp.pending);
  EXPECT_NE(tp.pending->shaders[0].source.find("float t2;"), std::string::npos);
  execute(*ctx);
  EXPECT_NE(technique_program_evaluate(*ctx, tp).first, in_use);
}

TEST_F(Hot_Reload, ARenamedModuleIsRemovedAndAdded) {
  put("render/modules/c.glsl", "#pragma QVX name D\n");
  EXPECT_EQ(pass(), "Module \"C\" removed\nModule \"D\" added\n");
  EXPECT_FALSE(ctx->modules.contains("C"));
  EXPECT_TRUE(ctx->modules.contains("D"));
}

TEST_F(Hot_Reload, ASyntaxErrorKeepsTheTechniqueAndADeletedFileRetiresIt) {
  Technique* user = ctx->techniques.at("user");
  put("render/techniques/user.glsl", user_text("#pragma QVX bogus\n"));
  test_support::Log_Recorder log;
  EXPECT_EQ(pass(), "");  // no "removed": the file is there, only broken
  EXPECT_EQ(ctx->techniques.at("user"), user);
  // This text is valid again and also differs from the one loaded at the start, so there is a
  // change to report.
  put("render/techniques/user.glsl", user_text("// fixed\n"));
  EXPECT_EQ(pass(), "Technique \"user\" changed\n");
  fs::remove(dir / "qri/render/techniques/user.glsl");
  EXPECT_EQ(pass(), "Technique \"user\" removed\n");
  EXPECT_FALSE(ctx->techniques.contains("user"));
  // A holder of the address may still read it until the context ends (ASan
  // would see a use after free).
  EXPECT_EQ(user->name, "user");
  put("render/techniques/added.glsl",
      "#pragma QVX name added\n#pragma QVX configuration general FOR_MAIN\n#pragma QVX shader compute\n");
  EXPECT_EQ(pass(), "Technique \"added\" added\n");
  EXPECT_FALSE(ctx->techniques.at("added")->configurations.lookup("FOR_MAIN")->programs.empty());  // compiled
}

TEST_F(Hot_Reload, ImportCyclesEnd) {
  put("render/modules/p.glsl", "#pragma QVX name P\n#pragma QVX import Q\n");
  put("render/modules/q.glsl", "#pragma QVX name Q\n#pragma QVX import P\n#pragma QVX import T\n");
  pass();
  // Starting at T, the importers are M, B and Q; M leads to A, and Q to P, whose importer Q has
  // already been seen. The walk must stop there. T itself is not in the result, nor is C, which
  // imports nothing.
  const auto r = find_reachable(*ctx, "T");
  EXPECT_EQ(r, (std::set<std::string, std::less<>>{"A", "B", "M", "P", "Q"}));
}

}  // namespace
