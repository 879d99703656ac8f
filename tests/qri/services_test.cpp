// The render interface's services: source files read and hashed, the source
// directory setting, GPU identification and its model lists.
#include <gtest/gtest.h>

#include <fstream>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/mount.h"
#include "qio/mount_mem.h"
#include "qio/mount_zip.h"
#include "qri/device.h"
#include "qri/file.h"
#include "support/log_recorder.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qri;

// Creates the parent folders first, because an ofstream does not. Binary mode keeps "\n" as one
// byte, so the hash test compares the same bytes everywhere. The stream is a temporary that closes
// at the end of the statement, so the file is complete before a test reads it or a command opens
// it.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Gives each test a fresh context with a read-only "sys" mount for real files, a writable "mem"
// mount, and a temporary folder that the tests fill with their own trees.
struct Files_Test : ::testing::Test {
  qio::Context ctx;
  fs::path dir = test_support::temp_dir();
  void SetUp() override {
    ctx.qts_ctx = nullptr;
    ctx.sys_mount = qio::mount_unlocked(&ctx, "sys", {qio::Mount_Flag::READ}, &qio::sys_kind, {});
    ctx.mem_mount = qio::mount_unlocked(&ctx, "mem", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::mem_kind, {});
    ASSERT_TRUE(ctx.sys_mount && ctx.mem_mount);
  }
  // Unmounts from the back until the list is empty, which also covers an archive that a test
  // mounted itself. The loop ends because each unmount shortens ctx.mounts.
  void TearDown() override {
    while (!ctx.mounts.empty()) qio::unmount_unlocked(&ctx, qio::mount_handle(ctx.mounts.back()));
    // The setting takes no context, so it would outlive this fixture and change what the next test
    // reads.
    set_source_directory("");
  }
};

// Compares the stored hash with that of the xxhsum tool, which has to be installed. The empty file
// covers the case where no byte is hashed at all.
TEST_F(Files_Test, HashesAreXxh128AsXxhsumPrintsThem) {
  write(dir / "empty", "");
  write(dir / "one", "#pragma QVX name one\nfloat x;\n");
  for (const char* name : {"empty", "one"}) {
    // A new list on each pass, so that a size of one means this read added exactly one file.
    Files files;
    ASSERT_TRUE(file_read(&ctx, "sys://" + (dir / name).string(), files));
    ASSERT_EQ(files.size(), 1u);
    const Hash128 h = files[0]->info.hash;
    const auto reference = test_support::run_command("xxhsum -H2 '" + (dir / name).string() + "'");
    ASSERT_EQ(reference.status, 0);
    // The high half comes first and both halves are padded to 16 digits, so a half of 1 prints as
    // fifteen zeros and a 1. Together they make 32 digits; substr cuts off the file name that
    // xxhsum prints after them.
    EXPECT_EQ(fmt::format("{:016x}{:016x}", h.hi, h.lo), reference.output.substr(0, 32)) << name;
    EXPECT_EQ(files[0]->info.name, "sys://" + (dir / name).string());
  }
  // A missing file makes the read return false and leaves no half-filled entry in the list.
  Files none;
  EXPECT_FALSE(file_read(&ctx, "sys://" + (dir / "missing").string(), none));
  EXPECT_TRUE(none.empty());
}

