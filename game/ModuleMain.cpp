// Entry points of a native game module: main(argc, argv) with the socket's
// descriptor as the last argument for "-native-exe", vmMain(descriptor) for
// "-native-dll". Both run ModuleRun, which each module defines.
#include <cstdio>
#include <cstdlib>

#include "common/IPCCommon.h"

// Serves the engine on the socket until the exit message; false on failure.
bool ModuleRun(int fd);

#ifdef ORVANE_MODULE_DLL
extern "C" __attribute__((visibility("default"))) void vmMain(int fd) {
    ModuleRun(fd);
}
#else
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "%s: expects the socket's descriptor as its last argument\n", argv[0]);
        return 2;
    }
    char* end;
    long fd = std::strtol(argv[argc - 1], &end, 10);
    if (*end != '\0' || fd < 0 || fd > 1 << 20) {
        std::fprintf(stderr, "%s: bad socket descriptor '%s'\n", argv[0], argv[argc - 1]);
        return 2;
    }
    return ModuleRun(static_cast<int>(fd)) ? 0 : 1;
}
#endif
