// The client as the main loop, the event loop and the application see it.
// The connection itself lives in cl_main, the protocol in cl_parse and
// cl_net. Main thread only.
#pragma once

#include <string>

#include "engine/client/shared/ClientState.h"

// Sets the disconnected state and the real time to 0 (and clears the client state).
void CL_Init();
// The console commands and cvars ("toggleConsole" ... "grep"), then the
// client state, "centerview", the button pairs, "keyup" and "cl_nodelta".
void CL_InitConsoleAndInput();
// The client cvars and commands ("cmd" ... "setRecommended").
void CL_InitCommands();
// Removes exactly the commands the two calls above added.
void CL_RemoveCommands();
// The client's frame of msec milliseconds.
void CL_Frame(int msec);
// Leaves any game; the client is disconnected afterwards.
void CL_Disconnect(bool showMainMenu);
// Renderer, console font, audio, client game module; the latched restart
// values apply first while "cl_running" is set. A subsystem that is not
// built in is skipped.
void CL_StartClientSubsystems();
// The reverse, then the hunk is cleared.
void CL_ShutdownAllSubsystems();
// The client's own stop: disconnect, subsystems down, commands removed,
// bindings and key pair cleared, "cl_running" 0, state zeroed. A second
// call while one runs prints "recursive shutdown" and returns.
void CL_Shutdown();
// Opens the GeoIP country databases unless both are open, and logs which
// of them are (green) and which are not (red).
void CL_InitGeoIP(const std::string& libPath);
// True between CL_InitCommands and CL_Shutdown: SCR_UpdateScreen may draw.
bool CL_ScreenReady();
