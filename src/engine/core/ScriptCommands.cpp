// Built-in scripting commands.
#include "engine/core/Command.h"

namespace Cmd {

namespace {

class EchoCmd : public StaticCmd {
public:
    EchoCmd() : StaticCmd("echo", CMD_BASE, "prints to the console") {}

    void Run(const Args& args) const override {
        std::string text;
        for (int i = 1; i < args.Argc(); ++i) {
            text += args.Argv(i);
            text += ' ';
        }
        Print(text);
    }
};

EchoCmd echoRegistration;

} // namespace

} // namespace Cmd
