#pragma once
// What the device can still give the simulator's textures and buffers:
// asked before a grid's or a picture's set of chains is made, so that a set
// it cannot hold is refused in words before anything is allocated.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace flamelux_simulator {

struct Device_Memory {
  int64_t available = -1;   // bytes; below 0: unknown, and nothing is refused
  std::string_view source;  // how the figure was had, for the refusal's text
};

// The driver's own figure where it reports one (GL_NVX_gpu_memory_info's
// available video memory, GL_ATI_meminfo's free texture memory); otherwise,
// as on a software driver whose textures live in the process, the memory
// available to the process: the system's available memory, less what an
// address-space limit (RLIMIT_AS) or the process's memory cgroups leave
// (`cgroup_memory_available`). Main thread, with the GL context current.
Device_Memory query_device_memory();

// The parts of the process figure, for the pure rule below (tests).
struct Process_Memory_Figures {
  std::optional<int64_t> system_available;  // MemAvailable
  std::optional<int64_t> address_space_limit, address_space_used;  // RLIMIT_AS, VmSize
  std::optional<int64_t> cgroup_available;  // cgroup_memory_available
};
// The least of what each limit leaves; unknown when none is known.
std::optional<int64_t> process_memory_available(const Process_Memory_Figures& f);

// What the memory cgroups of the process still let it take, read from the
// files under `root` ("/" on a live system; tests hand a folder laid out
// alike): root/proc/self/cgroup names the process's cgroup in each
// hierarchy (v2: "0::/path"; v1: "N:memory:/path"), root/proc/self/mountinfo
// where each is mounted. Each cgroup from the process's up to the top its
// mount shows that sets a limit (v2 memory.max, v1 memory.limit_in_bytes;
// "max" and v1's unlimited 9223372036854771712 set none) leaves its limit
// less its use (memory.current, memory.usage_in_bytes), the page cache it
// could reclaim counted as free (memory.stat's inactive_file, v1's
// total_inactive_file), never below 0. The least of these, v1's and v2's
// alike; nothing when no cgroup sets a limit or none can be read.
std::optional<int64_t> cgroup_memory_available(const std::filesystem::path& root);

// "1.5 GiB", "640.0 MiB", "12 KiB": a figure of a refusal.
std::string format_bytes(int64_t bytes);

}  // namespace flamelux_simulator
