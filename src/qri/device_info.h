#pragma once
// The live description of the GPU from a vendor management library (clocks,
// utilisation, memory, link, fan, temperature, power), refreshed by a
// task-system job at most every 100 ms. "nvml" reads the NVIDIA management
// library, loaded at run time; "null" knows nothing.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qts/context.h"

namespace qri {

struct Device_Info {
  std::string bus_id;
  std::string name;
  uint64_t max_link_generation = 0;
  uint64_t max_link_width = 0;
  uint64_t shutdown_temperature = 0;
  uint64_t slowdown_temperature = 0;
  uint8_t static_present = 0;
  uint64_t clock = 0;
  uint64_t max_clock = 0;
  uint64_t utilization = 0;
  uint64_t memory_total = 0;
  uint64_t memory_free = 0;
  uint64_t memory_used = 0;
  uint64_t memory_used_percent = 0;
  uint64_t memory_clock = 0;
  uint64_t max_memory_clock = 0;
  uint8_t memory_present = 0;
  uint64_t link_generation = 0;
  uint64_t link_width = 0;
  uint64_t rx_throughput = 0;
  uint64_t tx_throughput = 0;
  uint64_t fan_speed = 0;
  uint64_t temperature = 0;
  uint64_t power_usage = 0;
  uint64_t power_limit = 0;
  uint16_t dynamic_present = 0;
};

struct Device_Info_Backend {
  std::string_view name;
  bool (*init)(void** state) = nullptr;
  void (*fini)(void* state) = nullptr;
  Device_Info (*query)(void* state) = nullptr;
};

const Device_Info_Backend& null_device_info_backend();
const Device_Info_Backend& nvml_device_info_backend();

// The library names the "nvml" back end tries, in order. Installed drivers
// ship "libnvidia-ml.so.1"; the unversioned name is a development link.
std::vector<std::string>& nvml_library_names();

struct Device_Info_State {
  qts::Context* qts_ctx = nullptr;
  void* state = nullptr;
  const Device_Info_Backend* backend = nullptr;
  std::atomic<bool> busy{false};
  qts::Event event;  // its mutex guards `info`
  Device_Info info;
  int64_t last_request = 0;  // wall-clock nanoseconds
};

inline constexpr int64_t DEVICE_INFO_INTERVAL_NS = 100'000'000;

// Starts the named back end ("null" or "nvml"); false with a logged reason.
bool device_info_init(Device_Info_State& s, qts::Context* qts_ctx, std::string_view name);
// Queues a refresh when more than 100 ms passed since the last one and none
// is in flight; nothing for "null" or no back end.
void device_info_request(Device_Info_State& s, int64_t now_ns);
void device_info_update_job(void* data, int worker_index);
// Waits for a refresh in flight, then finishes the back end.
void device_info_fini(Device_Info_State& s);
// A copy of the last published values.
Device_Info device_info_read(Device_Info_State& s);

}  // namespace qri
