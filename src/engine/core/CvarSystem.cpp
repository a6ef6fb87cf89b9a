// Cvar registry.
#include "engine/core/CvarSystem.h"

#include <unordered_map>

#include "common/String.h"

namespace Cvar {

namespace {
std::unordered_map<std::string, std::string>& Values() {
    static std::unordered_map<std::string, std::string> values;
    return values;
}
} // namespace

std::string GetValue(const std::string& name) {
    auto it = Values().find(Str::ToLower(name));
    return it == Values().end() ? std::string() : it->second;
}

void SetValue(const std::string& name, std::string value) {
    Values()[Str::ToLower(name)] = std::move(value);
}

} // namespace Cvar
