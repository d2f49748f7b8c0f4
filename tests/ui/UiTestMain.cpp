#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

// Last: Xlib's macros (None, Bool, Status, ...) clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

// A bare X server without a window manager answers some of a shown window's property requests with
// BadAtom, which Xlib's default handler turns into the end of the process. Those are expected and
// ignored; any other error is reported (and ignored as well).
int reportXError(Display*, XErrorEvent* event)
{
    if (event->error_code != BadAtom)
        std::fprintf(stderr, "X error %d (request %d) ignored\n", static_cast<int>(event->error_code),
                     static_cast<int>(event->request_code));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    XSetErrorHandler(reportXError);
    // JUCE's components and fonts need its message manager and GUI set-up.
    const juce::ScopedJuceInitialiser_GUI juceGui;
    return RUN_ALL_TESTS();
}
