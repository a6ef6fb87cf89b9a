// The animation registry: MD5 animation files parsed on first request, the
// animations of IQM models handed over by their loader, and "animationlist".
#include "engine/renderer/models/tr_animation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Command.h"
#include "engine/core/Errors.h"
#include "engine/core/LegacyString.h"
#include "engine/core/Log.h"
#include "engine/filesystem/LegacyFile.h"
#include "engine/renderer/models/tr_model_text.h"
#include "engine/renderer/shared/tr_globals.h"

namespace {

// Records and MD5 data live until the registry is emptied at renderer start.
struct AnimationStore {
    // A record's position here is its handle and equals its index field. Each record has its own
    // heap block, so the pointers given out stay valid while the vector grows.
    std::vector<std::unique_ptr<animation_t>> records;
    // An MD5 record's data pointer leads here, and from there into the three vectors below, which
    // own the arrays. A refused parse leaves its blocks in place, cut off from the record, until
    // the store is replaced.
    std::vector<std::unique_ptr<md5AnimData_t>> md5;
    std::vector<std::unique_ptr<md5AnimChannel_t[]>> channels;
    std::vector<std::unique_ptr<md5AnimFrame_t[]>> frames;
    std::vector<std::unique_ptr<float[]>> components;
};
AnimationStore s_store;

// The registry before the first renderer start holds the default record too.
void EnsureStarted() {
    // R_InitAnimations goes straight to R_AllocAnimation, which does not call back here, so this
    // cannot recurse.
    if (s_store.records.empty()) R_InitAnimations();
}

// Steps 1 to 5 shared by both register operations: the found handle in
// found (0 for a bad record), or a new record.
animation_t* FindOrAlloc(const char* name, const char* caller, int& found) {
    // A null return means the lookup is finished and found is the answer to hand on. A non-null
    // return is a fresh record that the caller must fill.
    found = 0;
    EnsureStarted();
    if (!name || !name[0]) {
        Log::Warn("Empty name passed to %s", caller);
        return nullptr;
    }
    // 63 characters plus the terminator fill the name field. A longer name would be cut when
    // stored and would then fail to match itself on the next lookup.
    if (strlen(name) >= MAX_ANIMATION_NAME) {
        Log::Warn("Animation name exceeds MAX_QPATH");
        return nullptr;
    }
    // The search starts at 1 so that the default record cannot be requested by name. The
    // comparison ignores case.
    for (size_t i = 1; i < s_store.records.size(); i++) {
        const animation_t* a = s_store.records[i].get();
        if (!Q_stricmp(a->name, name)) {
            // A record left bad by an earlier attempt answers 0 here, so its file is not read
            // again.
            found = a->kind == ANIM_BAD ? 0 : a->index;
            return nullptr;
        }
    }
    if (s_store.records.size() > 1 && s_store.records.size() >= MAX_ANIMATIONS) {
        Log::Warn("%s: R_AllocAnimation() failed for '%s'", caller, name);
        return nullptr;
    }
    return R_AllocAnimation(name);
}

// The MD5 animation text; every refusal is a warning, the bad parent a drop.
class MD5AnimParser {
public:
    MD5AnimParser(const char* text, const char* name) : in_(text, name, "RE_RegisterAnimation"), name_(name) {}

