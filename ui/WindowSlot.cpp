/*
 * Gives each updater window of one user its own place by holding a lock on a numbered file in a
 * shared folder. The index that take() keeps is what boundsFor() turns into a position, by listing
 * the places that fit around the centre and wrapping round past the last.
 */
#include "ui/WindowSlot.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "platform/DownloadFolderService.h"
#include "platform/PlatformService.h"
#include "updatemanager/src/manager/DownloadFolder.h"

#include <vector>

namespace Corvane::Updater {

std::string WindowSlot::defaultFolder()
{
    // The folder sits beside the private one, so "/a/b/c" gives "/a/b/Windows"; a path with no
    // parent below the root gives an empty string, which take() answers with -1.
    const std::string own = Platform::PlatformService<Platform::DownloadFolderService>::get().privateDownloadFolder();
    const std::size_t slash = own.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : own.substr(0, slash) + "/Windows";
}

int WindowSlot::take(const std::string& folder)
{
    // A repeated call gives up the place held before, so it may get the same one again.
    lock.Release();
    taken = -1;
    if (folder.empty() || !UpdateManager::PreparePrivateFolder(folder))
        return taken;
    for (int place = 0; place < places; ++place)
    {
        const std::string file = folder + "/place-" + std::to_string(place);
        switch (lock.Acquire(file, true))
        {
        case UpdateManager::FileLock::Result::Locked:
            taken = place;
            return taken;
        case UpdateManager::FileLock::Result::Busy:
            // Only a busy place leads on to the next; any other failure ends the search.
            continue;
        default:
            logLine(LogCategory::UpdateManager, LogLevel::Warning, "Could not lock \"", file, "\": ", lock.GetError(),
                    "; the window goes to the centre of the screen");
            return taken;
        }
    }
    logLine(LogCategory::UpdateManager, LogLevel::Notice, "Every window place in \"", folder,
            "\" is taken; the window goes to the centre of the screen");
    return taken;
}

juce::Rectangle<int> WindowSlot::boundsFor(int index, juce::Rectangle<int> centred, juce::Rectangle<int> area)
{
    if (index <= 0)
        return centred;
    // The centre, then one row below, one above, two below, two above... each that lies inside the area.
    std::vector<juce::Rectangle<int>> fitting{centred};
    const int step = centred.getHeight() + gap;
    for (int row = 1; step > 0 && row <= area.getHeight() / step + 1; ++row)
        for (const int direction : {1, -1})
            if (const juce::Rectangle<int> moved = centred.translated(0, direction * row * step); area.contains(moved))
                fitting.push_back(moved);
    // With height 300 at y 350 in an area 0 to 1000, the step is 312: y 662 and 38 fit, 974 does
    // not, so index 4 of 3 places gives 1, below.
    return fitting[static_cast<std::size_t>(index) % fitting.size()];
}

} // namespace Corvane::Updater
