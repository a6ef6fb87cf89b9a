// A vertex-lit map as map compilers write one without lightmaps: every face
// has lightmap number -3 and its light in its vertex colours, and the map's
// light grid lump does not match the world's box, so the renderer refuses
// it and uses its default grid. The six walls of its room take the usual
// ways of writing a lit material, each with a picture of one colour.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

struct VertexLitWall {
    const char* how;           // how its material is written
    std::array<float, 3> into; // from the room's centre towards the wall
    std::array<uint8_t, 3> picture;
};

struct VertexLitMapFiles {
    // The map "maps/vertexlit.bsp", its material script and pictures.
    std::vector<std::pair<std::string, std::string>> files;
    std::array<VertexLitWall, 6> walls;
};

// The room's inside is [-256, 256] on each axis; every vertex colour is
// vertexColour (alpha 255).
VertexLitMapFiles VertexLitMap(uint8_t vertexColour);

} // namespace TestSupport