    // The counts in the header size the arrays, so the sections must be read in file order. On
    // false, anim may be partly filled; R_LoadMD5Animation then detaches it from its record.
    bool Parse(md5AnimData_t& anim) {
        Token(true); // "MD5Version", tested by the caller
        int version = Int(false);
        if (version != MD5_ANIM_VERSION) {
            Log::Warn("RE_RegisterAnimation: '%s' has wrong version (%i should be %i)", name_, version,
                      MD5_ANIM_VERSION);
            return false;
        }
        // Two tokens are consumed without a check so that the next one read is numFrames.
        Token(true);
        Token(true);
        if (!Expect("numFrames", true)) return false;
        anim.numFrames = static_cast<uint16_t>(Int(false));
        if (!Expect("numJoints", true)) return false;
        anim.numChannels = static_cast<uint8_t>(Int(false));
        if (!Expect("frameRate", true)) return false;
        anim.frameRate = static_cast<int16_t>(Int(false));
        if (!Expect("numAnimatedComponents", true)) return false;
        anim.numAnimatedComponents = static_cast<uint32_t>(Int(false));

        if (!Expect("hierarchy", true) || !Expect("{", false)) return false;
        // The array enters the store before it is filled, so it stays owned if a later line
        // refuses or throws. A count of 0 still allocates one cleared element, which keeps the
        // pointer non-null.
        s_store.channels.emplace_back(new md5AnimChannel_t[anim.numChannels ? anim.numChannels : 1]());
        anim.channels = s_store.channels.back().get();
        for (int i = 0; i < anim.numChannels; i++) {
            md5AnimChannel_t& c = anim.channels[i];
            Q_strncpyz(c.name, Token(true), sizeof(c.name));
            int parent = Int(false);
            c.parentIndex = static_cast<int8_t>(parent);
            // A negative parent, such as the -1 of a root, passes this test. This is the parser's
            // one throw, and R_LoadMD5Animation catches it to mark the record bad before passing
            // it on.
            if (c.parentIndex >= anim.numChannels)
                Sys::ThrowDropError(
                    "RE_RegisterAnimation: '%s' has channel '%s' with bad parent index %i while numBones is %i",
                    name_, c.name, static_cast<int>(c.parentIndex), static_cast<int>(anim.numChannels));
            c.componentFlags = static_cast<uint8_t>(Int(false));
            c.firstComponent = static_cast<uint16_t>(Int(false));
            if (!ComponentsFit(c, anim.numAnimatedComponents)) return false;
        }

        if (!Expect("}", true) || !Expect("bounds", true) || !Expect("{", false)) return false;
        // The frames start cleared, so components is null until the matching frame block further
        // down has been read.
        s_store.frames.emplace_back(new md5AnimFrame_t[anim.numFrames ? anim.numFrames : 1]());
        anim.frames = s_store.frames.back().get();
        for (int i = 0; i < anim.numFrames; i++) {
            // The first vector may begin on a new line, but the second must follow on the same
            // line.
            if (!Vector(true, anim.frames[i].bounds[0]) || !Vector(false, anim.frames[i].bounds[1])) return false;
        }

        if (!Expect("}", true) || !Expect("baseframe", true) || !Expect("{", false)) return false;
        for (int i = 0; i < anim.numChannels; i++) {
            md5AnimChannel_t& c = anim.channels[i];
            if (!Vector(true, c.baseOrigin) || !Vector(false, c.baseQuat)) return false;
            // The text gives only x, y and z of the rotation; w is worked out from them.
            c.baseQuat[3] = QuatDeriveW(c.baseQuat);
        }

        if (!Expect("}", true)) return false;
        std::vector<float> values;
        for (int i = 0; i < anim.numFrames; i++) {
            // Frame blocks must appear in order from 0. A wrong word here is refused without a
            // message of its own, and the caller's "couldn't load" warning covers it.
            if (Q_stricmp(Token(true), "frame")) return false;
            std::string number = Token(false);
            // The number is compared as text, so "01" does not pass for frame 1.
            if (Q_stricmp(number.c_str(), std::to_string(i).c_str())) {
                Log::Warn("RE_RegisterAnimation: expected '%i' found '%s' in model '%s'", i, number, name_);
                return false;
            }
            if (!Expect("{", false)) return false;
            // The count is the file's word: values are gathered as the text
            // gives them, so a huge count cannot allocate before the text ends.
            values.clear();
            // A count of 100 reserves 100 floats, while a count of 1000000 reserves 4096 and grows
            // as tokens arrive.
            values.reserve(std::min<uint32_t>(anim.numAnimatedComponents, 4096));
            for (uint32_t k = 0; k < anim.numAnimatedComponents; k++) {
                // A frame shorter than its count is refused, not padded by
                // reading on into the next block.
                const char* token = Token(true);
                if (!token[0] || !strcmp(token, "}")) {
                    Log::Warn("RE_RegisterAnimation: frame %i of '%s' has fewer than %u components", i, name_,
                              anim.numAnimatedComponents);
                    return false;
                }
                // A token that is not a number becomes 0, because strtod finds nothing to convert.
                values.push_back(static_cast<float>(strtod(token, nullptr)));
            }
            if (!Expect("}", true)) return false;
            // The extra element keeps the array non-empty when no component is animated, so
            // components is non-null for each frame read.
            s_store.components.emplace_back(new float[values.size() + 1]());
            anim.frames[i].components = s_store.components.back().get();
            std::copy(values.begin(), values.end(), anim.frames[i].components);
        }
        return true;
    }

private:
    const char* Token(bool lineBreaks) { return in_.Token(lineBreaks); }
    int Int(bool lineBreaks) { return in_.Int(lineBreaks); }
    bool Expect(const char* word, bool lineBreaks) { return in_.Expect(word, lineBreaks); }
    bool Vector(bool lineBreaks, float* out) { return in_.Floats(out, 3, lineBreaks); }
    // A channel's animated components must lie inside every frame's array.
    bool ComponentsFit(const md5AnimChannel_t& c, uint32_t numComponents) {
        // Each of the six low flag bits takes one float starting at firstComponent. With flags 11
        // (bits 0, 1 and 3) and firstComponent 4, three are used and 4 + 3 = 7, so a count of 7
        // passes and 6 is refused.
        int used = 0;
        for (int bit = 0; bit < 6; bit++) used += (c.componentFlags >> bit) & 1;
        if (static_cast<uint32_t>(c.firstComponent) + used <= numComponents) return true;
        Log::Warn("RE_RegisterAnimation: '%s' has channel '%s' with components past numAnimatedComponents %u", name_,
                  c.name, numComponents);
        return false;
    }

