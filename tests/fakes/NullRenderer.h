// The null renderer of the tests: a complete 61-slot export table that draws
// nothing and records every call, for the client's logic tests.
// Registration slots hand out one handle per distinct name (from 1), so
// callers see stable, distinct handles; a shutdown forgets them. Main thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/renderer/shared/tr_public.h"

namespace NullRenderer {

struct Call {
    int slot;
    const char* name;
    // The call's plain arguments (names, numbers), blank-separated.
    std::string args;
};

// The window size it reports: mode 3, where the real renderer falls back.
constexpr int WINDOW_WIDTH = 640;
constexpr int WINDOW_HEIGHT = 480;
// The record keeps the most recent calls only, so a long headless run
// cannot grow it without bound.
constexpr size_t MAX_RECORDED_CALLS = 4096;

// The same hand-shake as the real renderer's: imports stored, null for a
// version other than 10.
refExports_t* GetRefAPI(int apiVersion, const refImports_t* imports);
// The table with every slot filled, without a hand-shake.
const refExports_t& Exports();

// The recorded calls, oldest first.
std::vector<Call> Calls();
// All calls since the last clear, also those no longer recorded.
size_t CallCount();
void ClearCalls();
// The export slot's name, e.g. "RE_BeginFrame"; "" outside 0..60.
const char* SlotName(int slot);
// Whether slot 1 succeeded and no slot 0 followed.
bool Registered();

} // namespace NullRenderer
