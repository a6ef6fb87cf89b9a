// The network trace setting ("cl_shownet") that the message coders read. The
// client owns the cvar and pushes its value here, since this layer sits below
// the client. Main thread only.
#pragma once

namespace NetSeam {

// Value of the network trace setting; 0 until set.
int ShowNet();
void SetShowNet(int value);

} // namespace NetSeam
