#pragma once
// What the tests set in the stand-in management library and read back: its
// devices, their values, and how often each entry point was called.
#include <atomic>

struct Nvml_Stub_Device {
  char bus_id[32];
  char name[64];
  unsigned int graphics_clock, sm_clock, max_clock, mem_clock;
  unsigned long long memory_total, memory_used;
  bool pci_fails;
};

struct Nvml_Stub_State {
  int device_count = 0;
  Nvml_Stub_Device devices[4] = {};
  bool count_fails = false;
  std::atomic<int> queries{0};       // calls of the memory query, one per device per refresh
  std::atomic<bool> hold{false};     // the query waits while set
  std::atomic<int> shutdowns{0};
};

extern "C" Nvml_Stub_State* nvml_stub_state();