    MD5TextReader in_;
    const char* name_;
};

} // namespace

animation_t* R_AllocAnimation(const char* name) {
    if (s_store.records.size() >= MAX_ANIMATIONS) return nullptr;
    auto record = std::make_unique<animation_t>();
    // Clearing gives kind ANIM_BAD and null data, so a record nobody fills counts as a failed one.
    memset(record.get(), 0, sizeof(animation_t));
    // The index is taken before the push, when the size is still the position the record is about
    // to get.
    record->index = static_cast<int32_t>(s_store.records.size());
    Q_strncpyz(record->name, name, sizeof(record->name));
    s_store.records.push_back(std::move(record));
    return s_store.records.back().get();
}

float QuatDeriveW(const quat_t q) {
    // For (0.6, 0, 0) the sum is 0.36 and the result is -0.8. A sum slightly above 1 through
    // rounding gives 0, where the square root would give NaN.
    float t = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
    return t > 1.0f ? 0.0f : -std::sqrt(1.0f - t);
}

void R_InitAnimations() {
    // Replacing the store frees the records and MD5 data, so animation_t pointers obtained earlier
    // are dead afterwards. IQM data is only pointed to and is not freed here.
    s_store = AnimationStore();
    animation_t* def = R_AllocAnimation("<default animation>");
    // This must be the first allocation, since handle 0 stands for failure and for the fallback
    // record.
    def->kind = ANIM_BAD;
}

int R_NumAnimations() {
    EnsureStarted();
    return static_cast<int>(s_store.records.size()); }

int RE_RegisterAnimationIQM(const char* name, iqmAnimData_t* data) {
    int found;
    animation_t* anim = FindOrAlloc(name, "RE_RegisterAnimationIQM", found);
    // A name already registered keeps its first data; the new pointer is ignored and the old
    // handle returned.
    if (!anim) return found;
    anim->kind = ANIM_IQM;
    // The pointer is stored without a copy, so the model's block has to outlive this record.
    anim->data = data;
    return anim->index;
}

