#pragma once
// The project commands' helpers.
#include <string>
#include <string_view>

namespace flamelux2 {

// The next free name for "increment and save": a number before the
// extension counts up keeping its width ("shot_009.flare" -> "shot_010.flare",
// "take9" -> "take10"), otherwise "_2", "_3"... is added ("scene.flare" ->
// "scene_2.flare"). Only the last path element is looked at, so dots in
// directory names stay. A name is free when nothing exists at that path.
std::string increment_filename(std::string_view path);

}  // namespace flamelux2
