// Samples: sound files decoded once into an OpenAL buffer, shared by name
// through the sample manager (alive while the audio engine runs) and handed
// out as handles, indexes into a process-wide table. A handle outlives an
// audio restart: the shutdown deletes every buffer while its context lives,
// and the next start loads each handled sample again into a buffer of the new
// context, so the game module's handles keep playing their sounds and the
// table does not grow with restarts. Main thread only.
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

void InitSamples();
void ForgetSampleHandles();

class Sample : public HandledResource<Sample>, public Resource::Resource {
public:
    // Makes the OpenAL buffer at once: needs a current context.
    explicit Sample(std::string name);
    ~Sample() override;

    // Decodes the file into the buffer; false when nothing could be decoded.
    bool Load() override;
    // Deletes the OpenAL buffer.
    void Unload() override;
    // A new buffer (of the current context) and the file decoded into it.
    bool Reload();
    const AL::Buffer& GetBuffer() const { return buffer_; }

private:
    friend void GiveHandle(const std::shared_ptr<Sample>& sample, SampleHandle at);
    friend void InitSamples();
    friend void ForgetSampleHandles();
    AL::Buffer buffer_;
};

// The name of the default sample, played in place of anything that failed.
constexpr const char DEFAULT_SAMPLE[] = "sound/null";

// Creates the sample manager with its default sample, which gets a handle
// (the one it had before a restart); every sample handled before a restart is
// loaded again and kept under its name and handle; one that no longer loads
// plays nothing. Nothing when the manager exists. The default sample missing
// is fatal.
void InitSamples();
// Deletes every sample's buffer and destroys the manager; handles stay. Run
// before the context goes.
void ShutdownSamples();
// Empties the handle table, as at the start of a process; nothing while the
// manager exists (tests, between cases).
void ForgetSampleHandles();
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
