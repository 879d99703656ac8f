#pragma once
// The back end over libassimp: FBX files read through the module's stream
// and presented as the facade's objects. src/context/sdk/README.md lists
// where it approximates.
#include "context/sdk/facade.h"

namespace fbx::sdk {

extern const Back_End ASSIMP_BACK_END;

}  // namespace fbx::sdk
