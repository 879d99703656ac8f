// The device-information service over a stand-in management library: the
// entry points linked, the devices read, the refresh jobs rate-limited.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <new>
#include <thread>

#include "nvml_stub/nvml_stub.h"
#include "qri/device_info.h"
#include "support/log_recorder.h"
#include "support/test_support.h"

namespace {

using namespace qri;

// Each variant lies in a directory of its own under the same file name, so the directory alone
// selects which entry points the service finds.
std::string stub(const char* variant) {
  return test_support::build_path("NVML_STUB_DIR") + "/" + variant + "/libnvidia-ml.so.1";
}

// The stub's own state, in the library the service loads: the test holds
// it open so the service finds the same copy.
Nvml_Stub_State* stub_state(const std::string& path, void*& handle) {
  handle = dlopen(path.c_str(), RTLD_NOW);
  // The state sits inside the loaded library, so it is reached through an exported function and
  // not through a symbol linked into the test.
  auto* f = reinterpret_cast<Nvml_Stub_State* (*)()>(dlsym(handle, "nvml_stub_state"));
  return f();
}

// Swaps the global list of library names for a stub and puts it back after each test, so the order
// of the tests doesn't matter.
struct Device_Info_Test : ::testing::Test {
  std::vector<std::string> saved = nvml_library_names();
  Device_Info_State state;
  std::vector<void*> handles;
  void TearDown() override {
    // The service is shut down before the handles are closed, as it may still call into the
    // library. Some tests have already called this themselves, so it has to bear a second call.
    device_info_fini(state);
    nvml_library_names() = saved;
    for (void* h : handles) dlclose(h);
  }
  Nvml_Stub_State* use(const char* variant) {
    nvml_library_names() = {stub(variant)};
    void* handle = nullptr;
    Nvml_Stub_State* s = stub_state(stub(variant), handle);
    handles.push_back(handle);
    // The state is destroyed and built anew in place, because it holds atomics, which can't be
    // assigned as a whole. This clears counters left by an earlier test or an earlier call of
    // use().
    s->~Nvml_Stub_State();
    new (s) Nvml_Stub_State{};
    s->device_count = 1;
    std::strcpy(s->devices[0].bus_id, "00000000:01:00.0");
    std::strcpy(s->devices[0].name, "NVIDIA GeForce RTX 3060");
    s->devices[0].memory_total = 12000;
    // 3000 of 12000 makes the 25 percent that a later test expects.
    s->devices[0].memory_used = 3000;
    return s;
  }
};

TEST_F(Device_Info_Test, AnUnversionedInitIsLinkedAfterOneMessage) {
  use("unversioned");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(device_info_init(state, nullptr, "nvml"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to link symbol: nvmlInit_v2\n");
  EXPECT_EQ(state.backend, &nvml_device_info_backend());
}

TEST_F(Device_Info_Test, WithoutTheLibraryNothingIsLinkedAndTheServiceSaysSo) {
  nvml_library_names() = {"/nonexistent/libnvidia-ml.so.1"};
  test_support::Log_Recorder log;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(device_info_init(state, nullptr, "nvml"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // A library that can't be loaded is a warning, since a machine may well not have it. An unknown
  // back end name, tried below, is an error.
  EXPECT_EQ(log.at_level(Log_Level::WARNING), std::vector<std::string>{"Could not load device info backend: nvml"});
  EXPECT_EQ(state.backend, nullptr);
  EXPECT_FALSE(device_info_init(state, nullptr, "gl"));
  EXPECT_EQ(log.errors(), std::vector<std::string>{"Unknown device info backend: gl"});
  // The same state can be initialized again after failures, which lets a caller fall back to the
  // null back end.
  EXPECT_TRUE(device_info_init(state, nullptr, "null"));
}

TEST_F(Device_Info_Test, TheFirstOfTwoDevicesIsPublishedAndValuesAreRead) {
  Nvml_Stub_State* s = use("full");
  s->device_count = 2;
  // The copy is made before the clocks are set, so the second device differs from the first in its
  // clocks as well as its name.
  std::memcpy(&s->devices[1], &s->devices[0], sizeof(Nvml_Stub_Device));
  std::strcpy(s->devices[1].name, "second");
  s->devices[0].graphics_clock = 1500;
  s->devices[0].sm_clock = 1600;
  ASSERT_TRUE(device_info_init(state, nullptr, "nvml"));
  const Device_Info info = state.backend->query(state.state);
  EXPECT_EQ(s->queries.load(), 2);  // both refreshed
  EXPECT_EQ(info.name, "NVIDIA GeForce RTX 3060");
  EXPECT_EQ(info.bus_id, "00000000:01:00.0");
  EXPECT_EQ(info.clock, 1600u);  // the larger of graphics and SM
  EXPECT_EQ(info.memory_used_percent, 25u);
  EXPECT_EQ(info.static_present, 0x3F);
  EXPECT_TRUE(info.dynamic_present & 1u);
  device_info_fini(state);
  // The library is shut down exactly once, although the service was told to finish while two
  // devices were in use.
  EXPECT_EQ(s->shutdowns.load(), 1);
}

TEST_F(Device_Info_Test, NoDeviceFailsAndAZeroTotalIsZeroPercent) {
  Nvml_Stub_State* s = use("full");
  s->device_count = 0;
  EXPECT_FALSE(device_info_init(state, nullptr, "nvml"));
  s = use("full");
  // A total of 0 would be the divisor of the percentage, so it needs a case of its own, which
  // gives 0.
  s->devices[0].memory_total = 0;
  s->devices[0].memory_used = 0;
  ASSERT_TRUE(device_info_init(state, nullptr, "nvml"));
  EXPECT_EQ(state.backend->query(state.state).memory_used_percent, 0u);
}

TEST_F(Device_Info_Test, RefreshesAreMoreThan100MsApartAndOneAtATime) {
  qts::init();
  Nvml_Stub_State* s = use("full");
  ASSERT_TRUE(device_info_init(state, &qts::g_ctx, "nvml"));
  const int64_t ms = 1'000'000;
  // Times are in nanoseconds and passed in by the caller, so the test can move the clock forward
  // without sleeping.
  const int64_t t0 = 1'000'000 * ms;
  // The stub keeps the first query waiting until this is cleared, so the job is certainly in
  // flight when the later requests arrive.
  s->hold = true;
  device_info_request(state, t0);
  device_info_request(state, t0 + 50 * ms);   // too soon
  device_info_request(state, t0 + 150 * ms);  // the first is still held
  while (s->queries.load() == 0) std::this_thread::yield();
  s->hold = false;
  // The event's mutex is held while busy is tested, so a wake-up can't slip in between the test
  // and the wait.
  state.event.mutex.lock();
  while (state.busy.load()) qts::event_wait(&state.event);
  state.event.mutex.unlock();
  EXPECT_EQ(s->queries.load(), 1);
  EXPECT_EQ(device_info_read(state).name, "NVIDIA GeForce RTX 3060");
  // This is 250 ms after the accepted request but only 100 ms after the refused one at 150 ms.
  // Refreshes must be more than 100 ms apart, so it passes only because a refused request doesn't
  // move the stored time.
  device_info_request(state, t0 + 250 * ms);
  device_info_fini(state);  // waits for the job in flight
  EXPECT_EQ(s->queries.load(), 2);
  // The scheduler goes last: device_info_fini above waits for a job that runs on it.
  qts::fini();
}

}  // namespace
