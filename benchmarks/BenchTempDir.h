// A fresh temporary directory for a benchmark's fixture files.
#pragma once

#include <cstdlib>
#include <string>

// Below $TMPDIR (or /tmp); aborts when none can be made.
inline std::string MakeTempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvane-bench-XXXXXX";
    if (!mkdtemp(&pattern[0])) abort();
    return pattern;
}
