#pragma once

// The lock keys' states, where the platform tells them: X11's keyboard extension. Elsewhere
// (Wayland, the offscreen platform, a build without the X11 headers) there is no answer and
// the status bar hides its key indicators instead of showing states it cannot know.

#include <optional>

namespace quorvex::ui {

struct LockKeys {
    bool capsLock = false;
    bool numLock = false;
    bool scrollLock = false;
};

std::optional<LockKeys> ReadLockKeys();

} // namespace quorvex::ui
