// The "nvml" device-information back end. The NVIDIA management library is
// not part of Debian, so its entry points and the few records read here are
// declared below from the library's published calling conventions; the
// library itself is loaded at run time.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "qri/device_info.h"

namespace qri {

namespace {

using Status = int;  // 0 is success
using Handle = void*;

// The library fills this record through a pointer, so the order and types of the fields are part
// of the calling convention. The same holds for Memory below.
struct Utilization {
  unsigned int gpu;
  unsigned int memory;
};
struct Memory {
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};
// The PCI record begins with the NUL-terminated bus identifier; the rest is
// not read. Larger than any version of the record.
struct Pci_Info {
  char bytes[512];
};

enum Clock : int { GRAPHICS = 0, SM = 1, MEM = 2 };

// Filled as a plain array of 24 pointers, one per row of LINK_ROWS. A member added, removed or
// moved here needs the same change in the table, or calls go to the wrong function.
struct Entry_Points {
  Status (*init)();
  Status (*get_count)(unsigned int*);
  Status (*get_handle_by_index)(unsigned int, Handle*);
  Status (*get_pci_info)(Handle, Pci_Info*);
  Status (*shutdown)();
  const char* (*error_string)(Status);
  Status (*get_name)(Handle, char*, unsigned int);
  Status (*get_max_link_generation)(Handle, unsigned int*);
  Status (*get_max_link_width)(Handle, unsigned int*);
  Status (*get_temperature_threshold)(Handle, int, unsigned int*);
  Status (*get_clock_info)(Handle, int, unsigned int*);
  Status (*get_max_clock_info)(Handle, int, unsigned int*);
  Status (*get_utilization)(Handle, Utilization*);
  Status (*get_memory_info)(Handle, Memory*);
  Status (*get_link_generation)(Handle, unsigned int*);
  Status (*get_link_width)(Handle, unsigned int*);
  Status (*get_pcie_throughput)(Handle, int, unsigned int*);
  Status (*get_fan_speed)(Handle, unsigned int*);
  Status (*get_temperature)(Handle, int, unsigned int*);
  Status (*get_power_usage)(Handle, unsigned int*);
  Status (*get_power_limit)(Handle, unsigned int*);
  void* graphics_processes;  // linked, not called
  void* compute_processes;
  void* process_utilization;
};

// Rows in the order of `Entry_Points`; each row's names are tried in turn.
constexpr const char* LINK_ROWS[24][3] = {
    {"nvmlInit_v2", "nvmlInit"},
    {"nvmlDeviceGetCount_v2", "nvmlDeviceGetCount"},
    {"nvmlDeviceGetHandleByIndex_v2", "nvmlDeviceGetHandleByIndex"},
    {"nvmlDeviceGetPciInfo_v3", "nvmlDeviceGetPciInfo_v2", "nvmlDeviceGetPciInfo"},
    {"nvmlShutdown"},
    {"nvmlErrorString"},
    {"nvmlDeviceGetName"},
    {"nvmlDeviceGetMaxPcieLinkGeneration"},
    {"nvmlDeviceGetMaxPcieLinkWidth"},
    {"nvmlDeviceGetTemperatureThreshold"},
    {"nvmlDeviceGetClockInfo"},
    {"nvmlDeviceGetMaxClockInfo"},
    {"nvmlDeviceGetUtilizationRates"},
    {"nvmlDeviceGetMemoryInfo"},
    {"nvmlDeviceGetCurrPcieLinkGeneration"},
    {"nvmlDeviceGetCurrPcieLinkWidth"},
    {"nvmlDeviceGetPcieThroughput"},
    {"nvmlDeviceGetFanSpeed"},
    {"nvmlDeviceGetTemperature"},
    {"nvmlDeviceGetPowerUsage"},
    {"nvmlDeviceGetEnforcedPowerLimit"},
    {"nvmlDeviceGetGraphicsRunningProcesses"},
    {"nvmlDeviceGetComputeRunningProcesses"},
    {"nvmlDeviceGetProcessUtilization"},
};
// Guards the number of members and the absence of padding, not their order.
static_assert(sizeof(Entry_Points) == sizeof(void*) * 24);

// One loaded library with its devices. Each entry keeps its Device_Info between queries: the
// static fields are read once in nvml_init, the others are refreshed in place by nvml_query.
struct Nvml {
  Entry_Points api{};
  void* library = nullptr;
  struct Entry {
    Device_Info info;
    Handle handle = nullptr;
  };
  std::vector<Entry> entries;
};

// Also serves the failure paths of nvml_init, where the library may not have been opened. It does
// not call the library's shutdown; nvml_fini does that first.
void close(Nvml* n) {
  if (n->library) dlclose(n->library);
  delete n;
}

bool nvml_init(void** out) {
  *out = nullptr;
  auto* n = new Nvml;
  // The first name that loads wins. RTLD_NOW resolves the library's own references at this point,
  // so a broken library fails here and not in a later call.
  for (const std::string& name : nvml_library_names())
    if ((n->library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL))) break;
  if (!n->library) {
    close(n);
    return false;
  }
  void** slots = reinterpret_cast<void**>(&n->api);
  for (size_t row = 0; row < 24; ++row) {
    for (const char* name : LINK_ROWS[row]) {
      // Rows with fewer than three names are padded with null pointers, which end the search.
      if (!name) break;
      if ((slots[row] = dlsym(n->library, name))) break;
      // Printed for each name that is missing, even when a later name of the same row links.
      std::printf("Failed to link symbol: %s\n", name);
      std::fflush(stdout);
    }
    // Every row is required, including the three that are linked but not called; one row without a
    // symbol makes the whole back end unavailable.
    if (!slots[row]) {
      close(n);
      return false;
    }
  }
  unsigned int count = 0;
  if (n->api.init() != 0 || n->api.get_count(&count) != 0 || count == 0) {
    close(n);
    return false;
  }
  for (unsigned int i = 0; i < count; ++i) {
    Handle h = nullptr;
    auto pci = std::make_unique<Pci_Info>();
    std::memset(pci.get(), 0, sizeof(Pci_Info));
    // A device that gives no handle or PCI record is left out without failing the start. If all
    // are left out, init still succeeds and nvml_query returns an empty Device_Info.
    if (n->api.get_handle_by_index(i, &h) != 0 || n->api.get_pci_info(h, pci.get()) != 0) continue;
    Nvml::Entry e;
    e.handle = h;
    e.info.bus_id.assign(pci->bytes, strnlen(pci->bytes, sizeof pci->bytes));
    // Bit 0 of static_present stands for bus_id; the following bits are set below, one per field,
    // only when the library delivered the value.
    e.info.static_present = 1;
    n->entries.push_back(std::move(e));
  }
  for (Nvml::Entry& e : n->entries) {
    Device_Info& d = e.info;
    char name[128] = {};
    if (n->api.get_name(e.handle, name, sizeof name) == 0) {
      d.name.assign(name, strnlen(name, sizeof name));
      d.static_present |= 1u << 1;
    }
    // Shared by the readings that follow; it is copied only after a call that returned 0, so a
    // leftover value never reaches a field.
    unsigned int v = 0;
    if (n->api.get_max_link_generation(e.handle, &v) == 0) d.max_link_generation = v, d.static_present |= 1u << 2;
    if (n->api.get_max_link_width(e.handle, &v) == 0) d.max_link_width = v, d.static_present |= 1u << 3;
    // The second argument selects the threshold: 0 for shutdown, 1 for slowdown.
    if (n->api.get_temperature_threshold(e.handle, 0, &v) == 0) d.shutdown_temperature = v, d.static_present |= 1u << 4;
    if (n->api.get_temperature_threshold(e.handle, 1, &v) == 0) d.slowdown_temperature = v, d.static_present |= 1u << 5;
  }
  *out = n;
  return true;
}

void nvml_fini(void* state) {
  auto* n = static_cast<Nvml*>(state);
  if (!n) return;
  // The entries hold handles from the library, so they go first; shutdown is code inside the
  // library, so it must run before close unloads it.
  n->entries.clear();
  n->api.shutdown();
  close(n);
}

Device_Info nvml_query(void* state) {
  auto* n = static_cast<Nvml*>(state);
  for (Nvml::Entry& e : n->entries) {
    Device_Info& d = e.info;
    const Handle h = e.handle;
    const Entry_Points& a = n->api;
    // Only the presence bits are reset. A reading that fails now leaves the old number in its
    // field, so a field counts only when its bit is set. static_present is kept, as its values are
    // not read again.
    d.dynamic_present = 0;
    d.memory_present = 0;
    unsigned int graphics = 0, sm = 0, v = 0;
    const bool has_graphics = a.get_clock_info(h, GRAPHICS, &graphics) == 0;
    const bool has_sm = a.get_clock_info(h, SM, &sm) == 0;
    // Reports the faster of the two clocks and remembers its kind, so that max_clock below is
    // asked for the same one. With graphics at 1500 and SM at 1600, clock is 1600 and the SM
    // maximum is read; a tie goes to graphics.
    int kind = GRAPHICS;
    if (has_graphics && has_sm) {
      kind = graphics < sm ? SM : GRAPHICS;
      d.clock = graphics < sm ? sm : graphics;
    } else if (has_graphics || has_sm) {
      kind = has_sm ? SM : GRAPHICS;
      d.clock = has_sm ? sm : graphics;
    }
    if (has_graphics || has_sm) d.dynamic_present |= 1u << 0;
    if (a.get_max_clock_info(h, kind, &v) == 0) d.max_clock = v, d.dynamic_present |= 1u << 1;
    // The memory clocks use bits 4 and 5 of memory_present, because bits 0 to 3 belong to the four
    // values of get_memory_info.
    if (a.get_clock_info(h, MEM, &v) == 0) d.memory_clock = v, d.memory_present |= 1u << 4;
    if (a.get_max_clock_info(h, MEM, &v) == 0) d.max_memory_clock = v, d.memory_present |= 1u << 5;
    Utilization u{};
    if (a.get_utilization(h, &u) == 0) d.utilization = u.gpu, d.dynamic_present |= 1u << 2;
    Memory m{};
    if (a.get_memory_info(h, &m) == 0) {
      d.memory_total = m.total;
      d.memory_free = m.free;
      d.memory_used = m.used;
      // Whole percent, rounded down: 3 used of 8 gives 300 / 8 = 37. A total of zero gives 0 and
      // avoids the division.
      d.memory_used_percent = m.total ? m.used * 100 / m.total : 0;
      d.memory_present |= 0xF;
    }
    if (a.get_link_generation(h, &v) == 0) d.link_generation = v, d.dynamic_present |= 1u << 3;
    if (a.get_link_width(h, &v) == 0) d.link_width = v, d.dynamic_present |= 1u << 4;
    // The second argument selects the direction: 1 fills rx_throughput, 0 fills tx_throughput.
    if (a.get_pcie_throughput(h, 1, &v) == 0) d.rx_throughput = v, d.dynamic_present |= 1u << 5;
    if (a.get_pcie_throughput(h, 0, &v) == 0) d.tx_throughput = v, d.dynamic_present |= 1u << 6;
    if (a.get_fan_speed(h, &v) == 0) d.fan_speed = v, d.dynamic_present |= 1u << 7;
    if (a.get_temperature(h, 0, &v) == 0) d.temperature = v, d.dynamic_present |= 1u << 8;
    if (a.get_power_usage(h, &v) == 0) d.power_usage = v, d.dynamic_present |= 1u << 9;
    if (a.get_power_limit(h, &v) == 0) d.power_limit = v, d.dynamic_present |= uint16_t(1u << 10);
  }
  // All entries are refreshed, but only the first one is returned.
  return n->entries.empty() ? Device_Info{} : n->entries.front().info;
}

}  // namespace

// Returned by reference so that a caller can change the list; a change takes effect at the next
// nvml_init, which walks it.
std::vector<std::string>& nvml_library_names() {
  static std::vector<std::string> names = {"libnvidia-ml.so.1", "libnvidia-ml.so"};
  return names;
}

const Device_Info_Backend& nvml_device_info_backend() {
  static const Device_Info_Backend b{"nvml", nvml_init, nvml_fini, nvml_query};
  return b;
}

}  // namespace qri
