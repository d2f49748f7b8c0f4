#pragma once

#include "updatemanager/src/model/FileLock.h"

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace Corvane::Updater {

// A place on the screen for one updater's window that the windows of the user's other updaters leave free,
// so that a second window never hides the first. Each place is a lock file in a folder of the user's own:
// a window holds the first place whose lock no other window holds, for as long as it lives (the lock goes
// with the process however it ends, so a crashed updater leaves no place taken). Place 0 is the centre of
// the screen, where a lone window has always been; the next places lie below and above it in turn.
class WindowSlot
{
public:
    // How many places are tried; with all of them taken the window goes to the centre.
    static constexpr int places = 16;
    // The space left between two windows.
    static constexpr int gap = 12;

    // "Windows" beside the user's private download folder ("Library/Caches/Corvane" in the home folder);
    // empty when the user has none.
    static std::string defaultFolder();

    // Takes the first free place in `folder` (created when missing, as a folder of this user alone) and
    // gives its index; -1 when no place could be taken (no folder, all taken), which is the centre too.
    int take(const std::string& folder);
    int index() const { return taken; }

    // Where a window of place `index` goes, given its bounds when centred in the screen's free `area`:
    // moved down or up by whole window heights (and gaps) to the index-th of the places that lie inside
    // the area, counted again from the centre past the last one. The centred bounds for -1, or when no
    // other place fits.
    static juce::Rectangle<int> boundsFor(int index, juce::Rectangle<int> centred, juce::Rectangle<int> area);

private:
    UpdateManager::FileLock lock;
    int taken = -1;
};

} // namespace Corvane::Updater
