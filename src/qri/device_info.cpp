/*
 * Runs the chosen back end and publishes its readings to other threads. A request claims the busy
 * flag and queues a job, the job queries the back end and stores the result under the event's
 * mutex, and readers copy it under the same mutex. Init has to come before requests, and fini
 * waits for a job in flight.
 */
#include "qri/device_info.h"

#include <mutex>

#include "qts/runtime.h"

namespace qri {

namespace {

bool null_init(void** state) {
  *state = nullptr;
  return true;
}
void null_fini(void*) {}
Device_Info null_query(void*) { return {}; }

}  // namespace

const Device_Info_Backend& null_device_info_backend() {
  static const Device_Info_Backend b{"null", null_init, null_fini, null_query};
  return b;
}

bool device_info_init(Device_Info_State& s, qts::Context* qts_ctx, std::string_view name) {
  s.qts_ctx = qts_ctx;
  const Device_Info_Backend* table = nullptr;
  for (const Device_Info_Backend* b : {&null_device_info_backend(), &nvml_device_info_backend()})
    if (b->name == name) table = b;
  if (!table) {
    qlog::error("Unknown device info backend: {}", name);
    return false;
  }
  s.busy.store(false);
  s.event.ctx = qts_ctx;
  void* state = nullptr;
  if (!table->init(&state)) {
    qlog::warn("Could not load device info backend: {}", name);
    s.backend = nullptr;
    s.state = nullptr;
    return false;
  }
  s.backend = table;
  s.state = state;
  qlog::debug("Loaded device info backend: {}", name);
  return true;
}

void device_info_request(Device_Info_State& s, int64_t now_ns) {
  if (!s.backend || s.backend == &null_device_info_backend()) return;
  // Exactly 100 ms is still too early: a difference of 100'000'000 returns, 100'000'001 goes on.
  if (now_ns - s.last_request < DEVICE_INFO_INTERVAL_NS + 1) return;
  // Tests and claims in one step, so two callers cannot both queue a job. It comes after the other
  // tests because a return past this point would leave busy set.
  if (s.busy.exchange(true)) return;
  s.last_request = now_ns;
  qts::queue(s.qts_ctx, device_info_update_job, &s);
}

void device_info_update_job(void* data, int) {
  auto& s = *static_cast<Device_Info_State*>(data);
  // Queried outside the mutex, so readers do not wait for the library.
  Device_Info info = s.backend->query(s.state);
  s.event.mutex.lock();
  s.info = std::move(info);
  // Cleared under the mutex, so device_info_fini cannot miss the signal between its test of busy
  // and its wait.
  s.busy.store(false);
  s.event.cond.signal();
  s.event.mutex.unlock();
}

void device_info_fini(Device_Info_State& s) {
  s.event.mutex.lock();
  while (s.busy.load()) qts::event_wait(&s.event);
  s.event.mutex.unlock();
  if (s.backend) s.backend->fini(s.state);
  s.backend = nullptr;
  s.state = nullptr;
}

Device_Info device_info_read(Device_Info_State& s) {
  std::lock_guard guard(s.event.mutex);
  return s.info;
}

}  // namespace qri
