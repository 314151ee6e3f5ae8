// The platform's rules for names: separators, drive designators, and
// comparing names without regard to case by ASCII folding (A-Z and a-z; every
// other byte compares as it is).
#pragma once

#include <string>
#include <string_view>

namespace tamble {

bool is_separator(char c);
bool is_drive_letter(char c);
// 'A'..'Z' when the path begins with a drive designator, else 0.
char designator_letter(const char* path);

char fold_case(char c);
bool same_name(std::string_view a, std::string_view b);
// Orders names without regard to case, ties in byte order: the order of a
// directory search, and of the winners among names that differ only in case.
int compare_names(std::string_view a, std::string_view b);
// The lower-case mapping of FAT and CDFS drives: A-Z to a-z.
void map_lower(std::string& name);

// The last component of a path: the text after its last "/", "\" or ":".
const char* last_component(const char* path);

// Whether a host name can be one component of the program's paths: a "\"
// would read as a separator, a ":" as a drive designator.
bool holds_as_component(std::string_view host_name);

}  // namespace tamble
