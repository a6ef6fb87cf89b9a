// The "quit" command. Nothing refers to this file: the command exists only
// because its global object registers itself.
#include "engine/core/Command.h"
#include "engine/core/Errors.h"
#include "engine/sys/System.h"

namespace Sys {

namespace {

class QuitCmd : public Cmd::StaticCmd {
public:
    QuitCmd() : StaticCmd("quit", Cmd::CMD_BASE, "quits the program") {}

    void Run(const Cmd::Args& args) const override {
        Shutdown(false, args.ConcatArgs(1));
        Exit(0);
    }
};

QuitCmd quitRegistration;

} // namespace

} // namespace Sys
