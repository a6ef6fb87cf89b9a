// Storage of the component hooks.
#include "engine/sys/ComponentHooks.h"

namespace Sys {

ComponentHooks& GetComponentHooks() {
    static ComponentHooks hooks;
    return hooks;
}

} // namespace Sys
