// A host for the test module with the common services behind it, as the
// game hosts have; tests add the calls they make and route the syscalls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/IPCChannel.h"
#include "engine/core/CvarSystem.h"
#include "engine/vm/CommonVMServices.h"
#include "engine/vm/VMBase.h"
#include "test/TestModuleMessages.h"

namespace TestSupport {

// The values of a call as the module's payload, without the id.
template <typename Msg, typename... Args>
std::vector<uint8_t> Payload(const Args&... args) {
    IPC::Writer w = IPC::MakeMsg<Msg>(args...);
    return std::vector<uint8_t>(w.GetData().begin() + 4, w.GetData().end());
}

class ServicesHost : public VM::VMBase {
public:
    // Ends the module and its services, as a host does.
    void End() {
        testing::internal::CaptureStderr();
        Free();
        services.reset();
        testing::internal::GetCapturedStderr();
    }
    // Has the module make a call; the reply's data when sync.
    std::vector<uint8_t> Forward(uint32_t id, const std::vector<uint8_t>& payload, bool sync) {
        return std::get<0>(VM::SendMsgAndWait<TestModule::ForwardMsg>(*this, id, payload, sync));
    }

    std::unique_ptr<VM::CommonVMServices> services;

protected:
    ServicesHost(const std::string& module, int type) : VMBase(module, 0) {
        Cvar::SetValue("vm." + module + ".type", std::to_string(type));
        Cvar::SetValue("vm." + module + ".logSyscalls", "off");
    }
    // Loads the module once the services are in place.
    void Start() {
        if (Create() != 3) ADD_FAILURE() << "ABI version";
        VM::SendStaticInitMsg(*this, 0);
    }
};

} // namespace TestSupport
