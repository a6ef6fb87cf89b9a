// The application object: what kind of program the engine host runs.
// Main thread only.
#pragma once

#include <string>

#include "common/String.h"
#include "engine/core/Command.h"

namespace Application {

struct Properties {
    bool isClient = false;
    std::string nameSuffix;
    bool cursesByDefault = false;
    bool supportsUri = false;
};

class Application {
public:
    explicit Application(Properties properties) : properties_(std::move(properties)) {}
    virtual ~Application() = default;

    virtual void LoadStartupConfig(bool resetConfig);
    virtual void Initialize(Str::StringRef uri);
    virtual void Frame();
    virtual void HandleDrop(bool error, Str::StringRef message);
    virtual void Shutdown(bool error, Str::StringRef message);
    virtual void HandleUnknownCommand(const Cmd::Args& args);

    const Properties& GetProperties() const { return properties_; }

private:
    Properties properties_;
};

// The game client. Only what the host needs exists so far: the frame runs the
// command buffer, and unknown commands are reported.
class ClientApplication : public Application {
public:
    ClientApplication();

    void LoadStartupConfig(bool resetConfig) override;
    void Initialize(Str::StringRef uri) override;
    void Frame() override;
    void HandleDrop(bool error, Str::StringRef message) override;
    void Shutdown(bool error, Str::StringRef message) override;
    void HandleUnknownCommand(const Cmd::Args& args) override;
};

// Built on the first call (thread-safe).
Application& GetApplication();
bool IsClient();

} // namespace Application
