#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Corvane::Updater {

// The updater window's flat look: a plain progress bar whose text changes colour at the fill edge, flat
// text-button backgrounds, a title bar with its title centred over the whole window, and a close button
// that is a bare cross. Everything else is LookAndFeel_V3's.
class UpdaterLookAndFeel : public juce::LookAndFeel_V3
{
public:
    UpdaterLookAndFeel();

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawProgressBar(juce::Graphics& g, juce::ProgressBar& progressBar, int width, int height,
                         double progress, const juce::String& textToShow) override;

    void drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                    int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                    bool drawTitleTextOnLeft) override;

    juce::Button* createDocumentWindowButton(int buttonType) override;
};

} // namespace Corvane::Updater
