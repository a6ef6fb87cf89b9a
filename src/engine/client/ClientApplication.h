// The game client application: start-up configuration, the frame, drops,
// shutdown and commands without a handler; it also feeds the system
// layer's loops with the client and the local server. Main thread only.
#pragma once

#include "engine/sys/Application.h"
#include "engine/sys/EventQueue.h"
#include "engine/sys/FrameLoop.h"

namespace Application {

class ClientApplication : public Application, public Sys::FrameServices, public Sys::EventTargets {
public:
    ClientApplication();

    void LoadStartupConfig(bool resetConfig) override;
    void Initialize(Str::StringRef uri) override;
    void Frame() override;
    void HandleDrop(bool error, Str::StringRef message) override;
    void Shutdown(bool error, Str::StringRef message) override;
    void HandleUnknownCommand(const Cmd::Args& args) override;

    // Sys::FrameServices
    void ServerFrame(int msec) override;
    void ClientFrame(int msec) override;
    Sys::FrameStatistics Statistics() override;

    // Sys::EventTargets
    int KeyCatchers() override;
    int ConnectionState() override;
    void KeyEvent(Keyboard::Key key, bool down, int time) override;
    void ConsoleCharEvent(int ch) override;
    void AddMouseMotion(int dx, int dy) override;
    void CGameCharacterInput(int ch) override;
    void CGameMouseEvent(int dx, int dy) override;
    void CGameMousePosEvent(int x, int y) override;
    void CGameFocusEvent(bool focus) override;
    void SetJoystickAxis(int axis, int value) override;
    void ServerPacketEvent(const netadr_t& from, const uint8_t* data, size_t length) override;
    void ClientPacketEvent(const netadr_t& from, const uint8_t* data, size_t length) override;
    void DeliverLoopbackPackets() override;
};

// The process's client application, built on the first call (thread-safe).
ClientApplication& GetClientApplication();

} // namespace Application
