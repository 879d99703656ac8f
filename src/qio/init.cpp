#include "qio/init.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "qio/dialog.h"
#include "qio/kinds.h"
#include "qio/mount_mem.h"
#include "qio/mount_net.h"
#include "qio/process.h"
#include "qio/stream.h"
#include "qts/runtime.h"

namespace qio {

Init_Sources g_init_sources;

namespace {

constexpr size_t PATH_STEP = 4096;
constexpr Mount_Flags READ_WRITE{Mount_Flag::READ, Mount_Flag::WRITE};

int64_t raw_monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A missing or unreadable environment file leaves the map empty.
void read_environment(Context* ctx) {
  Stream* s = stream_open_file_on(ctx, ctx->sys_mount, g_init_sources.environ_file, {Stream_Flag::READ});
  if (!s) return;
  std::optional<std::vector<uint8_t>> bytes = stream_read_all(s);
  stream_close(s);
  if (bytes) ctx->environment = parse_environment(*bytes);
}

Mount* mount_directory(Context* ctx, std::string_view label, const std::string& root) {
  Mount_Request request{{File_Flag::READ, File_Flag::WRITE}, root};
  return mount_unlocked(ctx, label, READ_WRITE, &path_kind, request);
}

bool fail(Context* ctx) {
  fini(ctx);
  return false;
}

}  // namespace

String_Map parse_environment(std::span<const uint8_t> bytes) {
  String_Map env;
  std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (entry.empty()) continue;
    size_t eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : entry.substr(eq + 1);
    env.insert_or_assign(std::string(name), std::string(value));
  }
  return env;
}

std::optional<std::string> read_exe_path(std::string_view link) {
  // A link's text is shorter than the longest path, so one buffer holds it.
  std::string path_of_link(link);
  std::vector<char> buffer(PATH_STEP, '\0');
  ssize_t n = ::readlink(path_of_link.c_str(), buffer.data(), buffer.size() - 1);
  if (n < 0) return std::nullopt;
  std::string_view text(buffer.data());
  size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(0, slash));
}

std::string read_cwd_path() {
  std::vector<char> buffer(PATH_STEP, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.assign(buffer.size() + PATH_STEP, '\0');
  }
  return std::string(buffer.data());
}

std::optional<std::string> read_home_path(const String_Map& environment) {
  auto data_home = environment.find("XDG_DATA_HOME");
  if (data_home != environment.end() && !data_home->second.empty()) return data_home->second;
  auto home = environment.find("HOME");
  if (home == environment.end()) return std::nullopt;
  return home->second + "/.local/share";
}

bool init(Context* ctx, qts::Context* qts_ctx) {
  int64_t start = raw_monotonic_ns();
  ctx->qts_ctx = qts_ctx;
  // Children are started through the POSIX provider from here on (the
  // dialog providers' probes, on their first use, among them).
  ctx->process_provider = &posix_process_provider;
  // Nobody else knows the context yet, so the mounts are made without its lock.
  if (!(ctx->sys_mount = mount_unlocked(ctx, "sys", READ_WRITE, &sys_kind, {}))) return fail(ctx);
  if (!(ctx->dev_mount = mount_unlocked(ctx, "dev", READ_WRITE, &dev_kind, {}))) return fail(ctx);
  if (!(ctx->mem_mount = mount_unlocked(ctx, "mem", READ_WRITE, &mem_kind, {}))) return fail(ctx);

  read_environment(ctx);
  std::optional<std::string> exe = read_exe_path(g_init_sources.exe_link);
  if (!exe) {
    qlog::error("Could not read the executable's path from {}", g_init_sources.exe_link);
    return fail(ctx);
  }
  ctx->platform_paths[size_t(Platform_Path::EXE)] = std::move(*exe);
  ctx->platform_paths[size_t(Platform_Path::CWD)] = read_cwd_path();
  std::optional<std::string> home = read_home_path(ctx->environment);
  if (!home) {
    qlog::fatal("No $HOME environment found");
    return fail(ctx);
  }
  ctx->platform_paths[size_t(Platform_Path::HOME)] = std::move(*home);
  static constexpr const char* PATH_NAMES[] = {"EXE", "CWD", "HOME"};
  for (size_t i = 0; i < ctx->platform_paths.size(); ++i)
    qlog::info("Detected path {} = {}", PATH_NAMES[i], ctx->platform_paths[i]);

  // An unreadable working directory gives "cwd" the process's "." rather
  // than an empty root, whose joined names would start at the host's "/".
  const std::string& cwd = ctx->platform_paths[size_t(Platform_Path::CWD)];
  std::string home_root = fmt::format("{}/Quorvane/{}", ctx->platform_paths[size_t(Platform_Path::HOME)], "flamelux");
  if (!(ctx->exe_mount = mount_directory(ctx, "exe", ctx->platform_paths[size_t(Platform_Path::EXE)])))
    return fail(ctx);
  if (!(ctx->cwd_mount = mount_directory(ctx, "cwd", cwd.empty() ? std::string(".") : cwd))) return fail(ctx);
  if (!(ctx->home_mount = mount_directory(ctx, "home", home_root))) return fail(ctx);
  // The network mount keeps its cache on "home", so it comes after it.
  if (!(ctx->net_mount = mount_unlocked(ctx, "net", {Mount_Flag::READ}, &net_kind, {}))) return fail(ctx);
  register_mount_alias(ctx, "http", "net");
  register_mount_alias(ctx, "https", "net");

  // The providers' probes wait for the first dialog (see dialog.h).
  register_dialog_providers_on_first_use(ctx);
  qlog::debug("Initialized QIO in {}", qts::format_duration(raw_monotonic_ns() - start));
  return true;
}

void fini(Context* ctx) {
  ctx->mount_mutex.lock();
  // Each mount is asked once: one that refuses keeps its place, and the
  // others still go.
  std::vector<Mount_Private*> registered = ctx->mounts;
  for (auto it = registered.rbegin(); it != registered.rend(); ++it) unmount_unlocked(ctx, mount_handle(*it));
  if (ctx->mounts.empty()) {
    ctx->mounts = {};
    ctx->mount_aliases = {};
  }
  ctx->mount_mutex.unlock();

  for (Registered_Dialog_Provider& r : ctx->dialog_providers)
    if (r.provider.fini) r.provider.fini(r.user);
  ctx->dialog_providers = {};
  ctx->dialog_provider = 0;
  ctx->dialog_providers_pending = false;
  ctx->dialog_provider_preferred.clear();
  ctx->environment = {};
  for (std::string& p : ctx->platform_paths) p = {};
  ctx->process_provider = nullptr;
  ctx->qts_ctx = nullptr;
}

}  // namespace qio
