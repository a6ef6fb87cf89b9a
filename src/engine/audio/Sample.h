// Samples: sound files decoded once into an OpenAL buffer, shared by name
// through the sample manager (alive while the audio engine runs) and handed
// out as handles, indexes into a process-wide table. Handles given out before
// an audio shutdown are retired with it: they name no sample afterwards and
// are never handed out again, so a stale handle can never reach a buffer of
// a closed device or a newer sample. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/ALObjects.h"
#include "engine/audio/Resource.h"

namespace Audio {

using SampleHandle = int32_t;

template <typename T> class HandledResource {
public:
    // -1 while it has none.
    SampleHandle GetHandle() const { return handle; }

protected:
    SampleHandle handle = -1;
};

class Sample : public HandledResource<Sample>, public Resource::Resource {
public:
    // Makes the OpenAL buffer at once: needs a current context.
    explicit Sample(std::string name);
    ~Sample() override;

    // Decodes the file into the buffer; false when nothing could be decoded.
    bool Load() override;
    // Deletes the OpenAL buffer.
    void Unload() override;
    const AL::Buffer& GetBuffer() const { return buffer_; }

private:
    friend void GiveHandle(const std::shared_ptr<Sample>& sample);
    AL::Buffer buffer_;
};

// The name of the default sample, played in place of anything that failed.
constexpr const char DEFAULT_SAMPLE[] = "sound/null";

// Creates the sample manager with its default sample, which gets a handle;
// nothing when it exists. The default sample missing is fatal.
void InitSamples();
// Retires every handle given out so far, deletes every sample's buffer and
// destroys the manager. Run before the context goes.
void ShutdownSamples();
::Resource::Manager<Sample>* GetSampleManager();

// The sample for the name (the default one when it failed), with a handle;
// null without a manager.
std::shared_ptr<Sample> GetSample(const std::string& name);
// Its handle; -1 (no sample) without a manager.
SampleHandle RegisterSample(const std::string& name);
// The sample a valid handle names, else null.
std::shared_ptr<Sample> GetSampleByHandle(SampleHandle handle);
// The game module's registration pass; ignored without a manager.
void BeginSampleRegistration();
void EndSampleRegistration();
// The names in the manager, in ascending byte order.
std::vector<std::string> ListSampleNames();

} // namespace Audio
