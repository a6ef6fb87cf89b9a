// Typed cvars that live only as long as one test: the registry keeps records
// and their owners for the whole process, so an owner that goes away first
// leaves its record, as a game module's does, and later tests of the same
// executable never call into it.
#pragma once

#include "engine/core/CvarSystem.h"

namespace TestCvar {

inline void LeaveRecord(const Cvar::CvarProxy& proxy) {
    Cvar::DetachVMProxy(proxy.Name(), &proxy);
}

template <typename T> class Scoped : public T {
public:
    using T::T;
    ~Scoped() { LeaveRecord(*this); }
};

} // namespace TestCvar
