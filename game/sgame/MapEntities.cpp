// Reading the map's entities: keys, brush models and speakers.
#include "MapEntities.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "SpawnPoints.h"

namespace TestGame {

std::vector<EntityKeys> ReadEntities(const std::function<bool(std::string& token)>& next) {
    std::vector<EntityKeys> entities;
    EntityKeys keys;
    std::string key, token;
    bool inEntity = false;
    bool wantValue = false;
    while (next(token)) {
        // Braces are matched before a wanted value is, so a brace token is never stored as a
        // value; an opening brace also drops whatever keys were gathered before it.
        if (token == "{") {
            inEntity = true;
            keys.clear();
            wantValue = false;
        } else if (token == "}") {
            if (!inEntity) continue;
            entities.push_back(keys);
            inEntity = false;
        } else if (wantValue) {
            keys[key] = token;
            wantValue = false;
        } else {
            key = token;
            wantValue = true;
        }
    }
    // An entity still open when the tokens run out is not in the list.
    return entities;
}

int BrushModelNumber(const std::string& model) {
    // At most five digits can follow the star, so n stays at 99999 or below and cannot overflow; a
    // lone star is refused.
    if (model.size() < 2 || model[0] != '*' || model.size() > 6) return -1;
    int n = 0;
    for (size_t i = 1; i < model.size(); i++) {
        if (!std::isdigit(static_cast<unsigned char>(model[i]))) return -1;
        n = n * 10 + (model[i] - '0');
    }
    return n;
}

bool ReadVector(const EntityKeys& keys, const char* key, float out[3]) {
    auto found = keys.find(key);
    float v[3];
    if (found == keys.end() || !ReadFloats(found->second, v, 3)) return false;
    // Copied only once all three numbers are read, so a false return leaves out as it was.
    std::memcpy(out, v, sizeof(v));
    return true;
}

bool SpeakerOfEntity(const EntityKeys& keys, Speaker& out) {
    auto noise = keys.find("noise");
    auto flags = keys.find("spawnflags");
    int spawnflags = flags == keys.end() ? 0 : std::atoi(flags->second.c_str());
    // Bit 1 must be set: spawnflags 5 loops and broadcasts, while 4 alone is refused.
    if (noise == keys.end() || noise->second.empty() || noise->second[0] == '*' || !(spawnflags & 1)) return false;
    if (!ReadVector(keys, "origin", out.origin)) return false;
    out.noise = noise->second;
    out.broadcast = (spawnflags & 4) != 0;
    return true;
}

} // namespace TestGame
