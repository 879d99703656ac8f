/*
 * Keeps the table of mounts and aliases in a context and turns names into a mount plus an inner
 * path. The plain functions take the context lock through one helper and hand over to an unlocked
 * twin where there is one, which a caller already holding the lock uses directly. Mounting,
 * unmounting and aliasing all change the same two containers that resolution reads, so they must
 * run under that lock.
 */
#include "qio/context.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "qio/path.h"
#include "qts/runtime.h"

namespace qio {

Context g_ctx;

namespace {

Mount_Private* find_label(Context* ctx, std::string_view label) {
  for (Mount_Private* p : ctx->mounts)
    if (p->label == label) return p;
  return nullptr;
}

// Holds the context lock for one call.
template <typename Call>
auto locked(Context* ctx, Call call) {
  // The result is stored before the lock is released, so whatever the call copies out of the
  // context is complete by then. The callable therefore has to return a value, even where its
  // caller drops it.
  ctx->mount_mutex.lock();
  auto result = call();
  ctx->mount_mutex.unlock();
  return result;
}

}  // namespace

bool resolve_unlocked(Context* ctx, std::string_view path, Mount** out_mount, std::string_view* out_path) {
  std::string_view p = path_to_forward_slashes(path, context().temp_allocator());
  size_t sep = p.find("://");
  Mount* found = nullptr;
  std::string_view inner;
  if (sep == std::string_view::npos) {
    found = ctx->sys_mount;
    inner = p;
  } else {
    std::string_view label = p.substr(0, sep);
    auto alias = ctx->mount_aliases.find(label);
    if (alias != ctx->mount_aliases.end()) label = alias->second;  // never followed twice
    if (Mount_Private* mp = find_label(ctx, label)) found = mount_handle(mp);
    inner = p.substr(sep + 3);
  }
  if (!found) {
    *out_mount = nullptr;
    *out_path = {};
    return false;
  }
  *out_mount = found;
  *out_path = inner;
  return true;
}

bool resolve(Context* ctx, std::string_view path, Mount** out_mount, std::string_view* out_path) {
  return locked(ctx, [&] { return resolve_unlocked(ctx, path, out_mount, out_path); });
}

Mount* mount_unlocked(Context* ctx, std::string_view label, Mount_Flags flags, const Mount_Operations* kind,
                      const Mount_Request& request) {
  // Tested before the kind's init runs, so a taken label creates no instance that would have to be
  // undone.
  if (ctx->mount_aliases.contains(label) || find_label(ctx, label)) return nullptr;
  void* instance = nullptr;
  if (!call_init(kind, ctx, request, &instance)) return nullptr;
  Mount_Private* mp = new (std::nothrow) Mount_Private;
  try {
    if (!mp) throw std::bad_alloc();
    mp->ctx = ctx;
    mp->operations = kind;
    mp->flags = flags;
    mp->instance = instance;
    mp->label.assign(label);
    // Joining the list is the last step that can throw: on failure the list is unchanged, and the
    // handler only has to delete the record and finish the instance.
    ctx->mounts.push_back(mp);
  } catch (const std::bad_alloc&) {
    delete mp;
    call_fini(kind, ctx, instance);
    return nullptr;
  }
  qlog::info("Mounted '{}'", label);
  return mount_handle(mp);
}

Mount* mount(Context* ctx, std::string_view label, Mount_Flags flags, const Mount_Operations* kind,
             const Mount_Request& request) {
  return locked(ctx, [&] { return mount_unlocked(ctx, label, flags, kind, request); });
}

bool unmount_unlocked(Context* ctx, Mount* m) {
  Mount_Private* mp = mount_private(m);
  // Only a mount in this context's list is removed; its record is locked after that check.
  auto it = std::find(ctx->mounts.begin(), ctx->mounts.end(), mp);
  if (it == ctx->mounts.end()) return false;
  mp->lock.lock();
  uint64_t open = mp->statistics.opened_files.load();
  if (open != 0) {
    std::printf("Could not unmount '%s' as %d files are still opened on it", mp->label.c_str(), int(open));
    // The message has no newline, so it is flushed explicitly.
    std::fflush(stdout);
    mp->lock.unlock();
    return false;
  }
  std::erase_if(ctx->mount_aliases, [&](const auto& kv) { return kv.second == mp->label; });
  ctx->mounts.erase(it);
  call_fini(mp->operations, ctx, mp->instance);
  // The lock is a member of the record, so it must be released before the record is deleted.
  mp->lock.unlock();
  // No standard handle may outlive its mount.
  for (Mount** standard : {&ctx->sys_mount, &ctx->mem_mount, &ctx->dev_mount, &ctx->net_mount, &ctx->exe_mount, &ctx->cwd_mount,
                           &ctx->home_mount})
    if (*standard == m) *standard = nullptr;
  delete mp;
  return true;
}

void unmount(Context* ctx, Mount* m) {
  locked(ctx, [&] { return unmount_unlocked(ctx, m); });
}

void register_mount_alias(Context* ctx, std::string_view alias, std::string_view label) {
  locked(ctx, [&] {
    if (ctx->mount_aliases.contains(alias) || ctx->mount_aliases.contains(label) || !find_label(ctx, label))
      return false;
    ctx->mount_aliases.emplace(std::string(alias), std::string(label));
    return true;
  });
}

std::vector<Mount_Info> mounts(Context* ctx) {
  return locked(ctx, [&] {
    std::vector<Mount_Info> out;
    out.reserve(ctx->mounts.size());
    for (Mount_Private* p : ctx->mounts) out.push_back(Mount_Info{p->label, p->statistics});
    return out;
  });
}

}  // namespace qio
