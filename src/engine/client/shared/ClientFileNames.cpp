// Typed file names are outside input: they must not reach other folders.
#include "engine/client/shared/ClientFileNames.h"

namespace Client {

bool IsPlainFileName(const std::string& name) {
    if (name.empty()) return false;
    if (name.find("..") != std::string::npos) return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

std::string WithExtension(const std::string& name, const std::string& extension) {
    if (Str::IsSuffix(Str::ToLower(extension), Str::ToLower(name))) return name;
    return name + extension;
}

} // namespace Client
