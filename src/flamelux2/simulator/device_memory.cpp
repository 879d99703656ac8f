#include "flamelux2/simulator/device_memory.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "gl/gl.h"

namespace flamelux_simulator {

namespace {

constexpr GLenum GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX = 0x9049;
constexpr GLenum TEXTURE_FREE_MEMORY_ATI = 0x87FC;

bool has_extension(std::string_view name) {
  if (gl::api.GetIntegerv == nullptr || gl::api.GetStringi == nullptr) return false;
  GLint count = 0;
  gl::api.GetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const auto* e = reinterpret_cast<const char*>(gl::api.GetStringi(GL_EXTENSIONS, GLuint(i)));
    if (e != nullptr && name == e) return true;
  }
  return false;
}

// A "Key:   1234 kB" line of a /proc file, in bytes.
std::optional<int64_t> proc_kilobytes(const char* path, std::string_view key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    long long kb = 0;
    if (std::sscanf(line.c_str() + key.size() + 1, "%lld", &kb) == 1 && kb >= 0) return int64_t(kb) * 1024;
  }
  return std::nullopt;
}

namespace fs = std::filesystem;

// v1 writes "no limit" as the largest page-aligned value.
constexpr int64_t CGROUP_V1_UNLIMITED = 9223372036854771712;

// A cgroup file holding one number; nothing for "max" (no limit), for v1's
// "no limit" and for a file that is missing or holds no number.
std::optional<int64_t> cgroup_number(const fs::path& path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word == "max") return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(word.c_str(), &end, 10);
  if (end == word.c_str() || *end != '\0' || errno == ERANGE || v < 0 || v >= CGROUP_V1_UNLIMITED)
    return std::nullopt;
  return int64_t(v);
}

// The value of `key` in a memory.stat file ("key value" lines).
std::optional<int64_t> stat_value(const fs::path& path, std::string_view key) {
  std::ifstream in(path);
  std::string name;
  long long value = 0;
  while (in >> name >> value)
    if (name == key && value >= 0) return int64_t(value);
  return std::nullopt;
}

// A mountinfo field with its octal escapes ("\040" for a blank) decoded.
std::string unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        out += char((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool has_option(std::string_view options, std::string_view name) {
  while (true) {
    const size_t comma = options.find(',');
    if (options.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) return false;
    options.remove_prefix(comma + 1);
  }
}

// A cgroup hierarchy that holds the memory controller: where it is mounted,
// the cgroup the mount shows as its top, and the process's cgroup in it.
struct Memory_Hierarchy {
  bool v2 = false;
  fs::path mount_point;
  std::string mount_root;
  std::string process_path;
};

// The hierarchies of the memory controller that the process is in: v2's
// (the "0::" line of /proc/self/cgroup) and v1's (the line that names
// "memory"), each with its first mount in /proc/self/mountinfo.
std::vector<Memory_Hierarchy> memory_hierarchies(const fs::path& root) {
  std::optional<std::string> v2_path, v1_path;
  std::ifstream cgroups(root / "proc/self/cgroup");
  for (std::string line; std::getline(cgroups, line);) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    if (line.starts_with("0::"))
      v2_path = line.substr(second + 1);
    else if (has_option(controllers, "memory"))
      v1_path = line.substr(second + 1);
  }
  std::vector<Memory_Hierarchy> found;
  std::ifstream mounts(root / "proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    // "id parent major:minor root mount-point options [optional...] - type source super-options"
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string w; in >> w;) f.push_back(w);
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 5 || dash - f.begin() < 6 || f.end() - dash < 4) continue;
    Memory_Hierarchy h;
    if (dash[1] == "cgroup2" && v2_path) {
      h.v2 = true;
      h.process_path = *v2_path;
    } else if (dash[1] == "cgroup" && v1_path && has_option(dash[3], "memory")) {
      h.process_path = *v1_path;
    } else {
      continue;
    }
    if (std::any_of(found.begin(), found.end(), [&](const Memory_Hierarchy& o) { return o.v2 == h.v2; })) continue;
    h.mount_root = unescape(f[3]);
    h.mount_point = unescape(f[4]);
    found.push_back(std::move(h));
  }
  return found;
}

