/*
 * Loads shader source text into memory and labels each file with its full path and a digest of its
 * bytes. A load walks the requested directories twice, first under the host source folder and then
 * under the resource archive, and appends to one list that owns the files. Paths relative to each
 * root decide which archive copies are dropped in favour of host copies. The host folder is
 * process-wide state behind a mutex, so it has to be set before the load that should see it.
 */
#include "qri/file.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <xxhash.h>

#include "qio/filesystem.h"
#include "qio/mount.h"
#include "qts/runtime.h"
#include "qts/sync.h"

namespace qri {

void file_info_init(File_Info& info, std::string_view path, Hash128 hash) {
  info.name.assign(path);
  info.hash = hash;
}

void file_info_fini(File_Info& info) { info = File_Info{}; }

File_Info file_info_clone(const File_Info& info) { return info; }

int64_t source_fragment_init(Source_Fragment& fragment, std::string_view text) {
  fragment.contents.assign(text);
  // Counts line feeds, so "a\nb" and "a\n" both give 1 and text without a feed gives 0.
  fragment.lines = std::count(text.begin(), text.end(), '\n');
  return fragment.lines;
}

void source_fragment_fini(Source_Fragment& fragment) { fragment = Source_Fragment{}; }

Hash128 hash_bytes(std::string_view bytes) {
  const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
  return {h.low64, h.high64};
}

bool file_read(qio::Context* fs, std::string_view path, Files& files) {
  std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(fs, path);
  if (!bytes) return false;
  auto file = std::make_unique<File>();
  file->contents.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  file_info_init(file->info, path, hash_bytes(file->contents));
  files.push_back(std::move(file));
  return true;
}

void file_fini(File& file) {
  file_info_fini(file.info);
  file = File{};
}

bool files_read_directory(qio::Context* fs, std::string_view directory, Files& files) {
  std::optional<std::vector<qio::Ent>> entries = qio::list_directory(fs, directory);
  if (!entries) return true;
  for (const qio::Ent& e : *entries) {
    const std::string child = fmt::format("{}/{}", directory, e.name);
    const bool ok = e.kind == qio::Ent_Kind::DIRECTORY ? files_read_directory(fs, child, files)
                                                        : file_read(fs, child, files);
    if (!ok) {
      // The listing is released by hand on both ways out. Files appended before the failure stay
      // in the list.
      qio::ents_free(&*entries);
      return false;
    }
  }
  qio::ents_free(&*entries);
  return true;
}

namespace {

qts::Mutex g_source_mutex;
std::string g_source_directory;

// The part of a path after its scheme and root: "sys:///a/qri/x" under
// root "sys:///a/qri" is "x".
std::string_view below(std::string_view path, std::string_view root) {
  // The extra 1 skips the slash after the root: a root of 12 characters cuts at 13. The clamp
  // gives an empty result for a path no longer than its root, where substr could otherwise throw.
  return path.substr(std::min(path.size(), root.size() + 1));
}

}  // namespace

void set_source_directory(std::string_view directory) {
  std::lock_guard guard(g_source_mutex);
  g_source_directory.assign(directory);
  while (g_source_directory.size() > 1 && g_source_directory.back() == '/') g_source_directory.pop_back();
  // Read and written under the mutex, so the single warning holds across all callers.
  static bool warned = false;
  if (g_source_directory.empty()) return;
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing. The early return
  // above keeps front() off an empty string.
  const bool usable = g_source_directory.front() == '/' && std::filesystem::is_directory(g_source_directory, ec);
  if (!usable) {
    if (!warned) qlog::warn("Shader source directory {} is not an absolute folder: ignored", g_source_directory);
    warned = true;
    g_source_directory.clear();
  }
}

std::string source_root() {
  std::lock_guard guard(g_source_mutex);
  return g_source_directory.empty() ? std::string() : fmt::format("sys://{}/qri", g_source_directory);
}

bool files_read(qio::Context* fs, const std::vector<std::string>& directories, qio::Mount* resource_mount,
                Files& files) {
  std::set<std::string, std::less<>> host_paths;
  if (const std::string root = source_root(); !root.empty()) {
    for (const std::string& d : directories) {
      const size_t first = files.size();
      if (!files_read_directory(fs, fmt::format("{}/{}", root, d), files)) return false;
      // Only the files this directory added are visited, as the list may already hold others.
      for (size_t k = first; k < files.size(); ++k) host_paths.emplace(below(files[k]->info.name, root));
    }
  }
  if (resource_mount) {
    const std::string root = fmt::format("{}:/", qio::mount_private(resource_mount)->label);
    for (const std::string& d : directories) {
      const size_t first = files.size();
      if (!files_read_directory(fs, fmt::format("{}/{}", root, d), files)) return false;
      // Compacts in place and keeps the order: if the second of three new files is hidden, the
      // third moves into its slot and the resize drops the tail. Files before `first` are
      // untouched.
      size_t kept = first;
      for (size_t k = first; k < files.size(); ++k)
        if (!host_paths.contains(below(files[k]->info.name, root))) files[kept++] = std::move(files[k]);
      files.resize(kept);
    }
  }
  return true;
}

void files_clear(Files& files) { files.clear(); }

// Swapping with an empty temporary also gives up the vector's capacity, which clear() keeps.
void files_fini(Files& files) { Files().swap(files); }

}  // namespace qri
