// Entity loops, music, streams and the sound messages of the game module.
#include "engine/audio/SoundRequests.h"

#include "common/IPCBuffer.h"
#include "common/Serialize.h"
#include "engine/audio/Audio.h"
#include "engine/audio/Emitter.h"
#include "engine/audio/Reverb.h"
#include "engine/audio/SoundCodec.h"
#include "engine/audio/Sound.h"
#include "engine/core/Errors.h"

namespace Audio {

namespace {

// Keeps the sounds that must outlive a single request: one loop slot per entity, the music and the
// stream slots. Requests from the game module arrive through HandleSoundMessage, which decodes a
// message and calls the matching function. A loop request starts or marks a slot, and the frame
// update then settles it: UpdateEntityLoopsBefore fades or swaps, and UpdateEntityLoopsAfter
// clears the marks and empties slots whose sound has no other owner. One-shot sounds are attached
// to an emitter and not kept here.
struct EntityLoop {
    bool addedThisFrame = false;
    std::shared_ptr<LoopingSound> sound;
    // The sample last asked for; oldSfx is the one the sound was started with, and a difference
    // makes UpdateEntityLoopsBefore swap the sound.
    SampleHandle newSfx = 0;
    SampleHandle oldSfx = 0;
};

EntityLoop entityLoops[MAX_GENTITIES];
std::shared_ptr<LoopingSound> music;
std::shared_ptr<StreamingSound> streams[NUM_STREAMS];

bool IsEntityNum(int entityNum) { return entityNum >= 0 && entityNum < MAX_GENTITIES; }

void DropLoop(EntityLoop& loop) { loop = EntityLoop{false, nullptr, -1, -1}; }

// Needs loop.sound to be set. The slot is free at once, while the fading sound lives on through
// the playing side's reference.
void FadeOutLoop(EntityLoop& loop) {
    loop.sound->FadeOutAndDie();
    DropLoop(loop);
}

// The message layer's failures become drops here whether or not the engine
// installed its handler for them.
template <typename F> void Decoding(F&& decode) {
    try {
        decode();
    } catch (const IPC::Error& error) {
        Sys::ThrowDropError(Str::StringRef(error.what()));
    }
}

void ReadVec3(IPC::Reader& reader, vec3_t out) {
    for (int i = 0; i < 3; i++) out[i] = reader.Read<float>();
}

} // namespace

void HandleStartSoundMsg(IPC::Reader& reader) {
    uint8_t flags = 0;
    vec3_t origin = {0.0f, 0.0f, 0.0f};
    int32_t entityNum = 0, sample = -1;
    Decoding([&] {
        flags = reader.Read<uint8_t>();
        ReadVec3(reader, origin);
        entityNum = reader.Read<int32_t>();
        sample = reader.Read<int32_t>();
    });
    reader.CloseHandles();
    std::shared_ptr<Sample> found = GetSampleByHandle(sample);
    // The whole payload has been read by now, so returning early cannot leave part of the message
    // behind.
    if (!IsInitialized() || !found) return;
    if (flags & 1) entityNum = -1;
    std::shared_ptr<Emitter> emitter;
    if (IsEntityNum(entityNum)) {
        emitter = GetEmitterForEntity(entityNum);
    } else {
        emitter = GetEmitterForPosition(origin);
    }
    AttachSourceAndPlay(std::move(emitter), std::make_shared<OneShotSound>(std::move(found)));
}

bool HandleSoundMessage(int minor, IPC::Reader& reader) {
    // This first switch performs the messages without a payload and START_SOUND_MSG, and turns
    // unknown minors away before anything is read; the rest break out to the second switch. A new
    // message decoded there needs a case in both: missing here it is rejected, missing there it
    // returns true with nothing done.
    switch (minor) {
    case START_SOUND_MSG:
        HandleStartSoundMsg(reader);
        return true;
    case CLEAR_LOOPING_SOUNDS_MSG:
        ClearEntityLoops();
        return true;
    case STOP_BACKGROUND_TRACK_MSG:
        StopMusic();
        return true;
    case BEGIN_SOUND_REGISTRATION_MSG:
        BeginSampleRegistration();
        return true;
    case END_SOUND_REGISTRATION_MSG:
        EndSampleRegistration();
        return true;
    case START_LOCAL_SOUND_MSG:
    case ADD_LOOPING_SOUND_MSG:
    case STOP_LOOPING_SOUND_MSG:
    case UPDATE_ENTITY_POSITION_MSG:
    case RESPATIALIZE_MSG:
    case START_BACKGROUND_TRACK_MSG:
    case UPDATE_ENTITY_VELOCITY_MSG:
    case SET_REVERB_MSG:
        break;
    default:
        return false;
    }
    Decoding([&] {
        switch (minor) {
        case START_LOCAL_SOUND_MSG:
            StartLocalSound(reader.Read<int32_t>());
            break;
        case ADD_LOOPING_SOUND_MSG: {
            // Read into a local first, because C++ does not fix the order in which two reads in
            // one argument list would run.
            int32_t entityNum = reader.Read<int32_t>();
            AddEntityLoopingSound(entityNum, reader.Read<int32_t>());
            break;
        }
        case STOP_LOOPING_SOUND_MSG:
            RemoveEntityLoopingSound(reader.Read<int32_t>());
            break;
        case UPDATE_ENTITY_POSITION_MSG:
        case UPDATE_ENTITY_VELOCITY_MSG: {
            int32_t entityNum = reader.Read<int32_t>();
            vec3_t v;
            ReadVec3(reader, v);
            if (minor == UPDATE_ENTITY_POSITION_MSG) {
                UpdateEntityPosition(entityNum, v);
            } else {
                UpdateEntityVelocity(entityNum, v);
            }
            break;
        }
        case RESPATIALIZE_MSG: {
            int32_t entityNum = reader.Read<int32_t>();
            vec3_t axis[3];
            for (vec3_t& a : axis) ReadVec3(reader, a);
            UpdateListener(entityNum, axis);
            break;
        }
        case START_BACKGROUND_TRACK_MSG: {
            std::string leading = reader.ReadString();
            StartMusic(leading, reader.ReadString());
            break;
        }
        case SET_REVERB_MSG: {
            int32_t slot = reader.Read<int32_t>();
            std::string name = reader.ReadString();
            SetReverb(slot, std::move(name), reader.Read<float>());
            break;
        }
        }
    });
    return true;
}

void StartLocalSound(SampleHandle sample) {
    if (!IsInitialized()) return;
    std::shared_ptr<Sample> found = GetSampleByHandle(sample);
    if (!found) return;
    AttachSourceAndPlay(GetLocalEmitter(), std::make_shared<OneShotSound>(std::move(found)));
}

void AddEntityLoopingSound(int entityNum, SampleHandle sample) {
    if (!IsInitialized() || !IsEntityNum(entityNum)) return;
    std::shared_ptr<Sample> found = GetSampleByHandle(sample);
    if (!found) return;
    EntityLoop& loop = entityLoops[entityNum];
    if (!loop.sound) {
        loop.sound = std::make_shared<LoopingSound>(std::move(found), nullptr);
        loop.oldSfx = sample;
        AttachSourceAndPlay(GetEmitterForEntity(entityNum), loop.sound);
    }
    // For a loop already playing, this just records the request: with sample 3 playing and 7 asked
    // for, oldSfx 3 and newSfx 7 differ, and the next UpdateEntityLoopsBefore swaps them. Of
    // several requests before that update, the last one counts.
    loop.addedThisFrame = true;
    loop.newSfx = sample;
}

void RemoveEntityLoopingSound(int entityNum) {
    if (!IsInitialized() || !IsEntityNum(entityNum)) return;
    EntityLoop& loop = entityLoops[entityNum];
    // Just the mark goes: adding the same sample again before the next update lets the loop play
    // on without a break; otherwise that update fades it.
    if (loop.sound) loop.addedThisFrame = false;
}

void ClearEntityLoops() {
    if (!IsInitialized()) return;
    for (EntityLoop& loop : entityLoops) {
        if (loop.sound) loop.addedThisFrame = false;
    }
}

void StartMusic(const std::string& leadingName, const std::string& loopingName) {
    if (!IsInitialized()) return;
    std::shared_ptr<Sample> leading, looping;
    if (!leadingName.empty()) leading = GetSample(leadingName);
    if (!loopingName.empty()) looping = GetSample(loopingName);
    // Comes after both lookups, so the old track is not cut off while they run.
    StopMusic();
    music = std::make_shared<LoopingSound>(std::move(looping), std::move(leading));
    AttachSourceAndPlay(GetLocalEmitter(), music);
}

void StopMusic() {
    if (!music) return;
    music->Stop();
    music.reset();
}

void StopAllSounds() {
    if (!IsInitialized()) return;
    StopMusic();
    StopAllSources();
}

void StreamData(int slot, const PcmData& pcm, float volume) {
    if (!IsInitialized() || slot < 0 || slot >= NUM_STREAMS) return;
    std::shared_ptr<StreamingSound>& stream = streams[slot];
    if (!stream) {
        stream = std::make_shared<StreamingSound>();
        AttachSourceAndPlay(GetLocalEmitter(), stream);
    }
    stream->SetCategoryVolume(volume);
    AL::Buffer buffer;
    // A buffer that failed to fill is dropped on return and the stream goes on without it; the
    // volume set above still applies.
    if (buffer.Feed(pcm) == AL_NO_ERROR) stream->AppendBuffer(std::move(buffer));
}

void UpdateEntityLoopsBefore() {
    for (int i = 0; i < MAX_GENTITIES; i++) {
        EntityLoop& loop = entityLoops[i];
        if (!loop.sound) continue;
        if (!loop.addedThisFrame) {
            FadeOutLoop(loop);
        } else if (loop.newSfx != loop.oldSfx) {
            // Copied first because FadeOutLoop resets newSfx to -1. The slot is then empty, so
            // AddEntityLoopingSound starts a new sound instead of marking the old one.
            SampleHandle sample = loop.newSfx;
            FadeOutLoop(loop);
            AddEntityLoopingSound(i, sample);
        }
    }
}

void UpdateEntityLoopsAfter() {
    for (EntityLoop& loop : entityLoops) {
        // Must follow UpdateEntityLoopsBefore: with the marks cleared sooner, that pass would fade
        // every loop. From here on a loop needs a new request to last past the next update.
        loop.addedThisFrame = false;
        if (loop.sound && loop.sound.use_count() == 1) DropLoop(loop);
    }
    for (auto& stream : streams) {
        if (stream && stream.use_count() == 1) stream.reset();
    }
}

void ResetEntityLoops() {
    for (EntityLoop& loop : entityLoops) DropLoop(loop);
}

void ShutdownSoundRequests() {
    for (EntityLoop& loop : entityLoops) {
        if (loop.sound) loop.sound->Stop();
        DropLoop(loop);
    }
    StopMusic();
}

// ShutdownSoundRequests leaves the streams alone; this gives up their references without calling
// Stop.
void ReleaseStreams() {
    for (auto& stream : streams) stream.reset();
}

// The returned copy counts as an owner: while a caller holds it, UpdateEntityLoopsAfter does not
// see a count of 1 and keeps the slot.
std::shared_ptr<LoopingSound> GetEntityLoop(int entityNum) {
    return IsEntityNum(entityNum) ? entityLoops[entityNum].sound : nullptr;
}

std::shared_ptr<LoopingSound> GetMusic() { return music; }

std::shared_ptr<StreamingSound> GetStream(int slot) {
    return slot >= 0 && slot < NUM_STREAMS ? streams[slot] : nullptr;
}

} // namespace Audio
