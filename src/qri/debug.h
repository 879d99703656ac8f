#pragma once
// The two back ends that need no GPU: "qri-null" accepts everything and
// completes what others wait for; "qri-debug" does the same and prints each
// command with the place that recorded it.
#include "qri/context.h"

namespace qri {

Backend null_backend();
Backend debug_backend();

bool null_submit(void* state, Command_Buffer& buffer, Allocator allocator);
bool debug_submit(void* state, Command_Buffer& buffer, Allocator allocator);

}  // namespace qri
