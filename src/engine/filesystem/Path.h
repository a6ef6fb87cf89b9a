// Validity test, joining and splitting of "/"-separated relative paths.
// Pure functions: no file access, callable from any thread.
#pragma once

#include <string>

#include "common/String.h"

namespace FS {
namespace Path {

// Whether a relative path is acceptable: only letters, digits and "-+._~/",
// no empty, hidden or parent components, no trailing "." and a trailing "/"
// only with allowDirectory. The empty path is the root directory.
bool IsValid(Str::StringRef path, bool allowDirectory);

// base + "/" + relative, without doubling a trailing "/" of base.
std::string Build(Str::StringRef base, Str::StringRef relative);

// Split at the last "/" before the final byte.
std::string DirName(Str::StringRef path);
std::string BaseName(Str::StringRef path);

// Extension of the last component, dot included; "/" for a directory path.
std::string Extension(Str::StringRef path);
// The path without that extension. A directory path is returned unchanged.
std::string StripExtension(Str::StringRef path);

} // namespace Path
} // namespace FS
