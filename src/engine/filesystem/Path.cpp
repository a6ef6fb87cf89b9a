// Path rules shared by the home, raw and package path families.
#include "engine/filesystem/Path.h"

namespace FS {
namespace Path {

namespace {
bool IsAllowedByte(char c) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    switch (c) {
    case '-': case '+': case '.': case '_': case '~': case '/': return true;
    default: return false;
    }
}

bool IsDotOrSlash(char c) {
    return c == '.' || c == '/';
}

// Position of the last "/" before the final byte, or npos.
size_t SeparatorPos(Str::StringRef path) {
    // Besides having no separator to find, an empty path would make size() - 1 wrap around in the
    // loop below.
    if (path.size() < 2) return std::string::npos;
    // The scan starts at the second-to-last byte, so a trailing "/" is skipped: "a/b/" gives 1,
    // not 3.
    for (size_t i = path.size() - 1; i-- > 0;) {
        if (path[i] == '/') return i;
    }
    return std::string::npos;
}

// Position of the extension's dot, or npos.
size_t ExtensionPos(Str::StringRef path) {
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == '.') return i;
        // A slash met before any dot ends the last component, so "a.b/c" has no extension.
        if (path[i] == '/') return std::string::npos;
    }
    return std::string::npos;
}
} // namespace

bool IsValid(Str::StringRef path, bool allowDirectory) {
    if (path.empty()) return allowDirectory;
    // A virtual "/" before the first byte forbids leading dots and slashes.
    char previous = '/';
    for (char c : path) {
        if (!IsAllowedByte(c)) return false;
        // Rejecting two neighbouring bytes from this pair covers "//", "/.", "./" and ".." at
        // once. "a/../b" fails at its first dot, "a..b" at its second, while "a.b" passes.
        if (IsDotOrSlash(c) && IsDotOrSlash(previous)) return false;
        previous = c;
    }
    if (previous == '.') return false;
    if (previous == '/') return allowDirectory;
    return true;
}

// If either side is empty the other comes back unchanged, so joining with the root adds no slash.
std::string Build(Str::StringRef base, Str::StringRef relative) {
    if (base.empty()) return relative.str();
    if (relative.empty()) return base.str();
    std::string out;
    out.reserve(base.size() + 1 + relative.size());
    out.append(base.data(), base.size());
    if (base.back() != '/') out.push_back('/');
    out.append(relative.data(), relative.size());
    return out;
}

// "a/b/c" gives "a/b"; a path of one component, such as "a" or "a/", gives the empty root path.
std::string DirName(Str::StringRef path) {
    size_t sep = SeparatorPos(path);
    if (sep == std::string::npos) return "";
    return path.substr(0, sep).str();
}

// A directory keeps its trailing slash: "a/b/" gives "b/".
std::string BaseName(Str::StringRef path) {
    if (path.empty()) return "";
    if (path.size() == 1) return path[0] == '/' ? "" : path.str();
    size_t sep = SeparatorPos(path);
    if (sep == std::string::npos) return path.str();
    return path.substr(sep + 1).str();
}

// Only the last dot counts: "a/b.tar.gz" gives ".gz".
std::string Extension(Str::StringRef path) {
    if (path.empty()) return "";
    if (path.back() == '/') return "/";
    size_t dot = ExtensionPos(path);
    if (dot == std::string::npos) return "";
    return path.substr(dot).str();
}

std::string StripExtension(Str::StringRef path) {
    if (path.empty()) return "";
    if (path.back() == '/') return path.str();
    size_t dot = ExtensionPos(path);
    if (dot == std::string::npos) return path.str();
    return path.substr(0, dot).str();
}

} // namespace Path
} // namespace FS
