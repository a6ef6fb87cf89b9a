// The sample manager, the samples and the handle table.
#include "engine/audio/Sample.h"

#include <algorithm>

#include "engine/audio/AudioPrivate.h"
#include "engine/audio/SoundCodec.h"

namespace Audio {

namespace {

struct HandleEntry {
    bool inUse = false;
    std::shared_ptr<Sample> sample;
};

// Never destroyed: a sample's destructor may look at the table while the
// process exits.
std::vector<HandleEntry>& HandleTable() {
    static auto* table = new std::vector<HandleEntry>;
    return *table;
}

std::vector<SampleHandle>& FreeHandles() {
    static auto* free = new std::vector<SampleHandle>;
    return *free;
}

std::unique_ptr<::Resource::Manager<Sample>>& Manager() {
    static std::unique_ptr<::Resource::Manager<Sample>> manager;
    return manager;
}

bool IsValidHandle(SampleHandle handle) {
    const auto& table = HandleTable();
    return handle >= 0 && static_cast<size_t>(handle) < table.size() && table[handle].inUse;
}

} // namespace

Sample::Sample(std::string name) : Resource(std::move(name)) {}

Sample::~Sample() {
    audioLogger.Debug("Deleting Sample '%s'", GetName());
    buffer_.Delete();
    if (!IsValidHandle(handle)) return;
    HandleTable()[handle] = HandleEntry();
    FreeHandles().push_back(handle);
}

bool Sample::Load() {
    audioLogger.Debug("Loading Sample '%s'", GetName());
    PcmData pcm = LoadSoundFile(GetName());
    if (pcm.size == 0) {
        audioLogger.Debug("Couldn't load sound %s, it's empty!", GetName());
        return false;
    }
    buffer_.Feed(pcm);
    return true;
}

void Sample::Unload() { buffer_.Delete(); }

void GiveHandle(const std::shared_ptr<Sample>& sample) {
    auto& table = HandleTable();
    auto& free = FreeHandles();
    SampleHandle handle;
    if (!free.empty()) {
        handle = free.back();
        free.pop_back();
    } else {
        handle = static_cast<SampleHandle>(table.size());
        table.emplace_back();
    }
    table[handle].inUse = true;
    table[handle].sample = sample;
    sample->handle = handle;
}

void InitSamples() {
    auto& manager = Manager();
    if (manager) return;
    manager.reset(new ::Resource::Manager<Sample>(DEFAULT_SAMPLE));
    GiveHandle(manager->GetDefaultResource());
}

void ShutdownSamples() {
    auto& manager = Manager();
    if (!manager) return;
    // The buffers go while their context lives; retired entries never return
    // to the free list, so no later sample takes over an old handle.
    std::vector<std::shared_ptr<Sample>> retired;
    for (HandleEntry& entry : HandleTable()) {
        if (!entry.inUse) continue;
        entry.inUse = false;
        retired.push_back(std::move(entry.sample));
    }
    for (const auto& sample : retired) sample->Unload();
    for (const auto& entry : manager->GetResources()) entry.second->Unload();
    manager.reset();
}

::Resource::Manager<Sample>* GetSampleManager() { return Manager().get(); }

std::shared_ptr<Sample> GetSample(const std::string& name) {
    auto& manager = Manager();
    if (!manager) return nullptr;
    std::shared_ptr<Sample> sample = manager->Get(name);
    if (!sample || sample->IsFailed()) sample = manager->GetDefaultResource();
    if (sample->GetHandle() < 0) GiveHandle(sample);
    return sample;
}

SampleHandle RegisterSample(const std::string& name) {
    std::shared_ptr<Sample> sample = GetSample(name);
    return sample ? sample->GetHandle() : -1;
}

std::shared_ptr<Sample> GetSampleByHandle(SampleHandle handle) {
    if (!IsValidHandle(handle)) return nullptr;
    return HandleTable()[handle].sample;
}

void BeginSampleRegistration() {
    if (Manager()) Manager()->BeginRegistration();
}

void EndSampleRegistration() {
    if (Manager()) Manager()->EndRegistration();
}

std::vector<std::string> ListSampleNames() {
    std::vector<std::string> names;
    if (!Manager()) return names;
    for (const auto& entry : Manager()->GetResources()) names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace Audio
