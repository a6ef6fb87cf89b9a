// Fuzzes the skin file reader: text -> surface and model entries. Any text
// must end in entries that fit the record, never a crash or a read past the
// text.
#include <cstdint>
#include <string>

#include "engine/core/Log.h"
#include "engine/renderer/models/tr_skin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        Log::DefaultLogger().SetLevel(static_cast<Log::Level>(4));
        return true;
    }();
    (void)quiet;
    // Files are read whole and end at their first NUL.
    std::string text(reinterpret_cast<const char*>(data), size);
    R_InitSkins();
    skin_t skin{};
    R_ParseSkinText(skin, text.c_str());
    volatile int sink = skin.numSurfaces + skin.numModels;
    for (int i = 0; i < skin.numSurfaces; ++i) sink = sink + skin.surfaces[i]->name[0];
    for (int i = 0; i < skin.numModels; ++i) sink = sink + skin.models[i]->hash + skin.models[i]->model[0];
    (void)sink;
    return 0;
}
