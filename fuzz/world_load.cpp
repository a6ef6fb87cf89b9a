// Fuzzes the renderer's world loader: bytes -> map file -> load, then the
// queries on what was built (see WorldFixture.h). The world's materials are
// the loader's own stand-ins, so an input costs the load alone.
#include <cstdint>

#include "WorldFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzWorld::Setup setup;
    FuzzWorld::LoadAndQuery(data, size, [] { R_InitWorldState(); });
    return 0;
}
