#include "flamelux2/simulator/device_memory.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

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

// A cgroup file holding one number ("max": no limit).
std::optional<int64_t> cgroup_number(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word == "max") return std::nullopt;
  long long v = 0;
  if (std::sscanf(word.c_str(), "%lld", &v) != 1 || v < 0) return std::nullopt;
  return int64_t(v);
}

// The process's cgroup (v2: the "0::" line of /proc/self/cgroup).
std::string cgroup_folder() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("0::")) return "/sys/fs/cgroup" + line.substr(3);
  return {};
}

Process_Memory_Figures process_figures() {
  Process_Memory_Figures f;
  f.system_available = proc_kilobytes("/proc/meminfo", "MemAvailable");
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    f.address_space_limit = int64_t(std::min<rlim_t>(limit.rlim_cur, rlim_t(INT64_MAX)));
    f.address_space_used = proc_kilobytes("/proc/self/status", "VmSize");
  }
  const std::string folder = cgroup_folder();
  if (!folder.empty()) {
    f.cgroup_limit = cgroup_number(folder + "/memory.max");
    f.cgroup_used = cgroup_number(folder + "/memory.current");
  }
  return f;
}

}  // namespace

std::optional<int64_t> process_memory_available(const Process_Memory_Figures& f) {
  std::optional<int64_t> least;
  const auto take = [&](int64_t v) { least = std::min(least.value_or(v), std::max<int64_t>(v, 0)); };
  if (f.system_available) take(*f.system_available);
  if (f.address_space_limit) take(*f.address_space_limit - f.address_space_used.value_or(0));
  if (f.cgroup_limit) take(*f.cgroup_limit - f.cgroup_used.value_or(0));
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
