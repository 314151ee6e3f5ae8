// The area file walk: the description file of every area of a Maximus-CBCS
// AREA.DAT that is not marked to be skipped, in record order.
#pragma once

namespace tamble {

// Returns false, after a line that names the area file and the reason, when
// the area file cannot be used: the run then ends with the usage text.
bool walk_area_file(const char* path);

}  // namespace tamble
