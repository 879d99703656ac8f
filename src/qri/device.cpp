/*
 * Fills in what the back end left open about a GPU: its class and the platform of the machine
 * around it. identify_device takes the vendor and the exact model name, reads the vendor's
 * embedded JSON5 list and uses the power state to choose among the platforms listed for that
 * model. The other functions turn enumerators, driver digits and embedded bytes into text.
 */
#include "qri/device.h"

#include <fmt/format.h>

#include "qri/embedded.h"
#include "qts/json5.h"
#include "qts/runtime.h"

namespace qri {

std::string_view device_class_name(Device_Class c) {
  switch (c) {
    case Device_Class::INTEGRATED: return "INTEGRATED";
    case Device_Class::DISCRETE: return "DISCRETE";
    case Device_Class::UNKNOWN: break;
  }
  return "UNKNOWN";
}

std::string_view device_platform_name(Device_Platform p) {
  switch (p) {
    case Device_Platform::DESKTOP: return "DESKTOP";
    case Device_Platform::WORKSTATION: return "WORKSTATION";
    case Device_Platform::MOBILE: return "MOBILE";
    case Device_Platform::MOBILE_WORKSTATION: return "MOBILE_WORKSTATION";
    case Device_Platform::SERVER: return "SERVER";
    case Device_Platform::UNKNOWN: break;
  }
  return "UNKNOWN";
}

std::string_view device_vendor_name(Device_Vendor v) {
  switch (v) {
    case Device_Vendor::NVIDIA: return "NVIDIA";
    case Device_Vendor::AMD: return "AMD";
    case Device_Vendor::INTEL: return "INTEL";
    case Device_Vendor::APPLE: return "APPLE";
    case Device_Vendor::UNKNOWN: break;
  }
  return "UNKNOWN";
}

std::string driver_as_string(const std::optional<Driver>& driver) {
  std::string out;
  if (!driver) return out;
  // At most four digits are written, even when length is larger; length 3 with digits 535, 54 and
  // 3 gives "535.54.3".
  for (int64_t i = 0; i < driver->length && i < 4; ++i) {
    if (i > 0) out += '.';
    out += std::to_string(driver->digits[size_t(i)]);
  }
  return out;
}

std::string_view gpu_model_list(Device_Vendor vendor) {
  const std::string_view wanted = vendor == Device_Vendor::NVIDIA ? "nvidia" : vendor == Device_Vendor::AMD ? "amd" : "";
  for (size_t i = 0; i < gpu_model_lists_count; ++i)
    if (gpu_model_lists[i].name == wanted)
      return {reinterpret_cast<const char*>(gpu_model_lists[i].data), gpu_model_lists[i].size};
  return "[]";
}

// Returns at the first malformed entry, so a failure can leave the device partly completed and
// skips the log lines at the end. A model that is not listed is no failure: nothing matches and
// the gaps are logged.
bool identify_device(Device& d, Power_State power, std::optional<std::string_view> list) {
  if (d.vendor == Device_Vendor::INTEL) d.device_class = Device_Class::INTEGRATED;
  if (d.vendor == Device_Vendor::NVIDIA) d.device_class = Device_Class::DISCRETE;
  if (!d.name.empty() && d.vendor != Device_Vendor::UNKNOWN) {
    auto doc = qts::json5::parse(list ? *list : gpu_model_list(d.vendor));
    if (!doc || !doc->is(qts::json5::Value::Kind::ARRAY)) return false;
    for (const qts::json5::Value& e : doc->items) {
      if (!e.is(qts::json5::Value::Kind::OBJECT)) return false;
      const qts::json5::Value* model = e.find("model");
      const qts::json5::Value* platform = e.find("platform");
      if (!model || !platform || !model->is(qts::json5::Value::Kind::STRING) ||
          !platform->is(qts::json5::Value::Kind::STRING))
        return false;
      // The walk goes on after a match because a model may be listed once per platform; the first
      // entry that fits the power state wins, since the platform is then no longer UNKNOWN.
      if (model->string != d.name) continue;
      const std::string& p = platform->string;
      if (d.platform == Device_Platform::UNKNOWN) {
        // Only NO_BATTERY admits the stationary platforms. Every other state, UNKNOWN included,
        // admits just the two mobile ones, so a model listed only as "desktop" keeps an unknown
        // platform there.
        if (power == Power_State::NO_BATTERY) {
          if (p == "desktop") d.platform = Device_Platform::DESKTOP;
          else if (p == "workstation") d.platform = Device_Platform::WORKSTATION;
          else if (p == "server") d.platform = Device_Platform::SERVER;
        } else {
          if (p == "mobile") d.platform = Device_Platform::MOBILE;
          else if (p == "mobile workstation") d.platform = Device_Platform::MOBILE_WORKSTATION;
        }
      }
      // The AMD class follows from the platform, so this has to come after the platform step.
      // DESKTOP decides nothing and leaves the class UNKNOWN.
      if (d.device_class == Device_Class::UNKNOWN && d.vendor == Device_Vendor::AMD) {
        if (d.platform == Device_Platform::MOBILE || d.platform == Device_Platform::MOBILE_WORKSTATION)
          d.device_class = Device_Class::INTEGRATED;
        else if (d.platform == Device_Platform::WORKSTATION || d.platform == Device_Platform::SERVER)
          d.device_class = Device_Class::DISCRETE;
      }
    }
  }
  if (d.vendor == Device_Vendor::UNKNOWN) qlog::error("Could not determine GPU vendor");
  if (d.name.empty()) qlog::error("Could not determine GPU model");
  if (d.platform == Device_Platform::UNKNOWN) qlog::error("Could not determine GPU platform");
  if (!d.driver) qlog::error("Could not determine GPU driver");
  return true;
}

}  // namespace qri
