// Shared set-up of the fuzz targets: drives C: and D: over fresh temporary
// folders, and standard output out of the way.
#pragma once

#include <string>

namespace fuzz {

// Maps C: and D: once per process and returns the folder that holds them.
const std::string& drives();
// Writes bytes to a host file.
void put(const std::string& path, const unsigned char* data, size_t size);

}  // namespace fuzz
