#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Corvane::Updater {

// The window's close button: a plain cross, black, grey while the mouse is over it and a little smaller
// while it is pressed.
class UpdaterCloseButton : public juce::Button
{
public:
    UpdaterCloseButton();

protected:
    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                     bool shouldDrawButtonAsDown) override;

private:
    // The cross in its unit square: both diagonals, each stroked into a filled outline.
    juce::Path cross;
};

} // namespace Corvane::Updater
