// The cvar registry: named text values with defaults and flags. Main thread only.
#pragma once

#include <string>

namespace Cvar {

// The current value; the empty text when the cvar does not exist.
std::string GetValue(const std::string& name);
// Creates a user cvar for an unknown valid name.
void SetValue(const std::string& name, std::string value);

} // namespace Cvar
