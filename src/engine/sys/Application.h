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

// Every operation of the base does nothing, but HandleUnknownCommand, which
// logs "Unknown command '%s'".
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

// The executable names its application (a function-local static of its
// own) before start-up; the system layer never names a concrete one, since
// the client and the server live above it.
void SetApplication(Application& app);
// The application set, else a plain base Application with default
// properties (what the system layer's own tests see).
Application& GetApplication();
bool IsClient();

} // namespace Application
