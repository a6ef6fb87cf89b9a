// File writing shared by the build-time content generators: folders made as
// needed and files replaced whole (written beside, then renamed), so an
// interrupted build never leaves half a file in a package.
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>

#include <sys/stat.h>

namespace Generator {

// Makes every folder above the file path; false when one cannot be made.
inline bool MakeParents(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Writes the bytes as the file at path, its folders made first; false with
// errno set when any step fails.
inline bool WriteFile(const std::string& path, const std::string& bytes) {
    if (!MakeParents(path)) return false;
    std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) return false;
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

} // namespace Generator
