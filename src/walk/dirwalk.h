// The directory walk: every description file of a start directory, or with
// /s of its whole tree, handed to the description file pass, depth first.
#pragma once

namespace tamble {

struct dir_node;

void walk_directory(const char* dir, const char* mask);
// Visits a list whose directory's path, relative to the start directory,
// fills the first `index` characters of the shared relative path.
void visit_nodes(dir_node* list, int index);

}  // namespace tamble
