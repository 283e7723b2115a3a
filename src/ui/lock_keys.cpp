/*
 * Reads the Caps, Num and Scroll Lock states from X11's keyboard extension when the build has it
 * and the program runs on an X11 display, and gives no answer in every other case.
 */
#include "ui/lock_keys.h"

#include <QGuiApplication>

#ifdef QUORVEX_HAVE_XKB
// Xlib defines macros with common names (None, Bool, Status): it comes last and stays here.
#include <X11/XKBlib.h>
#endif

namespace quorvex::ui {

#ifdef QUORVEX_HAVE_XKB
namespace {

bool IndicatorOn(Display* display, const char* name)
{
    int on = 0;
    // With only_if_exists set to True, an indicator name the server has never defined yields 0,
    // and that key is reported off rather than creating the atom.
    const Atom atom = XInternAtom(display, name, True);
    if (atom == 0)
        return false;
    if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr))
        return false;
    return on != 0;
}

} // namespace

std::optional<LockKeys> ReadLockKeys()
{
    // qGuiApp is null before the application object exists, and the X11 interface is null on any
    // other platform, such as Wayland or offscreen; either case ends in std::nullopt.
    const auto* x11
        = qGuiApp == nullptr ? nullptr : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 == nullptr ? nullptr : x11->display();
    if (display == nullptr)
        return std::nullopt;
    return LockKeys { IndicatorOn(display, "Caps Lock"), IndicatorOn(display, "Num Lock"),
        IndicatorOn(display, "Scroll Lock") };
}
#else
std::optional<LockKeys> ReadLockKeys()
{
    return std::nullopt;
}
#endif

} // namespace quorvex::ui
