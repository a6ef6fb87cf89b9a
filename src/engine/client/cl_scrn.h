// The screen refresh: one renderer frame around the client game module's
// frame messages and the console. Main thread only.
#pragma once

// One refresh. Nothing before the client's screen is set up, while a refresh
// runs already (a nested call returns at once) or while no client game
// module runs. A connection state outside 1..8 is a fatal error.
void SCR_UpdateScreen();
