// The sample manager, the samples and the handle table.
#include "engine/audio/Sample.h"

#include <algorithm>

#include "engine/audio/AudioPrivate.h"
#include "engine/audio/SoundCodec.h"

namespace Audio {

namespace {

// Maps integer handles to shared samples in a table that outlives the manager. GetSample asks the
// manager for a name and gives the result a handle on first use; GetSampleByHandle goes back from
// the number to the sample. ShutdownSamples drops the buffers and the manager but leaves the
// entries, from which InitSamples loads the samples again. A sample's own handle and its table
// entry must agree, so code that takes an entry away also sets the handle to -1.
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

// Covers -1, an index past the end and an entry that has been given up, so callers may pass in any
// number.
bool IsValidHandle(SampleHandle handle) {
    const auto& table = HandleTable();
    return handle >= 0 && static_cast<size_t>(handle) < table.size() && table[handle].inUse;
}

} // namespace

Sample::Sample(std::string name) : Resource(std::move(name)) {}

Sample::~Sample() {
    audioLogger.Debug("Deleting Sample '%s'", GetName());
    buffer_.Delete();
    // A sample whose handle was set to -1 leaves the table alone, even if another sample now has
    // its old entry.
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

bool Sample::Reload() {
    // The old buffer went with its context, so a new one is made before the file is decoded into
    // it.
    buffer_ = AL::Buffer();
    return Load();
}

// at >= 0: that entry (the one the sample had before a restart).
void GiveHandle(const std::shared_ptr<Sample>& sample, SampleHandle at) {
    auto& table = HandleTable();
    auto& free = FreeHandles();
    SampleHandle handle;
    // Otherwise the handle freed last is used first, and the table grows only when none is free:
    // with three entries in use, the next handle is 3.
    if (at >= 0) {
        handle = at;
    } else if (!free.empty()) {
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
    // This loads the default sample before the handled ones, so a missing default ends the program
    // before any of them is read.
    manager.reset(new ::Resource::Manager<Sample>(DEFAULT_SAMPLE));
    const std::shared_ptr<Sample>& fallback = manager->GetDefaultResource();
    auto& table = HandleTable();
    SampleHandle defaultHandle = -1;
    for (size_t i = 0; i < table.size(); i++) {
        HandleEntry& entry = table[i];
        if (!entry.inUse) continue;
        if (entry.sample->GetName() == fallback->GetName() && defaultHandle < 0) {
            // The new default sample takes over the old one's handle.
            defaultHandle = static_cast<SampleHandle>(i);
            // GiveHandle below puts the new default into this entry, which may destroy the old
            // sample. With its handle still set, its destructor would clear the entry being
            // filled.
            entry.sample->handle = -1;
            continue;
        }
        // A sample that fails to load stays out of the manager's map but keeps its table entry, so
        // its handle is not given to another sound.
        manager->Adopt(entry.sample, entry.sample->Reload());
    }
    GiveHandle(fallback, defaultHandle);
}

void ShutdownSamples() {
    auto& manager = Manager();
    if (!manager) return;
    // The buffers go while their context lives; the handled samples stay in
    // the table for the next start to load again.
    for (HandleEntry& entry : HandleTable())
        if (entry.inUse) entry.sample->Unload();
    // Samples obtained directly from the manager may have no handle, and the loop over the table
    // does not reach those.
    for (const auto& entry : manager->GetResources()) entry.second->Unload();
    manager.reset();
}

void ForgetSampleHandles() {
    if (Manager()) return;
    std::vector<HandleEntry> entries;
    // Swapping first leaves the table empty while the samples are destroyed, so their destructors
    // find no entry to change.
    entries.swap(HandleTable());
    FreeHandles().clear();
    // The samples go with their entries; their handles name nothing now.
    for (HandleEntry& entry : entries)
        if (entry.sample) entry.sample->handle = -1;
}

::Resource::Manager<Sample>* GetSampleManager() { return Manager().get(); }

std::shared_ptr<Sample> GetSample(const std::string& name) {
    auto& manager = Manager();
    if (!manager) return nullptr;
    std::shared_ptr<Sample> sample = manager->Get(name);
    if (!sample || sample->IsFailed()) sample = manager->GetDefaultResource();
    // A handle is given once per sample, so asking again for a loaded name returns the same
    // number, and names that cannot be loaded share the default's.
    if (sample->GetHandle() < 0) GiveHandle(sample, -1);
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
    // Until the pass ends, new samples get their handles before their files are read.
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
