// Key identity shared by the input pump, the event queue and the client.
#pragma once

namespace Keyboard {

struct Key {
    enum class Kind : int {
        INVALID = 0,
        UNICODE_CHAR = 1,
        KEYNUM = 2,
        SCANCODE = 3,
        CONSOLE = 4,
    };

    Kind kind = Kind::INVALID;
    int id = 0;
};

} // namespace Keyboard
