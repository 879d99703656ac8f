#pragma once
// The start of the splash screen: the embedded frame archive mounted as
// "splash", the hidden borderless window docked on X11, the screen under it,
// the overlay image, the textures and the thread. Any step that fails
// leaves the record for `splash_fini` to release, and the programs compile
// without a splash.
namespace qui_sdl {
struct App;
}
namespace splashscreen {
struct Context;
}

namespace flamelux2 {

// True when the thread was started.
bool start_splash(splashscreen::Context& splash, qui_sdl::App* app);

}  // namespace flamelux2
