// Local stand-ins for the core's drop, fatal error and trace setting.
#include "engine/network/net_seam.h"

#include <cstdlib>

#include "engine/core/Log.h"

namespace NetSeam {

namespace {
int showNet = 0;
}

void Drop(std::string message) {
    throw DropError(message);
}

void Fatal(std::string message) {
    Log::Warn("%s", message);
    std::exit(1);
}

int ShowNet() {
    return showNet;
}

void SetShowNet(int value) {
    showNet = value;
}

} // namespace NetSeam
