// The map writer under the name the tests use.
#pragma once

#include "tools/bsp/BspWriter.h"

namespace TestSupport {
using namespace Bsp;
} // namespace TestSupport
