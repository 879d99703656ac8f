// The file-dialog front end with fake desktop providers that record calls.
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "qio/dialog.h"
#include "qio/kinds.h"
#include "qio/mount_mem.h"
#include "qio_fixture.h"

using namespace qio;

namespace {

// Shared by all the fake providers, whose functions are static and keep nothing themselves. It
// serves both as input (failing, answer, ctx) and as the record that tests compare, and is reset
// by assigning an empty value.
struct Fake_Desktop {
  std::set<std::string> failing;   // names whose init fails
  std::vector<std::string> calls;  // "init gtk3", "open_file gtk3 <title>|<dir>|<file>|<filters>", ...
  std::string answer;              // what a request chooses; empty: cancelled
  Context* ctx = nullptr;          // when set, requests check they hold its locks
  bool locks_held = true;
};
Fake_Desktop g_fake;

// A held lock stores the thread id of its owner, so comparing with gettid() proves that this very
// thread holds it. The result is sticky: one request made without either lock leaves locks_held
// false until the next reset. Without a ctx nothing is checked.
void check_locks() {
  if (!g_fake.ctx) return;
  uint32_t self = uint32_t(::gettid());
  g_fake.locks_held = g_fake.locks_held && g_fake.ctx->mount_mutex.mutex.load() == self &&
                      mount_private(g_fake.ctx->sys_mount)->lock.mutex.load() == self;
}

// The output is written even for a cancelled request, which is the case of an empty answer and
// returns false.
bool answer(std::string* out) {
  *out = g_fake.answer;
  return !out->empty();
}

// Each index instantiates its own set of static functions and its own table, so Fake<2>::table is
// a provider called "zenity" that is distinct from Fake<0>::table, "gtk3".
template <int I>
struct Fake {
  static constexpr const char* NAMES[] = {"gtk3", "kdialog", "zenity", "yad"};
  static constexpr const char* name = NAMES[I];

  static bool init(Context*, void** user) {
    // Recorded before the failure check, so that probes that fail show up in the call list as
    // well. Only a successful init sets the user pointer, and it sets it to the provider's name.
    // Later calls print that pointer, which shows whose record the front end passed.
    g_fake.calls.push_back(std::string("init ") + name);
    if (g_fake.failing.contains(name)) return false;
    *user = const_cast<char*>(name);
    return true;
  }
  static void fini(void* user) { g_fake.calls.push_back(std::string("fini ") + static_cast<const char*>(user)); }
  // Flattens a request into one comparable string. With an empty file name and one filter it reads
  // "open_file zenity Open Project|<dir>||Project Files:flare,": the empty field stays between its
  // bars, and each extension is followed by a comma.
  static bool file(const char* op, void* user, std::string_view title, std::string_view dir, std::string_view file,
                   const std::vector<File_Filter>& filters, std::string* out) {
    check_locks();
    std::string call = std::string(op) + " " + static_cast<const char*>(user) + " " + std::string(title) + "|" +
                       std::string(dir) + "|" + std::string(file) + "|";
    for (const File_Filter& f : filters) {
      call += f.name + ":";
      for (const std::string& ext : f.spec) call += ext + ",";
    }
    g_fake.calls.push_back(call);
    return answer(out);
  }
  static bool open_file(void* u, std::string_view t, std::string_view d, std::string_view f,
                        const std::vector<File_Filter>& fl, std::string* out) {
    return file("open_file", u, t, d, f, fl, out);
  }
  static bool save_file(void* u, std::string_view t, std::string_view d, std::string_view f,
                        const std::vector<File_Filter>& fl, std::string* out) {
    return file("save_file", u, t, d, f, fl, out);
  }
  static bool open_folder(void* user, std::string_view title, std::string_view dir, std::string* out) {
    check_locks();
    g_fake.calls.push_back("open_folder " + std::string(static_cast<const char*>(user)) + " " + std::string(title) +
                           "|" + std::string(dir));
    return answer(out);
  }
  static constexpr Dialog_Provider table{name, init, fini, open_file, save_file, open_folder};
};

// Replaces the global list of desktop providers by the fakes for the length of one test. The list
// outlives the fixture, so TearDown has to put the saved one back or later tests would run with
// the fakes.
class Dialog : public qio_test::Qio {
 protected:
  void SetUp() override {
    Qio::SetUp();
    g_fake = {};
    saved = g_desktop_dialog_providers;
    // This sequence differs from both orders expected below, so a registration that merely walked
    // the list would not pass the order tests.
    g_desktop_dialog_providers = {&Fake<0>::table, &Fake<1>::table, &Fake<2>::table, &Fake<3>::table};
  }
  void TearDown() override {
    g_desktop_dialog_providers = saved;
    Qio::TearDown();
  }

