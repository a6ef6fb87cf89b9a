// What our two test games agree on about the map's entities that the server
// sends: the kinds of entity, and the configstrings that name their sounds.
#pragma once

#include <cstdint>

namespace TestGame {

// An entity state's eType. Players and the test movers are general
// entities drawn with the player model; a mover is one of the map's brush
// models ("*N" in modelindex), drawn where the server puts it; a speaker
// loops the sound its loopSound names at its origin.
enum EntityType : int32_t {
    ET_GENERAL = 0,
    ET_MOVER = 1,
    ET_SPEAKER = 2,
};

// The names of the sounds entities loop: configstring CS_SOUNDS + i names
// sound i, for i from 1 (0 means none) up to MAX_SOUNDS - 1.
constexpr int CS_SOUNDS = 288;
constexpr int MAX_SOUNDS = 256;

// The entity state's solid for a brush model, as the engine family marks it.
constexpr int32_t SOLID_BMODEL = 0xFFFFFF;

// How many entities a game may use (numbers 0 to 1021); the two numbers
// above them mean "the world" and "none" on the wire.
constexpr int MAX_GAME_ENTITIES = 1022;

} // namespace TestGame
