// The client's side of the cgame host: its view of the connection's store,
// the connection's and the client's hooks into the host, the module's clock
// and the screen refresh. Main thread only.
#pragma once

// Installs the view (CL_SetCGameClientView), the connection's initCGame and
// firstSnapshot hooks, the client's start/stop/running hooks and the key
// route to the module. Called once at client initialisation.
void CL_InstallCGameHost();
// Takes all of it back (application shutdown; tests of a module-less client).
void CL_RemoveCGameHost();
// The frame's cgame-time step: the client's server time from the real time
// and the delta the first snapshot set; a local server's clock going back
// (a new map) starts the time base again, another server's is a drop.
void CL_SetCGameTime();
// One screen refresh (SCR_UpdateScreen).
void CL_CGameScreenRefresh();
