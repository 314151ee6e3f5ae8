// One pass over one description file: kept lines copied, short lines copied,
// long lines wrapped, lines exported to DESCRIPT.ION; the work file then
// takes the description file's place.
#pragma once

namespace tamble {

// `prefix` is the absolute directory that holds the file, ending in "/";
// `path` the description file's path as the walk found it.
void process_description_file(const char* prefix, const char* path);

// A list that the walk was told of and that is not there: when files that
// an interrupted run left beside it hold text, it is named, and everything
// is left as it is (the text may be the only copy of the list's).
void look_after_a_missing_list(const char* path);

}  // namespace tamble
