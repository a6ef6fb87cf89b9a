// Writes our map package: "map-plaza" as a directory package holding
// maps/plaza.bsp, two rooms joined by a doorway with an area portal, a
// floor, walls, a light and spawn points, and for the renderer lit wall
// faces, a curved patch, a fog volume, a stored lightmap and a light grid.
// Run at build time.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "tools/bsp/BspWriter.h"

namespace {

bool MakeDir(const std::string& path) {
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

std::string Entity(const std::string& classname, const std::string& origin, const std::string& extra = "") {
    return "{\n\"classname\" \"" + classname + "\"\n\"origin\" \"" + origin + "\"\n" + extra + "}\n";
}

std::string PlazaEntities() {
    std::string text = Bsp::WorldspawnEntity({{"message", "Plaza"}, {"gravity", "800"}});
    text += Entity("light", "-128 0 128", "\"light\" \"300\"\n");
    text += Entity("light", "128 0 128", "\"light\" \"300\"\n");
    text += Entity("team_human_spawn", "-160 -96 -232", "\"angle\" \"0\"\n");
    text += Entity("team_human_spawn", "-160 96 -232", "\"angle\" \"0\"\n");
    text += Entity("team_alien_spawn", "160 0 -232", "\"angle\" \"180\"\n");
    text += Entity("func_door", "0 0 0", "\"targetname\" \"doorway\"\n");
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <package directory>\n", argv[0]);
        return 2;
    }
    std::string pak = argv[1];
    std::string maps = pak + "/maps";
    if (!MakeDir(pak) || !MakeDir(maps)) {
        std::fprintf(stderr, "%s: cannot create %s: %s\n", argv[0], maps.c_str(), std::strerror(errno));
        return 1;
    }
    Bsp::MapBuilder map = Bsp::TwoAreaMap(true);
    map.file.entities = PlazaEntities();
    std::string bytes = map.Bytes();
    std::string path = maps + "/plaza.bsp";
    std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0 ||
        std::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], path.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
