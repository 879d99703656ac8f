#pragma once
// GPU identification: the device the back end describes is completed with
// its class and the kind of machine it sits in, from the vendor, the model
// lists compiled into the program and whether the machine runs on battery.
#include <optional>
#include <string>
#include <string_view>

#include "qri/context.h"

namespace qri {

// SDL's power states, as far as identification reads them.
enum class Power_State { UNKNOWN, ON_BATTERY, NO_BATTERY, CHARGING, CHARGED };

std::string_view device_class_name(Device_Class c);
std::string_view device_platform_name(Device_Platform p);
std::string_view device_vendor_name(Device_Vendor v);
// The first `length` digits joined by "."; empty without a driver.
std::string driver_as_string(const std::optional<Driver>& driver);

// The vendor's list text ("[]" for vendors without one).
std::string_view gpu_model_list(Device_Vendor vendor);

// Completes `device.device_class` and `device.platform` and logs its gaps;
// false only when the list is malformed. `list` replaces the vendor's
// built-in list (tests).
bool identify_device(Device& device, Power_State power, std::optional<std::string_view> list = std::nullopt);

}  // namespace qri
