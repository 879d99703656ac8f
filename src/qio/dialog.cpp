/*
 * Registers the file-dialog providers, tracks which one is in use and passes each dialog request
 * to it. Registration can stay pending until something needs the list; settling it runs the probes
 * and then applies a preferred name. The three requests share one helper that settles, picks the
 * provider, resolves the start directory, runs the provider's procedure under two locks and calls
 * the closed hook once both are free. The provider list, the selected index and the pending state
 * live in the context and are guarded by its lock.
 */
#include "qio/dialog.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <string>

#include "qio/kinds.h"
#include "qio/path.h"
#include "qts/runtime.h"

namespace qio {

// The order here does not decide which provider comes first: tables are looked up by name from the
// order lists below.
std::vector<const Dialog_Provider*> g_desktop_dialog_providers = {
    &gtk3_dialog_provider, &kdialog_dialog_provider, &zenity_dialog_provider, &yad_dialog_provider};

namespace {

bool null_init(Context*, void** out_user) {
  *out_user = nullptr;
  return true;
}
void null_fini(void*) {}
bool null_file(void*, std::string_view, std::string_view, std::string_view, const std::vector<File_Filter>&,
               std::string* out) {
  out->clear();
  return false;
}
bool null_folder(void*, std::string_view, std::string_view, std::string* out) {
  out->clear();
  return false;
}

constexpr std::array<std::string_view, 4> DEFAULT_ORDER = {"zenity", "gtk3", "yad", "kdialog"};
constexpr std::array<std::string_view, 4> QT_ORDER = {"kdialog", "gtk3", "zenity", "yad"};
// Spelled in capitals because the environment value is converted to capitals before it is
// compared.
constexpr std::array<std::string_view, 7> DEFAULT_DESKTOPS = {"GNOME", "MATE", "UNITY", "CINNAMON",
                                                              "XFCE", "OPENBOX", "LXDE"};
constexpr std::array<std::string_view, 3> QT_DESKTOPS = {"KDE", "LXQT", "DDE"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

template <size_t N>
void register_order(Context* ctx, const std::array<std::string_view, N>& order) {
  for (std::string_view name : order)
    for (const Dialog_Provider* p : g_desktop_dialog_providers)
      if (p && name == p->name) {
        register_dialog_unlocked(ctx, *p);
        break;
      }
}

// The order the desktop asks for: the first of the three variables that is
// present decides, even when empty; its first known ":"-separated part picks.
const std::array<std::string_view, 4>* desktop_order(const Context* ctx) {
  const std::string* desktop = nullptr;
  for (std::string_view var : {"XDG_SESSION_DESKTOP", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"}) {
    auto it = ctx->environment.find(var);
    if (it != ctx->environment.end()) {
      desktop = &it->second;
      break;
    }
  }
  if (!desktop) return nullptr;
  std::string upper = *desktop;
  // The cast keeps bytes above 127 from reaching toupper as negative values, which it does not
  // accept.
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  std::string_view rest = upper;
  // For "ubuntu:GNOME" the first part, "UBUNTU", is in neither list; the view then moves past the
  // colon and "GNOME" picks the default order. Without a further colon the search ends with no
  // order.
  while (true) {
    size_t colon = rest.find(':');
    std::string_view part = rest.substr(0, colon);
    if (contains(DEFAULT_DESKTOPS, part)) return &DEFAULT_ORDER;
    if (contains(QT_DESKTOPS, part)) return &QT_ORDER;
    if (colon == std::string_view::npos) return nullptr;
    rest.remove_prefix(colon + 1);
  }
}

// The provider in use, or none when nothing is registered.
Registered_Dialog_Provider* in_use(Context* ctx) {
  // The index starts at 0, so without a selection the first registered provider is used. The
  // pointer goes into the vector and is valid only until a registration makes it grow.
  int64_t i = ctx->dialog_provider;
  if (i < 0 || size_t(i) >= ctx->dialog_providers.size()) return nullptr;
  return &ctx->dialog_providers[size_t(i)];
}

void select_unlocked(Context* ctx, std::string_view name) {
  for (size_t i = 0; i < ctx->dialog_providers.size(); ++i)
    if (name == ctx->dialog_providers[i].provider.name) {
      ctx->dialog_provider = int64_t(i);
      break;
    }
}

// Runs one provider request under the context lock and the "sys" mount's
// lock, taken in that order and released in the reverse one.
template <typename Ask>
bool ask(Context* ctx, std::string_view dir, std::string_view* out_path, Ask call) {
  *out_path = {};
  ctx->mount_mutex.lock();
  Mount* sys = nullptr;
  std::string_view host_dir;
  // Must come before the provider is looked up: settling appends to the vector that the pointer
  // refers into.
  settle_dialog_providers_unlocked(ctx);
  Registered_Dialog_Provider* provider = in_use(ctx);
  if (!provider || !resolve_host_path(ctx, dir, &sys, &host_dir)) {
    ctx->mount_mutex.unlock();
    return false;
  }
  Mount_Private* sp = mount_private(sys);
  sp->lock.lock();
  std::string chosen;
  bool ok = call(*provider, host_dir, &chosen);
  if (ok) *out_path = path_to_forward_slashes(chosen, context().temp_allocator());
  // Worked out while the context lock is still held, because the provider record belongs to the
  // context's list.
  const bool shown = std::string_view(provider->provider.name) != null_dialog_provider.name;
  const Dialog_Closed_Hook hook = dialog_closed_hook;
  sp->lock.unlock();
  ctx->mount_mutex.unlock();
  // A cancelled dialog has closed too, so the hook does not depend on the result. The early return
  // above never gets here, as no dialog was asked for.
  if (shown && hook.closed != nullptr) hook.closed(hook.user);
  return ok;
}

}  // namespace

Dialog_Closed_Hook dialog_closed_hook;
Dialog_Typed_Hook dialog_typed_hook;

const Dialog_Provider null_dialog_provider{
    .name = "null",
    .init = null_init,
    .fini = null_fini,
    .open_file = null_file,
    .save_file = null_file,
    .open_folder = null_folder,
};

void register_dialog_unlocked(Context* ctx, const Dialog_Provider& provider) {
  std::string_view name = provider.name;
  // The duplicate check precedes init, so registering a name again does not repeat its probe.
  for (const Registered_Dialog_Provider& r : ctx->dialog_providers)
    if (name == r.provider.name) return;
  void* user = nullptr;
  if (!provider.init || !provider.init(ctx, &user)) return;
  ctx->dialog_providers.push_back({provider, user});
}

void register_default_dialog_providers(Context* ctx) { register_order(ctx, DEFAULT_ORDER); }

void register_dialog_providers_for_desktop(Context* ctx) {
  if (const std::array<std::string_view, 4>* order = desktop_order(ctx)) register_order(ctx, *order);
  // This test has to come before "null" is registered, since after that the list is never empty
  // and the fallback could not run.
  if (ctx->dialog_providers.empty()) register_default_dialog_providers(ctx);
  register_dialog_unlocked(ctx, null_dialog_provider);
}

void register_dialog_providers_on_first_use(Context* ctx) {
  ctx->mount_mutex.lock();
  ctx->dialog_providers_pending = true;
  ctx->mount_mutex.unlock();
}

void settle_dialog_providers_unlocked(Context* ctx) {
  if (!ctx->dialog_providers_pending) return;
  // Cleared before the registration starts, so a nested call on the same thread, which the
  // recursive lock lets in, returns at once instead of registering again.
  ctx->dialog_providers_pending = false;
  const auto start = std::chrono::steady_clock::now();
  register_dialog_providers_for_desktop(ctx);
  // Selection searches the registered list, so it has to follow registration. An unknown preferred
  // name leaves the index as it was.
  if (!ctx->dialog_provider_preferred.empty()) select_unlocked(ctx, ctx->dialog_provider_preferred);
  ctx->dialog_provider_preferred.clear();
  const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  qlog::debug("Registered the file-dialog providers in {}", qts::format_duration(int64_t(took.count())));
}

void select_dialog_provider(Context* ctx, std::string_view name) {
  ctx->mount_mutex.lock();
  settle_dialog_providers_unlocked(ctx);
  select_unlocked(ctx, name);
  ctx->mount_mutex.unlock();
}

void prefer_dialog_provider(Context* ctx, std::string_view name) {
  ctx->mount_mutex.lock();
  // A later preference replaces an earlier one while registration is pending.
  if (ctx->dialog_providers_pending) ctx->dialog_provider_preferred = std::string(name);
  else select_unlocked(ctx, name);
  ctx->mount_mutex.unlock();
}

Dialog_Provider_Names dialog_providers(Context* ctx) {
  ctx->mount_mutex.lock();
  settle_dialog_providers_unlocked(ctx);
  Dialog_Provider_Names out;
  for (const Registered_Dialog_Provider& r : ctx->dialog_providers)
    if (std::string_view(r.provider.name) != "null") out.names.push_back(r.provider.name);
  // With "zenity", "gtk3" and "null" registered, index 1 is names[1], "gtk3", but index 2 means
  // "null" and lies past the end of the two names. Check the index against the size before using
  // it.
  out.in_use = ctx->dialog_provider;
  ctx->mount_mutex.unlock();
  return out;
}

bool resolve_host_path(Context* ctx, std::string_view path, Mount** out_mount, std::string_view* out_host_path) {
  *out_mount = nullptr;
  *out_host_path = {};
  Mount* m = nullptr;
  std::string_view inner;
  // Fails without a "sys" mount even if the path belongs to another one, because the caller locks
  // the "sys" mount for the request.
  if (!resolve_unlocked(ctx, path, &m, &inner) || !ctx->sys_mount) return false;
  std::string_view host = ".";
  if (mount_private(m)->operations == &path_kind) host = temp_copy(path_join(m, inner));
  else if (m == ctx->sys_mount) host = inner;
  *out_mount = ctx->sys_mount;
  *out_host_path = path_to_forward_slashes(host, context().temp_allocator());
  return true;
}

bool dialog_open_file(Context* ctx, std::string_view title, std::string_view dir, std::string_view file,
                      const std::vector<File_Filter>& filters, std::string_view* out_path) {
  return ask(ctx, dir, out_path, [&](Registered_Dialog_Provider& p, std::string_view host_dir, std::string* out) {
    // A provider without this procedure counts as one where nothing was chosen.
    return p.provider.open_file && p.provider.open_file(p.user, title, host_dir, file, filters, out);
  });
}

bool dialog_save_file(Context* ctx, std::string_view title, std::string_view dir, std::string_view file,
                      const std::vector<File_Filter>& filters, std::string_view* out_path, bool* out_replace_asked) {
  // Stays false if the request ends before a provider is called.
  bool asked = false;
  const bool chosen =
      ask(ctx, dir, out_path, [&](Registered_Dialog_Provider& p, std::string_view host_dir, std::string* out) {
        // A caller that asks itself gets the dialog that leaves it to it.
        const auto save = out_replace_asked != nullptr && p.provider.save_file_unasked != nullptr
                              ? p.provider.save_file_unasked
                              : p.provider.save_file;
        // If the caller asks itself and the provider has the unasked dialog, that one runs and
        // this is false. If only the plain dialog exists, the provider's own flag decides.
        asked = save == p.provider.save_file && p.provider.asks_before_replacing;
        return save && save(p.user, title, host_dir, file, filters, out);
      });
  if (out_replace_asked != nullptr) *out_replace_asked = chosen && asked;
  return chosen;
}

bool dialog_open_folder(Context* ctx, std::string_view dir, std::string_view* out_path) {
  return ask(ctx, dir, out_path, [&](Registered_Dialog_Provider& p, std::string_view host_dir, std::string* out) {
    return p.provider.open_folder && p.provider.open_folder(p.user, "Open directory", host_dir, out);
  });
}

}  // namespace qio
