// The skin registry: the default skin that stands in for every missing one.
#include "engine/renderer/tr_local.h"

std::vector<skin_t> skins;

void R_InitSkins() {
    skins.clear();
    // One surface drawn with the default material.
    skins.push_back({"<default skin>", {{"", "<default>"}}});
}

void R_ShutdownSkins() { skins.clear(); }
