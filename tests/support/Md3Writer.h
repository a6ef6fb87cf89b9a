// The MD3 writer under the names the tests use.
#pragma once

#include "tools/md3/Md3Writer.h"

namespace TestSupport {
using Md3::Md3File;
using Md3::Md3Surface;
using Md3::Md3Tag;
using Md3::Md3Triangle;
} // namespace TestSupport
