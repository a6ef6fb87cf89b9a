// Checks of file names typed into client commands that write or read files
// in a folder of the home directory (console dumps, demos, videos).
#pragma once

#include <string>

#include "common/String.h"

namespace Client {

// Whether a typed name stays inside its folder: not empty, no "/" or "\",
// no "..", no control characters. Callers refuse other names with a warning.
bool IsPlainFileName(const std::string& name);
// The name with the extension (".txt", ".dm_86" ...) appended unless it ends
// with it already (compared without case).
std::string WithExtension(const std::string& name, const std::string& extension);

} // namespace Client