int RE_RegisterAnimation(const char* name) {
    int found;
    animation_t* anim = FindOrAlloc(name, "RE_RegisterAnimation", found);
    if (!anim) return found;
    // Names already known have returned above, so the sync is paid just once per new name.
    R_SyncRenderThread();
    // An IQM model's animation exists only once its model is loaded.
    if (Q_stristr(name, ".iqm:")) return 0;
    void* raw = nullptr;
    int length = FS_ReadFile(name, &raw);
    // The new record stays in the registry as a bad one, which is how a missing file is
    // remembered.
    if (length < 0 || !raw) return 0;
    // The copy adds the terminating NUL that the parser's text needs, and lets the file buffer be
    // released before parsing starts.
    std::string text(static_cast<const char*>(raw), length);
    FS_FreeFileBuffer(raw);
    return R_LoadMD5Animation(anim, text);
}

int R_LoadMD5Animation(animation_t* anim, const std::string& text) {
    const char* name = anim->name;
    // The length is tested first. On this refusal the record keeps the bad kind it was created
    // with, yet its handle is still returned.
    if (text.size() < 10 || Q_stricmpn(text.c_str(), "MD5Version", 10)) {
        Log::Warn("RE_RegisterAnimation: unknown fileid for '%s'", name);
        Log::Warn("couldn't load '%s'", name);
        return anim->index;
    }
    anim->kind = ANIM_MD5;
    s_store.md5.push_back(std::make_unique<md5AnimData_t>());
    md5AnimData_t* data = s_store.md5.back().get();
    // The counts are 0 and the pointers null until the parser sets them.
    memset(data, 0, sizeof(*data));
    anim->data = data;
    bool parsed = false;
    try {
        parsed = MD5AnimParser(text.c_str(), name).Parse(*data);
    } catch (const Sys::DropErr&) {
        // A half-read animation must never be used as a whole one.
        anim->kind = ANIM_BAD;
        anim->data = nullptr;
        throw;
    }
    if (parsed) return anim->index;
    Log::Warn("couldn't load '%s'", name);
    // Kind and data are reset together, because the query functions trust kind to tell what data
    // points to.
    anim->kind = ANIM_BAD;
    anim->data = nullptr;
    return anim->index;
}

animation_t* R_GetAnimationByHandle(int handle) {
    EnsureStarted();
    if (handle < 0 || handle >= R_NumAnimations()) {
        Log::Warn("R_GetAnimationByHandle: index=%d out of range", handle);
        // Record 0 exists once EnsureStarted has run, so callers get a usable pointer for a wrong
        // handle.
        return s_store.records[0].get();
    }
    return s_store.records[handle].get();
}

int RE_AnimNumFrames(int handle) {
    const animation_t* anim = R_GetAnimationByHandle(handle);
    // Bad records, the default one included, have null data and report 0 frames. For the others,
    // kind picks the struct behind the untyped pointer.
    if (!anim->data) return 0;
    if (anim->kind == ANIM_MD5) return static_cast<const md5AnimData_t*>(anim->data)->numFrames;
    if (anim->kind == ANIM_IQM) return static_cast<const iqmAnimData_t*>(anim->data)->numFrames;
    return 0;
}

int RE_AnimFrameRate(int handle) {
    const animation_t* anim = R_GetAnimationByHandle(handle);
    if (!anim->data) return 0;
    if (anim->kind == ANIM_MD5) return static_cast<const md5AnimData_t*>(anim->data)->frameRate;
    if (anim->kind == ANIM_IQM) return static_cast<const iqmAnimData_t*>(anim->data)->frameRate;
    return 0;
}

void R_AnimationList_f() {
    EnsureStarted();
    // Failed names and the default record are listed too, so the lines agree with the total.
    for (const auto& record : s_store.records) Cmd::Print("'%s'", record->name);
    Cmd::Print("%8i : Total animations", R_NumAnimations());
}
