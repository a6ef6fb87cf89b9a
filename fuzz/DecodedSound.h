// What the codec fuzzers share: a quiet audio logger, and the check that a
// decoded result's header agrees with its data.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "engine/audio/AudioPrivate.h"
#include "engine/audio/SoundCodec.h"

namespace FuzzSound {

// Warnings about the input are expected by the thousand.
inline void Quiet() {
    static const bool quiet = (Audio::audioLogger.SetLevel(static_cast<Log::Level>(4)), true);
    (void)quiet;
}

// Aborts unless the result is empty or well formed; true when it holds data.
inline bool CheckDecoded(const Audio::PcmData& pcm) {
    if (pcm.size < 0 || (pcm.size > 0) != (pcm.data != nullptr)) abort();
    if (pcm.size == 0) return false;
    if (pcm.byteDepth < 1 || pcm.byteDepth > 2 || pcm.numChannels < 1 || pcm.numChannels > 2 || pcm.sampleRate <= 0)
        abort();
    if (pcm.size % (pcm.byteDepth * pcm.numChannels) != 0) abort();
    return true;
}

} // namespace FuzzSound
