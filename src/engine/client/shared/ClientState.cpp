// The client's shared state.
#include "engine/client/shared/ClientState.h"

clientStatic_t cls;
clientActive_t cl;
