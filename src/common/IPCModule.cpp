// Module side of the message layer.
#include "common/IPCModule.h"

namespace IPC {

namespace {
// Unwinds every nested wait when the exit message arrives.
struct ExitRequested {};
} // namespace

ModuleConnection::ModuleConnection(int fd, Handler handler) : channel_(Socket(fd)), handler_(std::move(handler)) {}

void ModuleConnection::SendAbiVersion(int32_t version) {
    Writer w;
    w.Write<int32_t>(version);
    channel_.SendMsg(w);
}

void ModuleConnection::Dispatch(uint32_t id, Reader& reader) {
    if (id == ID_EXIT) throw ExitRequested();
    depth_++;
    try {
        handler_(id, reader, channel_);
    } catch (...) {
        depth_--;
        throw;
    }
    depth_--;
}

void ModuleConnection::Run() {
    try {
        while (true) {
            std::pair<uint32_t, Reader> msg = channel_.RecvMsg();
            Dispatch(msg.first, msg.second);
        }
    } catch (ExitRequested&) {
    }
}

} // namespace IPC
