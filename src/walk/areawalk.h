// The area file walk: the description file of every area of a Maximus-CBCS
// AREA.DAT that is not marked to be skipped, in record order.
#pragma once

namespace tamble {

void walk_area_file(const char* path);

}  // namespace tamble
