#include "run/settings.h"

namespace tamble {

settings run_settings;

}  // namespace tamble
