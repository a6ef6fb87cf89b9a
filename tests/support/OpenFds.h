// Descriptor counting for tests that check nothing is leaked.
#pragma once

#include <dirent.h>

namespace TestSupport {

// The number of descriptors the process has open, the directory's own
// included, so two counts taken the same way compare.
inline int CountOpenFds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

} // namespace TestSupport
