// Which packages are loaded: the base package with the extra packages when
// no game runs, and a server's package list when connected. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace FS {

// The package loaded when "fs_basepak" names none that loads.
constexpr const char* DEFAULT_BASE_PAK = "korvessa";

// One package of a server's list that could not be loaded.
struct MissingPak {
    std::string name;
    // Empty for a legacy reference, whose checksum is then 0.
    std::string version;
    uint32_t checksum;
};

// Emptied by every FS_LoadServerPaks; read by the download logic.
const std::vector<MissingPak>& GetMissingPaks();

} // namespace FS

// Loads the latest available version of a package that loads: a broken
// newer version is warned about, naming its file, and the next older one is
// tried. False (with a warning) when none is available or none loads.
bool FS_LoadPakByName(const std::string& name);
// The words of "fs_extrapaks", then "fs_basepak", falling back to
// "korvessa". A failing extra package or default package is a fatal error.
void FS_LoadBasePak();
// Loads exactly the packages of a server's list, recording what is missing;
// true when nothing is. Drops on a reference that does not parse and on a
// directory package the client may not use.
bool FS_LoadServerPaks(const std::string& paks, bool isDemo);
