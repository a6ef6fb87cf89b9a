// Owners of the OpenAL objects the audio engine uses (buffers, sources,
// effects, effect slots, the device and the context) and the error check.
// Every wrapper owns one object name, made in its constructor and deleted in
// its destructor. OpenAL errors are logged, never thrown: with
// "audio.al.checkAllCalls" on, every call is followed by a check that names
// its call site. Main thread only, with the context current.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <string>
#include <vector>

#include "common/Math.h"

namespace Audio {

struct PcmData;
struct ReverbPreset;

namespace AL {

// Reads the pending OpenAL error; 0 when there is none. Logs a warning naming
// the call site when line is 0 or more; a negative line logs only while
// "audio.al.checkAllCalls" is on.
ALenum CheckError(int line);
// "No Error", "Invalid name" ... "Unknown OpenAL error".
std::string ErrorToString(ALenum error);
// The check after an OpenAL call: only while "audio.al.checkAllCalls" is on.
void CheckCall(int line);

class Buffer {
public:
    Buffer();
    // Takes an existing name (one popped off a source's queue).
    explicit Buffer(ALuint name) : name_(name) {}
    ~Buffer();
    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&& other) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Uploads decoded sound; the upload's OpenAL error, 0 on success. An error
    // left pending by an earlier call is never taken for the upload's.
    ALenum Feed(const PcmData& pcm);
    // Deletes the OpenAL buffer now; the name becomes 0.
    void Delete();
    // Gives up the name without deleting it.
    ALuint Release();
    ALuint Name() const { return name_; }

private:
    ALuint name_ = 0;
};

class Source {
public:
    Source();
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    void SetGain(float gain);
    void SetLooping(bool loop);
    void SetRelative(bool relative);
    void SetBuffer(const Buffer& buffer);
    // Points auxiliary send i at effect slot slots[i] (0 for none), i = 0..2;
    // sends already pointing there are left alone.
    void SetAuxiliarySends(const ALuint slots[3]);
    void SetPosition(const vec3_t position);
    void SetVelocity(const vec3_t velocity);
    void Play();
    void Stop();
    bool IsStopped();
    int GetNumQueuedBuffers();
    // The source's queue owns the OpenAL buffer from now on; buffer is left
    // empty.
    void QueueBuffer(Buffer buffer);
    // The buffer taken off the front of the queue; name 0 when none came off.
    Buffer PopBuffer();
    // Stops a streaming source and deletes every queued buffer; a static
    // source keeps playing its attached buffer, which belongs to a sample.
    void RemoveAllQueuedBuffers();
    ALuint Name() const { return name_; }

private:
    ALuint name_ = 0;
    // What each send was last set to; a name no slot has until then.
    ALuint sends_[3] = {~0u, ~0u, ~0u};
};

class Effect {
public:
    Effect();
    ~Effect();
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    // Makes it an EAX reverb with the preset's parameters; the pans and the
    // room rolloff keep OpenAL's defaults.
    void ApplyReverbParameters(const ReverbPreset& preset);
    ALuint Name() const { return name_; }

private:
    ALuint name_ = 0;
};

class EffectSlot {
public:
    EffectSlot();
    ~EffectSlot();
    EffectSlot(const EffectSlot&) = delete;
    EffectSlot& operator=(const EffectSlot&) = delete;

    // The slot keeps its own copy of the effect's parameters.
    void SetEffect(const Effect& effect);
    void SetGain(float gain);
    ALuint Name() const { return name_; }

private:
    ALuint name_ = 0;
};

// An open playback device; empty when the open failed.
class Device {
public:
    Device() = default;
    ~Device();
    Device(Device&& other) noexcept;
    Device& operator=(Device&& other) noexcept;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The named device; empty when OpenAL cannot open it.
    static Device Open(const std::string& name);
    // The default device; empty when OpenAL can open none.
    static Device GetDefaultDevice();
    explicit operator bool() const { return device_ != nullptr; }
    ALCdevice* Get() const { return device_; }
    void Close();

private:
    explicit Device(ALCdevice* device) : device_(device) {}
    ALCdevice* device_ = nullptr;
};

// A context on a device; empty when it could not be created. Destroying the
// current context makes no context current first.
class Context {
public:
    Context() = default;
    ~Context();
    Context(Context&& other) noexcept;
    Context& operator=(Context&& other) noexcept;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // attributes: an ALC attribute list ended by 0, or empty for the defaults.
    static Context Create(const Device& device, const std::vector<ALCint>& attributes = {});
    explicit operator bool() const { return context_ != nullptr; }
    ALCcontext* Get() const { return context_; }
    bool MakeCurrent();
    void Destroy();

private:
    explicit Context(ALCcontext* context) : context_(context) {}
    ALCcontext* context_ = nullptr;
};

void SetListenerGain(float gain);

} // namespace AL
} // namespace Audio
