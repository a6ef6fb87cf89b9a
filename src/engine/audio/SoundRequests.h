// The sound operations the rest of the program calls, and the decoding of the
// client game module's sound messages (major 0 of its command buffer). Every
// request is ignored while audio is not running; a message is still read to
// its end, and a malformed one is a drop error. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "common/Math.h"
#include "engine/audio/Sample.h"

namespace IPC {
class Reader;
}

namespace Audio {

struct PcmData;
class LoopingSound;
class StreamingSound;

// The command-buffer messages of major 0 that reach audio. 23 is the
// register-sound service call, answered synchronously elsewhere.
enum SoundMessageMinor : int {
    START_SOUND_MSG = 16,           // u8 flags, vec3 origin, int entity, int sample
    START_LOCAL_SOUND_MSG = 17,     // int sample
    CLEAR_LOOPING_SOUNDS_MSG = 18,  // nothing
    ADD_LOOPING_SOUND_MSG = 19,     // int entity, int sample
    STOP_LOOPING_SOUND_MSG = 20,    // int entity
    UPDATE_ENTITY_POSITION_MSG = 21, // int entity, vec3 position
    RESPATIALIZE_MSG = 22,          // int entity, vec3 forward, left, up
    START_BACKGROUND_TRACK_MSG = 24, // string leading, string looping
    STOP_BACKGROUND_TRACK_MSG = 25, // nothing
    UPDATE_ENTITY_VELOCITY_MSG = 26, // int entity, vec3 velocity
    SET_REVERB_MSG = 27,            // int slot, string preset, float ratio
    BEGIN_SOUND_REGISTRATION_MSG = 28,
    END_SOUND_REGISTRATION_MSG = 29,
};

// The stream slots 0..128; the capture test feeds the last one.
constexpr int NUM_STREAMS = 129;
constexpr int CAPTURE_STREAM = 128;

// Decodes and performs one sound message; false (nothing read) when the
// minor is no sound message. A short or malformed payload is the drop error
// "IPC: Unexpected end of message" (or the message layer's own).
bool HandleSoundMessage(int minor, IPC::Reader& reader);
// Minor 16: a one-shot sound on an entity, or at the origin when bit 0 of
// the flags is set or the entity is outside 0..1023.
void HandleStartSoundMsg(IPC::Reader& reader);

void StartLocalSound(SampleHandle sample);
// Keeps the entity's loop for this frame; a loop not added again before the
// next frame update fades out there.
void AddEntityLoopingSound(int entityNum, SampleHandle sample);
void RemoveEntityLoopingSound(int entityNum);
void ClearEntityLoops();
// Either name may be empty; the leading sample plays once, then the looping
// one loops.
void StartMusic(const std::string& leadingName, const std::string& loopingName);
void StopMusic();
// The music and every playing sound stop at once.
void StopAllSounds();
// Queues PCM on a stream slot 0..128 at the listener, starting the stream
// when the slot has none; volume is the stream's category volume.
void StreamData(int slot, const PcmData& pcm, float volume);

// The frame update's loop passes: before the sources (fade what was not
// added, swap what changed sample) and after them (clear the marks, drop
// ended loops and ended streams).
void UpdateEntityLoopsBefore();
void UpdateEntityLoopsAfter();
// Every loop to (not added, no sound, -1, -1).
void ResetEntityLoops();
// Stops the loops and the music.
void ShutdownSoundRequests();
void ReleaseStreams();

// For the tests and the commands: what a slot holds, or null.
std::shared_ptr<LoopingSound> GetEntityLoop(int entityNum);
std::shared_ptr<LoopingSound> GetMusic();
std::shared_ptr<StreamingSound> GetStream(int slot);

} // namespace Audio
