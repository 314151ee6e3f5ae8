#include "settings/console.h"
#include "settings/settings.h"

namespace tamble {

settings run_settings;
console_settings console;

const char* colour(const char* sequence) { return console.colour ? sequence : ""; }

}  // namespace tamble