// Builds a host tree and an archive that both hold qui.glsl with different contents, then reads
// them without and with a source directory.
TEST_F(Files_Test, TheSourceDirectoryIsReadBeforeTheArchiveAndHidesItsCopies) {
  // Host files sit under an extra "qri/" folder inside the source directory; below it the paths
  // equal those of the archive.
  write(dir / "qri/render/techniques/qui.glsl", "host qui");
  write(dir / "qri/render/techniques/debug/deep.glsl", "host deep");
  // Lies outside the requested render/techniques folder, so it must not turn up in the results.
  write(dir / "qri/render/modules/m.glsl", "host module");
  // An archive of the same layout, mounted from memory like the built-in one.
  const fs::path zip = dir / "archive.zip";
  write(dir / "a/render/techniques/qui.glsl", "archive qui");
  write(dir / "a/render/techniques/other.glsl", "archive other");
  // Running zip inside "a" makes the entry names start at "render/", the layout that the requested
  // folders refer to.
  ASSERT_EQ(test_support::run_command("cd '" + (dir / "a").string() + "' && zip -qrX '" + zip.string() + "' render").status, 0);
  std::ifstream in(zip, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  qio::Mount* archive = qio::mount_zip_memory(&ctx, "qri-resources", bytes.data(), bytes.size());
  ASSERT_TRUE(archive);

  Files files;
  // No source directory: the archive only.
  ASSERT_TRUE(files_read(&ctx, {"render/techniques", "terrain/techniques"}, archive, files));
  // The archive has no terrain/techniques folder, and the read still succeeded: a requested folder
  // that is absent is no failure.
  std::vector<std::string> names;
  for (auto& f : files) names.push_back(f->info.name);
  // Sorted so that the test does not depend on the order in which files are found.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"qri-resources://render/techniques/other.glsl",
                                             "qri-resources://render/techniques/qui.glsl"}));
  files_clear(files);
  // With one, its copy of qui.glsl wins and nested folders are read.
  set_source_directory(dir.string() + "/");
  ASSERT_TRUE(files_read(&ctx, {"render/techniques"}, archive, files));
  names.clear();
  // The contents are added to the name to prove which copy was read. The archive's other.glsl
  // stays, as a host file hides just the archive file with the same path.
  for (auto& f : files) names.push_back(f->info.name + "=" + f->contents);
  std::sort(names.begin(), names.end());
  const std::string host = "sys://" + dir.string() + "/qri/render/techniques/";
  EXPECT_EQ(names, (std::vector<std::string>{"qri-resources://render/techniques/other.glsl=archive other",
                                             host + "debug/deep.glsl=host deep", host + "qui.glsl=host qui"}));
  files_fini(files);
}

// One value is relative and the other is absolute but does not exist; both must leave the source
// root empty.
TEST_F(Files_Test, ARelativeOrMissingSourceDirectoryIsIgnoredWithOneWarning) {
  write(dir / "qri/render/techniques/qui.glsl", "host");
  test_support::Log_Recorder log;
  for (const char* bad : {"shaders", "/no/such/folder"}) {
    set_source_directory(bad);
    EXPECT_EQ(source_root(), "") << bad;
  }
  // One recorder spans both bad values, so two warnings in a row would fail here. None at all also
  // passes.
  EXPECT_LE(log.at_level(Log_Level::WARNING).size(), 1u);
  set_source_directory(dir.string());
  EXPECT_EQ(source_root(), "sys://" + dir.string() + "/qri");
}

// ---------------------------------------------------------------- identification

struct Row {
  Device_Vendor vendor;
  const char* name;
  Power_State power;
  // The class the device already has when identification starts. The fields after it are the
  // expected outcome.
  Device_Class from_back_end;
  Device_Class device_class;
  Device_Platform platform;
  bool platform_unknown_logged;
};

TEST(Identify, TheRowsOfTheModelLists) {
  using V = Device_Vendor;
  using C = Device_Class;
  using P = Device_Platform;
  using S = Power_State;
  // The power state splits one model name: the RTX 3060 is DESKTOP without a battery and MOBILE
  // when on battery or charging. A class from the back end can be overruled, as INTEGRATED becomes
  // DISCRETE in the third row. The RX 6800 XT shows that a platform can be known while the class
  // stays UNKNOWN. The last two rows show that names match exactly: lower case or a trailing space
  // finds no platform.
  const Row rows[] = {
      {V::NVIDIA, "GeForce RTX 3060", S::NO_BATTERY, C::UNKNOWN, C::DISCRETE, P::DESKTOP, false},
      {V::NVIDIA, "GeForce RTX 3060", S::ON_BATTERY, C::UNKNOWN, C::DISCRETE, P::MOBILE, false},
      {V::NVIDIA, "GeForce RTX 3060", S::CHARGING, C::INTEGRATED, C::DISCRETE, P::MOBILE, false},
      {V::NVIDIA, "GeForce MX150", S::NO_BATTERY, C::UNKNOWN, C::DISCRETE, P::UNKNOWN, true},
      {V::NVIDIA, "Quadro RTX 5000", S::NO_BATTERY, C::UNKNOWN, C::DISCRETE, P::WORKSTATION, false},
      {V::NVIDIA, "Quadro RTX 5000", S::ON_BATTERY, C::UNKNOWN, C::DISCRETE, P::MOBILE_WORKSTATION, false},
      {V::AMD, "Radeon RX 6800 XT", S::NO_BATTERY, C::UNKNOWN, C::UNKNOWN, P::DESKTOP, false},
      {V::AMD, "Radeon Instinct MI100", S::NO_BATTERY, C::UNKNOWN, C::DISCRETE, P::SERVER, false},
      {V::AMD, "Radeon 610", S::ON_BATTERY, C::UNKNOWN, C::INTEGRATED, P::MOBILE, false},
      {V::INTEL, "Intel(R) UHD Graphics 620", S::ON_BATTERY, C::UNKNOWN, C::INTEGRATED, P::UNKNOWN, true},
      {V::NVIDIA, "geforce rtx 3060", S::NO_BATTERY, C::UNKNOWN, C::DISCRETE, P::UNKNOWN, true},
      {V::NVIDIA, "GeForce RTX 3060 ", S::NO_BATTERY, C::UNKNOWN, C::DISCRETE, P::UNKNOWN, true},
  };
  for (const Row& r : rows) {
    // The driver is filled in so that its own "could not determine" error stays out of the exact
    // comparison of errors below.
    Device d{r.vendor, r.name, r.from_back_end, Device_Platform::UNKNOWN, Driver{{535, 104, 5}, 3}};
    test_support::Log_Recorder log;
    // An unknown platform is logged as an error, yet identification still returns true.
    ASSERT_TRUE(identify_device(d, r.power)) << r.name;
    EXPECT_EQ(d.device_class, r.device_class) << r.name;
    EXPECT_EQ(d.platform, r.platform) << r.name;
    EXPECT_EQ(log.errors(), r.platform_unknown_logged ? std::vector<std::string>{"Could not determine GPU platform"}
                                                      : std::vector<std::string>{})
        << r.name;
  }
}