// The folder of the hierarchy's cgroup `path` under `root`; none when the
// mount does not show it.
std::optional<fs::path> cgroup_folder(const fs::path& root, const Memory_Hierarchy& h, std::string_view path) {
  if (h.mount_root != "/") {
    if (!path.starts_with(h.mount_root)) return std::nullopt;
    path.remove_prefix(h.mount_root.size());
    if (!path.empty() && path.front() != '/') return std::nullopt;
  }
  fs::path folder = root / h.mount_point.relative_path();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (!path.empty()) folder /= fs::path(path);
  return folder;
}

// What one cgroup with a limit leaves: its limit less what it uses, its
// reclaimable page cache (inactive files) counted as free, never below 0;
// none without a limit.
std::optional<int64_t> cgroup_leaves(const fs::path& folder, bool v2) {
  const std::optional<int64_t> limit = cgroup_number(folder / (v2 ? "memory.max" : "memory.limit_in_bytes"));
  if (!limit) return std::nullopt;
  const int64_t usage = cgroup_number(folder / (v2 ? "memory.current" : "memory.usage_in_bytes")).value_or(0);
  std::optional<int64_t> cache = stat_value(folder / "memory.stat", v2 ? "inactive_file" : "total_inactive_file");
  if (!cache && !v2) cache = stat_value(folder / "memory.stat", "inactive_file");
  const int64_t used = usage - std::clamp<int64_t>(cache.value_or(0), 0, usage);
  return std::max<int64_t>(*limit - used, 0);
}

Process_Memory_Figures process_figures() {
  Process_Memory_Figures f;
  f.system_available = proc_kilobytes("/proc/meminfo", "MemAvailable");
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    f.address_space_limit = int64_t(std::min<rlim_t>(limit.rlim_cur, rlim_t(INT64_MAX)));
    f.address_space_used = proc_kilobytes("/proc/self/status", "VmSize");
  }
  f.cgroup_available = cgroup_memory_available("/");
  return f;
}

}  // namespace

std::optional<int64_t> cgroup_memory_available(const std::filesystem::path& root) {
  std::optional<int64_t> least;
  try {
    for (const Memory_Hierarchy& h : memory_hierarchies(root)) {
      // Each cgroup from the process's up to the top the mount shows: a
      // limit on any of them holds for the process.
      std::string path = h.process_path;
      while (true) {
        if (const std::optional<fs::path> folder = cgroup_folder(root, h, path))
          if (const std::optional<int64_t> leaves = cgroup_leaves(*folder, h.v2))
            least = std::min(least.value_or(*leaves), *leaves);
        if (path.empty() || path == "/" || path == h.mount_root) break;
        const size_t slash = path.find_last_of('/');
        path = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
      }
    }
  } catch (const std::exception&) {
    // A tree that cannot be read (a name the file system refuses) limits
    // nothing known.
  }
  return least;
}

std::optional<int64_t> process_memory_available(const Process_Memory_Figures& f) {
  std::optional<int64_t> least;
  const auto take = [&](int64_t v) { least = std::min(least.value_or(v), std::max<int64_t>(v, 0)); };
  if (f.system_available) take(*f.system_available);
  if (f.address_space_limit) take(*f.address_space_limit - f.address_space_used.value_or(0));
  if (f.cgroup_available) take(*f.cgroup_available);
  return least;
}

Device_Memory query_device_memory() {
  // Looked up once: the extensions of a context do not change.
  static const int kind = has_extension("GL_NVX_gpu_memory_info") ? 1 : has_extension("GL_ATI_meminfo") ? 2 : 0;
  if (kind == 1) {
    GLint kb = 0;
    gl::api.GetIntegerv(GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX, &kb);
    if (kb > 0) return {int64_t(kb) * 1024, "the video memory the driver reports free"};
  } else if (kind == 2) {
    GLint kb[4] = {};
    gl::api.GetIntegerv(TEXTURE_FREE_MEMORY_ATI, kb);
    if (kb[0] > 0) return {int64_t(kb[0]) * 1024, "the texture memory the driver reports free"};
  }
  if (const std::optional<int64_t> bytes = process_memory_available(process_figures()))
    return {*bytes, "the memory available to the process"};
  return {};
}

std::string format_bytes(int64_t bytes) {
  constexpr const char* UNITS[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double v = double(bytes);
  size_t u = 0;
  while (v >= 1024 && u + 1 < std::size(UNITS)) {
    v /= 1024;
    ++u;
  }
  return u == 0 ? fmt::format("{} bytes", bytes) : fmt::format("{:.1f} {}", v, UNITS[u]);
}

}  // namespace flamelux_simulator
