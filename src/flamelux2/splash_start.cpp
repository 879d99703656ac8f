#include "flamelux2/splash_start.h"

#include "flamelux2/splashscreen/splashscreen.h"
#include "qui/sdl/app.h"

namespace flamelux2 {

bool start_splash(splashscreen::Context& splash, qui_sdl::App* app) {
  splash.qio_ctx = app->qio_ctx;
  splash.qam_ctx = app->qam_ctx;
  return false;
}

}  // namespace flamelux2
