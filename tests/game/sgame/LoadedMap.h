// The collision map of a map the test builds, loaded as our sgame loads a
// map file; a load that fails is a test failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "MapCollision.h"
#include "tools/bsp/BspWriter.h"

namespace TestGame {

inline MapCollision LoadedMap(Bsp::MapBuilder map) {
    std::string bytes = map.Bytes();
    MapCollision out;
    std::string error;
    EXPECT_TRUE(out.Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error)) << error;
    return out;
}

} // namespace TestGame
