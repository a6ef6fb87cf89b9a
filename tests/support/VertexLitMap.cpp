/*
 * Builds an in-memory set of files for a box room whose six faces each get their own material,
 * picture and colour. One loop index ties together the material body, the face geometry, the
 * picture and the wall record returned to the caller. The map's vertex colours and light grid are
 * overwritten once the room is built, and only then is the map turned into bytes.
 */
#include "support/VertexLitMap.h"

#include "support/BspWriter.h"
#include "support/ImageWriter.h"

namespace TestSupport {

namespace {

struct WallMaterial {
    const char* how;
    const char* script; // the material's body; "PIC" names its picture
};

// Entry i goes on face i of the table in VertexLitMap, so reordering either table changes which
// wall shows which material.
const WallMaterial MATERIALS[6] = {
    {"a diffuse map inside a stage's braces", "{\n{\ndiffuseMap PIC\n}\n}\n"},
    {"a diffuse map outside braces", "{\ndiffuseMap PIC\n}\n"},
    {"a lightmap stage and a filtered picture", "{\n{\nmap $lightmap\n}\n{\nmap PIC\nblendFunc filter\n}\n}\n"},
    {"diffuse, normal and specular maps in one stage",
     "{\n{\ndiffuseMap PIC\nnormalMap textures/vertexlit/flat_n\nspecularMap PIC\n}\n}\n"},
    {"diffuse and normal maps in one stage", "{\n{\ndiffuseMap PIC\nnormalMap textures/vertexlit/flat_n\n}\n}\n"},
    {"a plain picture", "{\n{\nmap PIC\n}\n}\n"},
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not expanded again. A body may name PIC more than once, as the specular one does.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

VertexLitMapFiles VertexLitMap(uint8_t vertexColour) {
    VertexLitMapFiles out;
    constexpr float IN = 256, S = 2 * IN;
    // Floor, ceiling, -x, +x, -y, +y: corner, edges, normal into the room.
    const struct {
        // For each row the cross product of u and v points along normal, and into is its opposite:
        // the floor's x edge and y edge give +z, with into at -z. Keep that order of edges when
        // changing a row.
        Bsp::Vec3 corner, u, v, normal;
        std::array<float, 3> into;
    } faces[6] = {
        {{-IN, -IN, -IN}, {S, 0, 0}, {0, S, 0}, {0, 0, 1}, {0, 0, -1}},
        {{-IN, -IN, IN}, {0, S, 0}, {S, 0, 0}, {0, 0, -1}, {0, 0, 1}},
        {{-IN, -IN, -IN}, {0, S, 0}, {0, 0, S}, {1, 0, 0}, {-1, 0, 0}},
        {{IN, -IN, -IN}, {0, 0, S}, {0, S, 0}, {-1, 0, 0}, {1, 0, 0}},
        {{-IN, -IN, -IN}, {0, 0, S}, {S, 0, 0}, {0, 1, 0}, {0, -1, 0}},
        {{-IN, IN, -IN}, {S, 0, 0}, {0, 0, S}, {0, -1, 0}, {0, 1, 0}},
    };
    std::string script;
    Bsp::MapBuilder map = Bsp::BoxRoomMapWith([&](Bsp::MapBuilder& b) {
        for (int i = 0; i < 6; i++) {
            const std::string name = "textures/vertexlit/wall" + std::to_string(i);
            // Red alone tells the walls apart, rising by 30 each time. Wall 0 gets (60, 200, 90)
            // and wall 5 gets (210, 100, 140), so all values fit a byte.
            const std::array<uint8_t, 3> picture = {static_cast<uint8_t>(60 + 30 * i), static_cast<uint8_t>(200 - 20 * i),
                                                    static_cast<uint8_t>(90 + 25 * (i % 3))};
            script += name + "\n" + Replaced(MATERIALS[i].script, "PIC", name + "_d");
            out.files.emplace_back(name + "_d.png", PngFile(Solid(8, 8, picture[0], picture[1], picture[2], 255)));
            out.walls[static_cast<size_t>(i)] = {MATERIALS[i].how, faces[i].into, picture};
            const int shader = b.AddShader(name, 0, BSP_CONTENTS_SOLID);
            b.AddQuadFace(shader, faces[i].corner, faces[i].u, faces[i].v, faces[i].normal, -3);
        }
    });
    // Done on the finished map, so it replaces whatever colours the builder gave the vertexes.
    for (Bsp::BspVertex& v : map.file.vertexes) {
        for (int k = 0; k < 3; k++) v.color[k] = vertexColour;
        v.color[3] = 255;
    }
    // Two points where the world's box holds hundreds.
    map.file.lightGrid = LightGridPoint({255, 255, 255}, {255, 255, 255}, 0, 0) +
                         LightGridPoint({255, 255, 255}, {255, 255, 255}, 0, 0);
    // Bytes() has to come after the edits to map.file above for them to reach the written map.
    out.files.emplace_back("maps/vertexlit.bsp", map.Bytes());
    out.files.emplace_back("scripts/vertexlit.shader", script);
    out.files.emplace_back("textures/vertexlit/flat_n.png", PngFile(Solid(8, 8, 128, 128, 255, 255)));
    return out;
}

} // namespace TestSupport
