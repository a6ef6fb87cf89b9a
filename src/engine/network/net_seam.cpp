// The network trace setting pushed down by the client.
#include "engine/network/net_seam.h"

namespace NetSeam {

namespace {
int showNet = 0;
}

int ShowNet() {
    return showNet;
}

void SetShowNet(int value) {
    showNet = value;
}

} // namespace NetSeam
