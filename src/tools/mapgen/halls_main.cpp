// Writes the map package "map-halls": maps/halls*.bsp at each size the
// halls generator knows, the script of their materials and the picture of
// the gallery's wall. Run at build time.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/common/GeneratorFiles.h"
#include "tools/mapgen/HallsMap.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <package directory>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    auto write = [&](const std::string& name, const std::string& bytes) {
        if (Generator::WriteFile(root + "/" + name, bytes)) return true;
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], name.c_str(), std::strerror(errno));
        return false;
    };
    if (!write("scripts/halls.shader", Halls::MaterialScript())) return 1;
    if (!write(std::string(Halls::GALLERY_WALL_MATERIAL) + ".tga", Halls::GalleryWallPicture())) return 1;
    for (const Halls::Size& size : Halls::Sizes()) {
        Halls::Map map = Halls::Build(size.options);
        std::printf("%s: %d faces, %d patches, %d lights, %d lightmap pages\n", size.name, map.faces, map.patches,
                    map.lights, map.lightmapPages);
        if (!write(std::string("maps/") + size.name + ".bsp", map.builder.Bytes())) return 1;
    }
    return 0;
}
