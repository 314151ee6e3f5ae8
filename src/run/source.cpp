#include "run/source.h"

namespace tamble {

// Hands over to nothing yet: the walks come with the description file pass.
void select_source(int16_t, char*, int, char**, int) {}

}  // namespace tamble