  std::vector<std::string> registered() const {
    std::vector<std::string> out;
    for (const Registered_Dialog_Provider& r : ctx.dialog_providers) out.push_back(r.provider.name);
    return out;
  }
  // Failed probes are included, unlike in registered(), which lists what remained. Comparing the
  // two tells a provider that was tried and failed from one that was not tried.
  std::vector<std::string> inits() const {
    std::vector<std::string> out;
    for (const std::string& c : g_fake.calls)
      if (c.starts_with("init ")) out.push_back(c.substr(5));
    return out;
  }
  // Bypasses the choice by desktop: the tables are registered in the order given, which fixes the
  // indices that the selection tests count on.
  void register_only(std::initializer_list<const Dialog_Provider*> tables) {
    for (const Dialog_Provider* t : tables) register_dialog_unlocked(&ctx, *t);
  }

  std::vector<const Dialog_Provider*> saved;
};

using Names = std::vector<std::string>;

TEST_F(Dialog, DesktopDecidesTheOrder) {
  const Names DEFAULT = {"zenity", "gtk3", "yad", "kdialog", "null"};
  const Names QT = {"kdialog", "gtk3", "zenity", "yad", "null"};
  struct Case {
    String_Map env;
    std::set<std::string> failing;
    Names order;
  };
  // One KDE entry in a colon-separated list is enough for the Qt order, as X-Cinnamon:KDE shows.
  // XDG_SESSION_DESKTOP counts as soon as it is set, even when empty, and then hides a KDE in
  // XDG_CURRENT_DESKTOP. Failing providers drop out without disturbing the order of the rest, and
  // "null" closes each list.
  const Case cases[] = {
      {{{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, {}, DEFAULT},
      {{{"XDG_CURRENT_DESKTOP", "KDE"}}, {}, QT},
      {{{"DESKTOP_SESSION", "lxqt"}}, {}, QT},
      {{{"XDG_CURRENT_DESKTOP", "X-Cinnamon:KDE"}}, {}, QT},
      {{{"XDG_SESSION_DESKTOP", ""}, {"XDG_CURRENT_DESKTOP", "KDE"}}, {}, DEFAULT},
      {{{"XDG_CURRENT_DESKTOP", "Hyprland"}}, {}, DEFAULT},
      {{}, {}, DEFAULT},
      {{{"XDG_CURRENT_DESKTOP", "KDE"}}, {"kdialog", "zenity", "yad"}, {"gtk3", "null"}},
      {{{"XDG_CURRENT_DESKTOP", "KDE"}}, {"kdialog", "gtk3", "zenity", "yad"}, {"null"}},
  };
  for (const Case& c : cases) {
    // Each case needs its own context, because a name already registered is not registered again
    // and the order of the first case would stick.
    Context fresh;
    fresh.environment = c.env;
    g_fake = {};
    g_fake.failing = c.failing;
    register_dialog_providers_for_desktop(&fresh);
    std::vector<std::string> got;
    for (const Registered_Dialog_Provider& r : fresh.dialog_providers) got.push_back(r.provider.name);
    std::string env;
    for (const auto& [k, v] : c.env) env += k + "=" + v + " ";
    EXPECT_EQ(got, c.order) << env;
    // The first provider registered is the one in use, even when "null" is the only one left.
    EXPECT_EQ(fresh.dialog_provider, 0) << env;
  }
}

TEST_F(Dialog, AQtDesktopWithOnlyGtkDoesNotTryTheDefaultOrder) {
  ctx.environment = {{"XDG_CURRENT_DESKTOP", "KDE"}};
  g_fake.failing = {"kdialog", "zenity", "yad"};
  register_dialog_providers_for_desktop(&ctx);
  // Four probes and no more: a single desktop provider that succeeds, here gtk3, is enough to keep
  // the default order from being tried after the Qt one.
  EXPECT_EQ(inits(), (Names{"kdialog", "gtk3", "zenity", "yad"}));
  EXPECT_EQ(registered(), (Names{"gtk3", "null"}));
}

TEST_F(Dialog, EveryDesktopProviderFailing) {
  g_fake.failing = {"gtk3", "kdialog", "zenity", "yad"};
  ctx.environment = {{"XDG_CURRENT_DESKTOP", "KDE"}};
  register_dialog_providers_for_desktop(&ctx);
  EXPECT_EQ(inits(), (Names{"kdialog", "gtk3", "zenity", "yad", "zenity", "gtk3", "yad", "kdialog"}))
      << "the Qt order, then the default one";
  EXPECT_EQ(registered(), Names{"null"});
  // "null" is registered but left out of the names offered to the user, so the list is empty here
  // although a provider is in use.
  EXPECT_TRUE(dialog_providers(&ctx).names.empty());
  // The preset value shows that a refused request clears the path instead of leaving what was
  // there.
  std::string_view path = "unset";
  EXPECT_FALSE(dialog_open_file(&ctx, "Open", "/tmp", "", {}, &path));
  EXPECT_EQ(path, "");
  EXPECT_FALSE(dialog_save_file(&ctx, "Save", "/tmp", "a", {}, &path));
  EXPECT_FALSE(dialog_open_folder(&ctx, "/tmp", &path));
}

TEST_F(Dialog, ANameIsRegisteredOnce) {
  register_only({&Fake<0>::table, &Fake<0>::table, &null_dialog_provider, &null_dialog_provider});
  EXPECT_EQ(inits(), Names{"gtk3"}) << "the second table is not initialised";
  EXPECT_EQ(registered(), (Names{"gtk3", "null"}));
}

TEST_F(Dialog, Selection) {
  register_only({&Fake<0>::table, &Fake<2>::table, &null_dialog_provider});
  struct Step {
    const char* select;
    int64_t in_use;
  };
  // The steps build on each other. zenity gives 1, the unregistered kdialog and the empty name
  // leave it at 1, gtk3 gives 0, GTK3 does not match and leaves 0, and null gives 2.
  const Step steps[] = {{"zenity", 1}, {"kdialog", 1}, {"", 1}, {"gtk3", 0}, {"GTK3", 0}, {"null", 2}};
  for (const Step& s : steps) {
    select_dialog_provider(&ctx, s.select);
    Dialog_Provider_Names list = dialog_providers(&ctx);
    EXPECT_EQ(list.in_use, s.in_use) << s.select;
    // names omits "null" while in_use counts it, so after the last step in_use is 2 with only two
    // names. Code that indexes names with in_use has to check the range first.
    ASSERT_EQ(list.names.size(), 2u);
    EXPECT_EQ(list.names[0], "gtk3");
    EXPECT_EQ(list.names[1], "zenity");
  }
}

TEST_F(Dialog, ResolveHostPath) {
  Mount* mem = mount(&ctx, "mem", {Mount_Flag::READ, Mount_Flag::WRITE}, &mem_kind, {});
  Mount* home = mount(&ctx, "home", {Mount_Flag::READ, Mount_Flag::WRITE}, &path_kind,
                      {{File_Flag::READ, File_Flag::WRITE}, host("home")});
  ASSERT_TRUE(mem && home);
  struct Case {
    std::string path;
    bool ok;
    std::string host;
  };
  const Case cases[] = {
      {"home://logs/", true, host("home") + "/logs"},
      {"home://", true, host("home")},
      {"mem://x", true, "."},
      {"/tmp/a", true, "/tmp/a"},
      {R"(C:\dir)", true, "C:/dir"},
      {"nowhere://x", false, ""},
  };
  for (const Case& c : cases) {
    // Starting from mem makes both outcomes visible: success has to replace it by the sys mount,
    // even for a name on another mount, and failure has to replace it by null.
    Mount* m = mem;
    std::string_view out = "unset";
    EXPECT_EQ(resolve_host_path(&ctx, c.path, &m, &out), c.ok) << c.path;
    EXPECT_EQ(out, c.host) << c.path;
    EXPECT_EQ(m, c.ok ? ctx.sys_mount : nullptr) << c.path;
  }
}

TEST_F(Dialog, RequestsReachTheProviderInUse) {
  Mount* home = mount(&ctx, "home", {Mount_Flag::READ, Mount_Flag::WRITE}, &path_kind,
                      {{File_Flag::READ, File_Flag::WRITE}, host("home")});
  ASSERT_NE(home, nullptr);
  register_only({&Fake<0>::table, &Fake<2>::table, &null_dialog_provider});
  select_dialog_provider(&ctx, "zenity");
  // Turns on the lock check in the fakes for the requests that follow.
  g_fake.ctx = &ctx;
  g_fake.answer = R"(C:\projects\fire.flare)";
  const std::vector<File_Filter> filters = {{"Project Files", {"flare"}}};
  std::string_view path;

  ASSERT_TRUE(dialog_open_file(&ctx, "Open Project", "home://projects", "", filters, &path));
  EXPECT_EQ(path, "C:/projects/fire.flare") << "backslashes become slashes";
  ASSERT_TRUE(dialog_save_file(&ctx, "Save", "/tmp", "a.flare", filters, &path));
  // The two requests above shared one answer. From here each change of g_fake.answer applies to
  // the next request, since the fakes read it at the time of the call.
  g_fake.answer = "/chosen/dir";
  ASSERT_TRUE(dialog_open_folder(&ctx, "home://", &path));
  EXPECT_EQ(path, "/chosen/dir");
  g_fake.answer = "";
  EXPECT_FALSE(dialog_open_folder(&ctx, "/tmp", &path)) << "cancelled";
  EXPECT_EQ(path, "");
  // The start directory is resolved before the provider is called, so this request fails without
  // leaving an entry in the call list compared below.
  EXPECT_FALSE(dialog_open_file(&ctx, "Open", "nowhere://x", "", filters, &path));

  const std::string root = host("home");
  EXPECT_EQ(g_fake.calls, (Names{
                              "init gtk3",
                              "init zenity",
                              "open_file zenity Open Project|" + root + "/projects||Project Files:flare,",
                              "save_file zenity Save|/tmp|a.flare|Project Files:flare,",
                              "open_folder zenity Open directory|" + root,
                              "open_folder zenity Open directory|/tmp",
                          }))
      << "an unresolved start directory shows no dialog";
  EXPECT_TRUE(g_fake.locks_held) << "the context and sys locks are held while a dialog is open";
  // A lock word of zero means that no thread owns it.
  EXPECT_EQ(ctx.mount_mutex.mutex.load(), 0u) << "and released after";
}

}  // namespace

namespace {

// Each call that needs the providers, as the program makes it.
struct First_Use {
  const char* name;
  void (*call)(Context* ctx);
};
// The lambdas capture nothing and so convert to plain function pointers. Results are discarded:
// the fakes have an empty answer here, so the dialog requests count as cancelled, and only the
// probing they set off matters.
const First_Use FIRST_USES[] = {
    {"dialog_providers", [](Context* c) { (void)dialog_providers(c); }},
    {"select_dialog_provider", [](Context* c) { select_dialog_provider(c, "gtk3"); }},
    {"dialog_open_file", [](Context* c) { std::string_view p; (void)dialog_open_file(c, "Open", "/tmp", "", {}, &p); }},
    {"dialog_save_file",
     [](Context* c) { std::string_view p; (void)dialog_save_file(c, "Save", "/tmp", "a", {}, &p); }},
    {"dialog_open_folder", [](Context* c) { std::string_view p; (void)dialog_open_folder(c, "/tmp", &p); }},
};

}  // namespace

TEST_F(Dialog, PendingProvidersAreProbedByTheirFirstUseOnly) {
  for (const First_Use& use : FIRST_USES) {
    // The five uses share the fixture's context, so the list and the index are emptied by hand.
    // Otherwise the second use would find the providers of the first and have nothing to probe.
    ctx.dialog_providers = {};
    ctx.dialog_provider = 0;
    ctx.environment = {{"XDG_CURRENT_DESKTOP", "KDE"}};
    g_fake = {};
    g_fake.failing = {"zenity"};
    register_dialog_providers_on_first_use(&ctx);
    EXPECT_TRUE(inits().empty()) << use.name;
    // registered() reads the context's list directly and so does not itself count as a first use.
    EXPECT_TRUE(registered().empty()) << use.name;

    use.call(&ctx);
    // The same order and the same outcome as a registration at start-up.
    EXPECT_EQ(inits(), (Names{"kdialog", "gtk3", "zenity", "yad"})) << use.name;
    EXPECT_EQ(registered(), (Names{"kdialog", "gtk3", "yad", "null"})) << use.name;
    use.call(&ctx);
    // Still four, although zenity failed: a failed probe is not repeated by the next use.
    EXPECT_EQ(inits().size(), 4u) << use.name << ": a second use probes nothing";
  }
}

TEST_F(Dialog, APreferenceGivenBeforeTheProbesIsSelectedByThem) {
  struct Case {
    std::string preferred;
    int64_t in_use;
  };
  // Default order with "zenity" failing: gtk3, yad, kdialog, null.
  const Case cases[] = {{"yad", 1}, {"null", 3}, {"zenity", 0}, {"gone", 0}, {"", 0}};
  // The preference is matched against what got registered: yad is at 1 and null at 3, behind the
  // three names listed. The failed zenity, an unknown name and an empty one fall back to index 0.
  for (const Case& c : cases) {
    ctx.dialog_providers = {};
    ctx.dialog_provider = 0;
    g_fake = {};
    g_fake.failing = {"zenity"};
    register_dialog_providers_on_first_use(&ctx);
    prefer_dialog_provider(&ctx, c.preferred);
    EXPECT_TRUE(inits().empty()) << c.preferred << ": a preference alone probes nothing";
    // This call is the first use: it runs the probes and then applies the preference stored above.
    Dialog_Provider_Names list = dialog_providers(&ctx);
    EXPECT_EQ(list.names, (std::vector<std::string_view>{"gtk3", "yad", "kdialog"})) << c.preferred;
    EXPECT_EQ(list.in_use, c.in_use) << c.preferred;
  }
  // Once registered, a preference selects at once.
  prefer_dialog_provider(&ctx, "kdialog");
  // The context still holds the list of the last round, gtk3, yad, kdialog, null, which puts
  // kdialog at 2. The count of probes stays at that round's four.
  EXPECT_EQ(ctx.dialog_provider, 2);
  EXPECT_EQ(inits().size(), 4u);
}
