// Fuzzes our sgame's reading of the map's entities: the input is a map's
// entity text, handed out a token at a time as the engine hands it to the
// module; every entity's keys are read, then each one taken as the game
// takes it: a brush model ("*N"), a looping speaker or a player start.
// Nothing may crash; a brush model is only ever the number its value
// spells, a speaker has a sound of its own and a finite place, a start a
// finite place and facing.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MapEntities.h"
#include "SpawnPoints.h"
#include "engine/core/Parse.h"

namespace {

bool Finite(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

void CheckBrushModel(const std::string& model, int number) {
    if (number < 0) return;
    if (model != "*" + std::string(model.size() - 1 - std::to_string(number).size(), '0') + std::to_string(number))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* parsePoint = text.c_str();
    size_t braces = 0;
    std::vector<TestGame::EntityKeys> entities = TestGame::ReadEntities([&](std::string& token) {
        token = COM_ParseExtSimple(&parsePoint, true);
        if (token == "{") braces++;
        return parsePoint != nullptr || !token.empty();
    });
    if (entities.size() > braces) std::abort();
    for (const TestGame::EntityKeys& keys : entities) {
        auto model = keys.find("model");
        if (model != keys.end()) CheckBrushModel(model->second, TestGame::BrushModelNumber(model->second));
        TestGame::Speaker speaker;
        if (TestGame::SpeakerOfEntity(keys, speaker) &&
            (speaker.noise.empty() || speaker.noise[0] == '*' || !Finite(speaker.origin)))
            std::abort();
        TestGame::SpawnPoint spot;
        if (TestGame::SpawnPointOfEntity(keys, spot) && (!Finite(spot.origin) || !Finite(spot.angles))) std::abort();
    }
    return 0;
}
