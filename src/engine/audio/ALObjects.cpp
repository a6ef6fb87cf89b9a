// The OpenAL object wrappers. Each checked call passes its own source line as
// its call-site number, one call per line, so a warning points at the call.
#include "engine/audio/ALObjects.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/efx.h>

#include <utility>

#include "engine/audio/AudioPrivate.h"
#include "engine/audio/Reverb.h"
#include "engine/audio/SoundCodec.h"

namespace Audio {
namespace AL {

namespace {

// Wraps OpenAL and ALC handles in objects that free them on destruction, with 0 or null marking an
// object that owns nothing. A device is opened first, a context is created on it and made current,
// and only then can buffers, sources, effects and slots be generated. Sound data enters a Buffer
// through Feed and reaches a Source by SetBuffer or by queueing. Reverb travels from a preset to
// an Effect, then an EffectSlot, then a source's sends. Call checks share the alCheckAllCalls
// switch.
void Checked(int line) { CheckCall(line); }

} // namespace

// Reading the error also clears it in OpenAL, so a second call does not see it again. A line of 0
// or more warns whatever alCheckAllCalls says; a negative line, as Feed passes, warns only when it
// is on. The code is returned either way.
ALenum CheckError(int line) {
    ALenum error = alGetError();
    if (error == AL_NO_ERROR) return AL_NO_ERROR;
    if (line >= 0) {
        audioLogger.Warn("Unhandled OpenAL error on line %i: %s", line, ErrorToString(error));
    } else if (alCheckAllCalls.Get()) {
        audioLogger.Warn("Unhandled OpenAL error: %s", ErrorToString(error));
    }
    return error;
}

// With the switch off, alGetError is not called, so an error stays pending until some later read
// picks it up.
void CheckCall(int line) {
    if (alCheckAllCalls.Get()) CheckError(line);
}

std::string ErrorToString(ALenum error) {
    switch (error) {
    case AL_NO_ERROR:
        return "No Error";
    case AL_INVALID_NAME:
        return "Invalid name";
    case AL_INVALID_ENUM:
        return "Invalid enum";
    case AL_INVALID_VALUE:
        return "Invalid value";
    case AL_INVALID_OPERATION:
        return "Invalid operation";
    case AL_OUT_OF_MEMORY:
        return "Out of memory";
    default:
        return "Unknown OpenAL error";
    }
}

Buffer::Buffer() {
    alGenBuffers(1, &name_);
    Checked(__LINE__);
}

Buffer::~Buffer() { Delete(); }

Buffer::Buffer(Buffer&& other) noexcept : name_(other.name_) { other.name_ = 0; }

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    // Without this test, self-assignment would delete the buffer and then take back a name of 0.
    if (this != &other) {
        Delete();
        name_ = std::exchange(other.name_, 0);
    }
    return *this;
}

void Buffer::Delete() {
    if (name_ == 0) return;
    alDeleteBuffers(1, &name_);
    Checked(__LINE__);
    name_ = 0;
}

// Gives up ownership without deleting: the destructor then finds 0 and leaves the OpenAL buffer
// alive.
ALuint Buffer::Release() { return std::exchange(name_, 0); }

// Uploads the samples, which OpenAL copies, so pcm may be freed afterwards. Two channels of 1 byte
// select AL_FORMAT_STEREO8, while one channel of 2 bytes keeps the initial AL_FORMAT_MONO16. The
// result is the upload's own error code, for the caller to handle.
ALenum Buffer::Feed(const PcmData& pcm) {
    ALenum format = AL_FORMAT_MONO16;
    if (pcm.byteDepth == 1) {
        if (pcm.numChannels == 1) format = AL_FORMAT_MONO8;
        if (pcm.numChannels == 2) format = AL_FORMAT_STEREO8;
    } else if (pcm.byteDepth == 2 && pcm.numChannels == 2) {
        format = AL_FORMAT_STEREO16;
    }
    // An error that an unchecked call left pending would otherwise be read
    // below and fail an upload that went well.
    if (alCheckAllCalls.Get()) {
        CheckError(__LINE__);
    } else {
        alGetError();
    }
    alBufferData(name_, format, pcm.data.get(), pcm.size, pcm.sampleRate);
    return CheckError(-1);
}

Source::Source() {
    alGenSources(1, &name_);
    Checked(__LINE__);
}

Source::~Source() {
    if (name_ == 0) return;
    alDeleteSources(1, &name_);
    Checked(__LINE__);
}

void Source::SetGain(float gain) {
    alSourcef(name_, AL_GAIN, gain);
    Checked(__LINE__);
}

void Source::SetLooping(bool loop) {
    alSourcei(name_, AL_LOOPING, loop ? 1 : 0);
    Checked(__LINE__);
}

void Source::SetRelative(bool relative) {
    alSourcei(name_, AL_SOURCE_RELATIVE, relative ? 1 : 0);
    Checked(__LINE__);
}

// Ownership stays with the caller, so the buffer must outlive its use here. OpenAL rejects the
// change while the source is playing or paused.
void Source::SetBuffer(const Buffer& buffer) {
    alSourcei(name_, AL_BUFFER, static_cast<ALint>(buffer.Name()));
    Checked(__LINE__);
}

// Every positional source is placed again each frame; setting its three
// sends each time was half the cost of a frame update with 128 sources
// (172 us against 90 us without them), so unchanged sends are skipped.
void Source::SetAuxiliarySends(const ALuint slots[3]) {
    for (int i = 0; i < 3; i++) {
        // sends_ mirrors what OpenAL was last given, so sends must be changed only through this
        // method. With sends_ at {5, 0, 0} and slots at {5, 7, 0}, only send 1 is updated. Slot 0
        // disconnects a send.
        if (sends_[i] == slots[i]) continue;
        alSource3i(name_, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(slots[i]), i, AL_FILTER_NULL);
        Checked(__LINE__);
        sends_[i] = slots[i];
    }
}

void Source::SetPosition(const vec3_t position) {
    alSourcefv(name_, AL_POSITION, position);
    Checked(__LINE__);
}

void Source::SetVelocity(const vec3_t velocity) {
    alSourcefv(name_, AL_VELOCITY, velocity);
    Checked(__LINE__);
}

void Source::Play() {
    alSourcePlay(name_);
    Checked(__LINE__);
}

void Source::Stop() {
    alSourceStop(name_);
    Checked(__LINE__);
}

bool Source::IsStopped() {
    ALint state = 0;
    alGetSourcei(name_, AL_SOURCE_STATE, &state);
    Checked(__LINE__);
    // A source that was never played is in AL_INITIAL, not AL_STOPPED, and gives false, as does a
    // failed query that leaves state at 0.
    return state == AL_STOPPED;
}

int Source::GetNumQueuedBuffers() {
    ALint queued = 0;
    alGetSourcei(name_, AL_BUFFERS_QUEUED, &queued);
    Checked(__LINE__);
    return queued;
}

void Source::QueueBuffer(Buffer buffer) {
    // Released first, because the parameter's destructor would otherwise try to delete the buffer
    // just queued. From here the name lives only in the source's queue until PopBuffer wraps it
    // again.
    ALuint name = buffer.Release();
    alSourceQueueBuffers(name_, 1, &name);
    Checked(__LINE__);
}

// Only processed buffers can be unqueued. If the call fails, name stays 0 and the returned Buffer
// owns nothing.
Buffer Source::PopBuffer() {
    ALuint name = 0;
    alSourceUnqueueBuffers(name_, 1, &name);
    Checked(__LINE__);
    return Buffer(name);
}

void Source::RemoveAllQueuedBuffers() {
    ALint type = 0;
    alGetSourcei(name_, AL_SOURCE_TYPE, &type);
    Checked(__LINE__);
    // A source given its sound by SetBuffer is not AL_STREAMING, so it returns here and keeps
    // playing.
    if (type != AL_STREAMING) return;
    // Stopped, every queued buffer counts as processed and can come off.
    Stop();
    int queued = GetNumQueuedBuffers();
    // Each returned Buffer is a discarded temporary, so its destructor deletes the OpenAL buffer
    // as soon as it is off the queue.
    for (int i = 0; i < queued; i++) PopBuffer();
}

Effect::Effect() {
    alGenEffects(1, &name_);
    Checked(__LINE__);
}

Effect::~Effect() {
    if (name_ == 0) return;
    alDeleteEffects(1, &name_);
    Checked(__LINE__);
}

void Effect::ApplyReverbParameters(const ReverbPreset& preset) {
    // The type must come first: the AL_EAXREVERB parameters are valid only on an effect of this
    // type, and setting a type resets its parameters to defaults.
    alEffecti(name_, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
    Checked(__LINE__);
    const struct {
        ALenum param;
        float value;
        int line;
    } floats[] = {
        {AL_EAXREVERB_DENSITY, preset.density, __LINE__},
        {AL_EAXREVERB_DIFFUSION, preset.diffusion, __LINE__},
        {AL_EAXREVERB_GAIN, preset.gain, __LINE__},
        {AL_EAXREVERB_GAINHF, preset.gainHF, __LINE__},
        {AL_EAXREVERB_GAINLF, preset.gainLF, __LINE__},
        {AL_EAXREVERB_DECAY_TIME, preset.decayTime, __LINE__},
        {AL_EAXREVERB_DECAY_HFRATIO, preset.decayHFRatio, __LINE__},
        {AL_EAXREVERB_DECAY_LFRATIO, preset.decayLFRatio, __LINE__},
        {AL_EAXREVERB_REFLECTIONS_GAIN, preset.reflectionsGain, __LINE__},
        {AL_EAXREVERB_REFLECTIONS_DELAY, preset.reflectionsDelay, __LINE__},
        {AL_EAXREVERB_LATE_REVERB_GAIN, preset.lateReverbGain, __LINE__},
        {AL_EAXREVERB_LATE_REVERB_DELAY, preset.lateReverbDelay, __LINE__},
        {AL_EAXREVERB_ECHO_TIME, preset.echoTime, __LINE__},
        {AL_EAXREVERB_ECHO_DEPTH, preset.echoDepth, __LINE__},
        {AL_EAXREVERB_MODULATION_TIME, preset.modulationTime, __LINE__},
        {AL_EAXREVERB_MODULATION_DEPTH, preset.modulationDepth, __LINE__},
        {AL_EAXREVERB_AIR_ABSORPTION_GAINHF, preset.airAbsorptionGainHF, __LINE__},
        {AL_EAXREVERB_HFREFERENCE, preset.hfReference, __LINE__},
        {AL_EAXREVERB_LFREFERENCE, preset.lfReference, __LINE__},
    };
    // Each parameter's row is its call site.
    for (const auto& f : floats) {
        alEffectf(name_, f.param, f.value);
        Checked(f.line);
    }
    // Set apart from the table because it is an integer parameter, which alEffectf does not
    // accept.
    alEffecti(name_, AL_EAXREVERB_DECAY_HFLIMIT, preset.decayHFLimit ? 1 : 0);
    Checked(__LINE__);
}

EffectSlot::EffectSlot() {
    alGenAuxiliaryEffectSlots(1, &name_);
    Checked(__LINE__);
}

EffectSlot::~EffectSlot() {
    if (name_ == 0) return;
    alDeleteAuxiliaryEffectSlots(1, &name_);
    Checked(__LINE__);
}

// The slot copies the effect's parameters at this call, so ApplyReverbParameters must run before
// it, and later changes need another SetEffect to be heard.
void EffectSlot::SetEffect(const Effect& effect) {
    alAuxiliaryEffectSloti(name_, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(effect.Name()));
    Checked(__LINE__);
}

void EffectSlot::SetGain(float gain) {
    alAuxiliaryEffectSlotf(name_, AL_EFFECTSLOT_GAIN, gain);
    Checked(__LINE__);
}

Device::~Device() { Close(); }

Device::Device(Device&& other) noexcept : device_(std::exchange(other.device_, nullptr)) {}

Device& Device::operator=(Device&& other) noexcept {
    if (this != &other) {
        Close();
        device_ = std::exchange(other.device_, nullptr);
    }
    return *this;
}

Device Device::Open(const std::string& name) { return Device(alcOpenDevice(name.c_str())); }

Device Device::GetDefaultDevice() { return Device(alcOpenDevice(nullptr)); }

// ALC refuses to close a device that still has contexts, so those must be destroyed first.
void Device::Close() {
    if (!device_) return;
    alcCloseDevice(device_);
    device_ = nullptr;
}

Context::~Context() { Destroy(); }

Context::Context(Context&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

Context& Context::operator=(Context&& other) noexcept {
    if (this != &other) {
        Destroy();
        context_ = std::exchange(other.context_, nullptr);
    }
    return *this;
}

// The list is passed without a length, so a non-empty one must end with a 0 entry. An empty one
// becomes null, which asks for default attributes. If creation fails, the Context holds null and
// MakeCurrent returns false.
Context Context::Create(const Device& device, const std::vector<ALCint>& attributes) {
    if (!device) return Context();
    return Context(alcCreateContext(device.Get(), attributes.empty() ? nullptr : attributes.data()));
}

bool Context::MakeCurrent() { return context_ && alcMakeContextCurrent(context_) == ALC_TRUE; }

void Context::Destroy() {
    if (!context_) return;
    // ALC does not allow the current context to be destroyed, so it is detached first; another
    // current context is left alone.
    if (alcGetCurrentContext() == context_) alcMakeContextCurrent(nullptr);
    alcDestroyContext(context_);
    context_ = nullptr;
}

void SetListenerGain(float gain) {
    alListenerf(AL_GAIN, gain);
    Checked(__LINE__);
}

} // namespace AL
} // namespace Audio
