// Access lists and extended attributes as the kernel stores them, for the
// tests that give them to lists and check what a pass kept.
#pragma once

#include <cstdint>
#include <string>

namespace tamble_test {

// An access list in the kernel's form (system.posix_acl_access, or a
// directory's system.posix_acl_default): user::<owner>, user:1:<named>,
// group::r--, mask::<mask>, other::---.
std::string access_list(uint16_t mask = 6, uint16_t named = 6, uint16_t owner = 6);

// The value of the attribute `name` of the file at the host path, a link
// not followed through; "<none>" where it has none.
std::string attribute(const std::string& path, const char* name);

}  // namespace tamble_test
