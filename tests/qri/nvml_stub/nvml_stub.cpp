// A stand-in for the NVIDIA management library, built from our own
// declarations of the entry points the "nvml" back end links.
#include <chrono>
#include <cstring>
#include <thread>

#include "nvml_stub.h"

namespace {
// The one state behind the library. Tests write it through nvml_stub_state, and the entry points
// read it either directly or through a handle.
Nvml_Stub_State g_state;
using Handle = void*;
// A handle is the address of an element of g_state.devices, as nvmlDeviceGetHandleByIndex_v2 hands
// out, so the cast back needs no lookup.
Nvml_Stub_Device* device(Handle h) { return static_cast<Nvml_Stub_Device*>(h); }
}  // namespace

extern "C" {

__attribute__((visibility("default"))) Nvml_Stub_State* nvml_stub_state() { return &g_state; }

#ifdef NVML_STUB_UNVERSIONED_ONLY
// The macro decides which single init symbol the library exports: nvmlInit with it, nvmlInit_v2
// without it.
int nvmlInit() { return 0; }
#else
int nvmlInit_v2() { return 0; }
#endif
// The count is written even when count_fails makes the call report 1, so only the return value
// tells the caller of the failure.
int nvmlDeviceGetCount_v2(unsigned int* n) {
  *n = unsigned(g_state.device_count);
  return g_state.count_fails ? 1 : 0;
}
int nvmlDeviceGetHandleByIndex_v2(unsigned int i, Handle* h) {
  *h = &g_state.devices[i];
  return 0;
}
int nvmlDeviceGetPciInfo_v3(Handle h, char* record) {
  if (device(h)->pci_fails) return 1;
  std::strcpy(record, device(h)->bus_id);
  return 0;
}
int nvmlShutdown() {
  ++g_state.shutdowns;
  return 0;
}
const char* nvmlErrorString(int) { return "stub"; }
// strncpy pads a name shorter than n with zeros up to n bytes.
int nvmlDeviceGetName(Handle h, char* out, unsigned int n) {
  std::strncpy(out, device(h)->name, n);
  return 0;
}
int nvmlDeviceGetMaxPcieLinkGeneration(Handle, unsigned int* v) { return *v = 4, 0; }
int nvmlDeviceGetMaxPcieLinkWidth(Handle, unsigned int* v) { return *v = 16, 0; }
int nvmlDeviceGetTemperatureThreshold(Handle, int kind, unsigned int* v) { return *v = kind == 0 ? 98 : 95, 0; }
// A clock of 0 is reported as a failure, so a test makes a clock unavailable by leaving its field
// at 0.
int nvmlDeviceGetClockInfo(Handle h, int kind, unsigned int* v) {
  *v = kind == 0 ? device(h)->graphics_clock : kind == 1 ? device(h)->sm_clock : device(h)->mem_clock;
  return *v ? 0 : 1;
}
int nvmlDeviceGetMaxClockInfo(Handle h, int, unsigned int* v) { return *v = device(h)->max_clock, 0; }
int nvmlDeviceGetUtilizationRates(Handle, unsigned int* u) { return u[0] = 42, u[1] = 7, 0; }
// The counter rises before the wait on hold, so a test can see that a query has begun while it is
// still blocked. The slots are total, free and used; free is derived and so comes last: total 100
// and used 30 give 70.
int nvmlDeviceGetMemoryInfo(Handle h, unsigned long long* m) {
  ++g_state.queries;
  while (g_state.hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  m[0] = device(h)->memory_total;
  m[2] = device(h)->memory_used;
  m[1] = m[0] - m[2];
  return 0;
}
int nvmlDeviceGetCurrPcieLinkGeneration(Handle, unsigned int* v) { return *v = 3, 0; }
int nvmlDeviceGetCurrPcieLinkWidth(Handle, unsigned int* v) { return *v = 8, 0; }
int nvmlDeviceGetPcieThroughput(Handle, int counter, unsigned int* v) { return *v = counter ? 100 : 200, 0; }
int nvmlDeviceGetFanSpeed(Handle, unsigned int* v) { return *v = 30, 0; }
int nvmlDeviceGetTemperature(Handle, int, unsigned int* v) { return *v = 60, 0; }
int nvmlDeviceGetPowerUsage(Handle, unsigned int* v) { return *v = 120000, 0; }
int nvmlDeviceGetEnforcedPowerLimit(Handle, unsigned int* v) { return *v = 170000, 0; }
// These take no parameters and write no output; they give the back end a symbol to link and a 0 to
// read.
int nvmlDeviceGetGraphicsRunningProcesses() { return 0; }
int nvmlDeviceGetComputeRunningProcesses() { return 0; }
int nvmlDeviceGetProcessUtilization() { return 0; }
}