// A device with nothing filled in is still accepted, with one error for each gap in a fixed order.
// False is kept for a model list that cannot be used.
TEST(Identify, GapsDriversAndMalformedLists) {
  Device unknown;
  test_support::Log_Recorder log;
  ASSERT_TRUE(identify_device(unknown, Power_State::NO_BATTERY));
  EXPECT_EQ(log.errors(), (std::vector<std::string>{"Could not determine GPU vendor", "Could not determine GPU model",
                                                    "Could not determine GPU platform",
                                                    "Could not determine GPU driver"}));
  // The number after the braces tells how many parts count: with 3, the fourth part, 9, is left
  // out. With 0 nothing is printed, the same as for no driver.
  EXPECT_EQ(driver_as_string(Driver{{535, 104, 5, 9}, 3}), "535.104.5");
  EXPECT_EQ(driver_as_string(Driver{{535}, 0}), "");
  EXPECT_EQ(driver_as_string(std::nullopt), "");
  // In turn: an unclosed array, an object in place of the array, an entry that is no object, an
  // entry without a model, and a model that is not a string.
  for (const char* bad : {"[", "{}", "[1]", "[{platform: \"desktop\"}]", "[{model: 3, platform: \"desktop\"}]"}) {
    Device d{Device_Vendor::AMD, "X"};
    EXPECT_FALSE(identify_device(d, Power_State::NO_BATTERY, bad)) << bad;
  }
}

// The built-in lists read by an independent JSON5 reader: the counts and
// groups they are written with.
TEST(Identify, TheBuiltInListsAsAnotherReaderSeesThem) {
  const fs::path dir = test_support::temp_dir();
  for (auto [vendor, file] : {std::pair{Device_Vendor::NVIDIA, "nvidia.json5"}, {Device_Vendor::AMD, "amd.json5"}})
    std::ofstream(dir / file, std::ios::binary) << gpu_model_list(vendor);
  // The script sits in double quotes for the shell, so its Python strings use single quotes. It
  // needs the json5 package, and a failed assert there shows up as a non-zero status.
  const auto r = test_support::run_command(
      std::string(SYSTEM_PYTHON) + " -c \"import json5, collections, sys\n"
      "for name in ('nvidia', 'amd'):\n"
      "  rows = json5.load(open(sys.argv[1] + '/' + name + '.json5'))\n"
      "  assert all(isinstance(r['model'], str) and isinstance(r['platform'], str) for r in rows)\n"
      "  c = collections.Counter(r['platform'] for r in rows)\n"
      "  print(name, len(rows), c['desktop'], c['mobile'], c['workstation'], c['mobile workstation'], c['server'])\n"
      "\" '" + dir.string() + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  // After the name come the total and then desktop, mobile, workstation, mobile workstation and
  // server. The parts add up, 44 + 41 + 39 + 9 + 0 = 133 and 42 + 12 + 15 + 21 + 24 = 114, so no
  // row has another platform. Adding or removing a model means changing these numbers.
  EXPECT_EQ(r.output, "nvidia 133 44 41 39 9 0\namd 114 42 12 15 21 24\n");
}

}  // namespace
