#include "flamelux2/splashscreen/splashscreen.h"

namespace splashscreen {

void show_progress(Context& splash, double progress) {
  splash.progress.exchange(progress);
  splash.present.exchange(true);
}

}  // namespace splashscreen
