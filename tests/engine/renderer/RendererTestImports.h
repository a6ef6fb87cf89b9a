// The import table the renderer tests hand over: the client's own, with
// counters in the input and shutdown slots the tests look at.
#pragma once

#include <SDL.h>

#include "engine/client/screen/ClientRenderer.h"
#include "engine/sys/Input.h"

namespace RendererTest {

struct ImportCounters {
    int onShutdown = 0;
    int inInit = 0;
    int inShutdown = 0;
    void* inputWindow = nullptr;
};

inline ImportCounters& Counters() {
    static ImportCounters counters;
    return counters;
}

inline refImports_t EngineImports() {
    refImports_t ri = CL_RendererImports();
    ri.OnShutdown = [] { ++Counters().onShutdown; };
    ri.IN_Init = [](void* window) {
        ++Counters().inInit;
        Counters().inputWindow = window;
        IN_Init(static_cast<SDL_Window*>(window));
    };
    ri.IN_Shutdown = [] {
        ++Counters().inShutdown;
        IN_Shutdown();
    };
    return ri;
}

} // namespace RendererTest
