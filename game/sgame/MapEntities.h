// The map's entities as our sgame reads them: each entity's keys from the
// tokens the engine hands out, the brush model a "model" value names, and
// the speakers that loop their sound.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace TestGame {

using EntityKeys = std::map<std::string, std::string>;

// The entities of the map's entity text, read a token at a time: next puts
// the next token in its argument and is false once there is none. Keys
// outside braces are skipped; a key left without its value at a closing
// brace is dropped; a later key of one name replaces the earlier one.
std::vector<EntityKeys> ReadEntities(const std::function<bool(std::string& token)>& next);

// The brush model a "model" value names ("*1" is model 1), or -1.
int BrushModelNumber(const std::string& model);

// The three numbers of a key such as "origin", when it has them all and
// they are finite.
bool ReadVector(const EntityKeys& keys, const char* key, float out[3]);

// A speaker that loops its "noise" where it stands from the start
// (spawnflags 1), heard everywhere with spawnflags 4. Speakers that wait for
// a trigger have nothing to start them in our game, and a leading '*' names
// a sound of the player's kind, which a speaker has not.
struct Speaker {
    std::string noise;
    float origin[3] = {0, 0, 0};
    bool broadcast = false;
};
bool SpeakerOfEntity(const EntityKeys& keys, Speaker& out);

} // namespace TestGame
