/*
 * Paints the updater window's buttons, progress bar and title bar through overrides that JUCE
 * calls whenever a component using this look needs them. The drawing methods keep nothing between
 * calls: sizes and mouse state arrive as arguments or are read from the component, and proportions
 * come from the constants below. The constructor puts the fill colour into the look's colour
 * table, and drawProgressBar reads it back through the bar's findColour, so a colour set on a
 * single bar still wins. createDocumentWindowButton paints nothing itself; it supplies the button
 * objects for the title bar.
 */
#include "ui/UpdaterLookAndFeel.h"

#include "ui/UpdaterCloseButton.h"

#include <cmath>

namespace Corvane::Updater {

namespace {

const juce::Colour progressFill(0xFF00BCFA);
const juce::Colour progressTextOverEmpty(0xFF000000);
const juce::Colour progressTextOverFill(0xFFFFFFFF);

// brighter(0.4) keeps 1 / 1.4 = 0.71428573 of each channel's distance to white (alpha unchanged):
// 0xFF47464D becomes 0xFF7B7A7F.
constexpr float buttonHighlightBrightening = 0.4f;
constexpr float buttonCornerRadius = 4.0f;

// Fractions of the bar's and the title bar's height: a bar 40 pixels high gets 18 pixel text, a
// title bar of 46 gets 18.4.
constexpr float progressTextHeightFactor = 0.45f;
constexpr float titleHeightFactor = 0.4f;
constexpr float minFontHeight = 0.1f;
constexpr float maxFontHeight = 10000.0f;

constexpr float titleBarContrastActive = 0.05f;
constexpr float titleBarContrastInactive = 0.02f;
constexpr float titleTextContrastActive = 0.7f;
constexpr float titleTextContrastInactive = 0.4f;
constexpr float iconOpacityActive = 1.0f;
constexpr float iconOpacityInactive = 0.6f;
constexpr int iconX = 25;
constexpr int iconGap = 4;

// The clamp keeps the font height positive even for a component of height 0, which gets 0.1.
juce::Font boldFont(float height)
{
    return juce::Font(juce::jlimit(minFontHeight, maxFontHeight, height), juce::Font::bold);
}

} // namespace

UpdaterLookAndFeel::UpdaterLookAndFeel()
{
    setColour(juce::ProgressBar::foregroundColourId, progressFill);
}

void UpdaterLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                              const juce::Colour& backgroundColour,
                                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    juce::Colour colour = backgroundColour;
    if (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown)
        colour = colour.brighter(buttonHighlightBrightening);

    // Together with the 0.5 origin this insets the shape by half a pixel on each side: a 110 by 30
    // button gets a 109 by 29 shape. A button one pixel wide or high leaves nothing to fill.
    const float width = static_cast<float>(button.getWidth()) - 1.0f;
    const float height = static_cast<float>(button.getHeight()) - 1.0f;
    if (width <= 0.0f || height <= 0.0f)
        return;

    const bool flatOnLeft = button.isConnectedOnLeft();
    const bool flatOnRight = button.isConnectedOnRight();
    const bool flatOnTop = button.isConnectedOnTop();
    const bool flatOnBottom = button.isConnectedOnBottom();

    juce::Path shape;
    // A corner is rounded only if neither side that meets there is connected: a button joined on
    // its left alone has two square left corners and two round right ones.
    shape.addRoundedRectangle(0.5f, 0.5f, width, height, buttonCornerRadius, buttonCornerRadius,
                              !(flatOnLeft || flatOnTop), !(flatOnRight || flatOnTop),
                              !(flatOnLeft || flatOnBottom), !(flatOnRight || flatOnBottom));
    g.setColour(colour);
    g.fillPath(shape);
}

void UpdaterLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& progressBar, int width,
                                         int height, double progress, const juce::String& textToShow)
{
    g.setColour(progressBar.findColour(juce::ProgressBar::backgroundColourId));
    g.fillRect(0, 0, width, height);

    // An indeterminate bar (progress below 0) is drawn empty.
    progress = juce::jlimit(0.0, 1.0, progress);
    // Truncated, so the bar looks full only at 1.0: at 450 pixels wide, 0.999 fills 449.
    const int filledWidth = static_cast<int>(progress * width);
    const juce::Rectangle<int> filled(0, 0, filledWidth, height);
    // Everything right of the fill edge, so that each column gets exactly one of the two texts.
    const juce::Rectangle<int> unfilled(filledWidth, 0, width - filledWidth, height);

    g.setColour(progressBar.findColour(juce::ProgressBar::foregroundColourId));
    g.fillRect(filled);

    if (textToShow.isEmpty())
        return;

    g.setFont(boldFont(static_cast<float>(height) * progressTextHeightFactor));
    {
        // The saved state restores the clip region afterwards; without it the second text would be
        // clipped by both halves and vanish. Both passes use the same box, so their letters line
        // up at the edge.
        const juce::Graphics::ScopedSaveState state(g);
        g.excludeClipRegion(filled);
        g.setColour(progressTextOverEmpty);
        g.drawText(textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
    {
        const juce::Graphics::ScopedSaveState state(g);
        g.excludeClipRegion(unfilled);
        g.setColour(progressTextOverFill);
        g.drawText(textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}

void UpdaterLookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w,
                                                    int h, int /*titleSpaceX*/, int titleSpaceW,
                                                    const juce::Image* icon, bool /*drawTitleTextOnLeft*/)
{
    const bool isActive = window.isActiveWindow();
    const juce::Colour background = window.getBackgroundColour();

    g.setColour(background.contrasting(isActive ? titleBarContrastActive : titleBarContrastInactive));
    g.fillAll();

    const juce::Font font = boldFont(static_cast<float>(h) * titleHeightFactor);
    g.setFont(font);

    const juce::String title = window.getName();
    // Rounded up, so that a fraction of a pixel does not get the title shortened with an ellipsis.
    const int textWidth = static_cast<int>(std::ceil(font.getStringWidthFloat(title)));
    const int fontHeight = static_cast<int>(font.getHeight());

    int iconBoxWidth = 0;
    // The height check prevents a division by zero. Multiplying first keeps the ratio in whole
    // numbers: at font height 18, a 32 by 64 icon gives 9, plus the gap of 4.
    if (icon != nullptr && icon->getHeight() > 0)
        iconBoxWidth = fontHeight * icon->getWidth() / icon->getHeight() + iconGap;

    const int boxWidth = juce::jmin(titleSpaceW, textWidth + iconBoxWidth) - iconBoxWidth;

    if (iconBoxWidth > 0)
    {
        g.setOpacity(isActive ? iconOpacityActive : iconOpacityInactive);
        g.drawImageWithin(*icon, iconX, (h - fontHeight) / 2, iconBoxWidth, fontHeight,
                          juce::RectanglePlacement::centred, false);
    }

    // The colour is looked up only when the window or this look defines one. Either branch sets a
    // new colour, which also ends the icon's opacity.
    if (window.isColourSpecified(juce::DocumentWindow::textColourId)
        || isColourSpecified(juce::DocumentWindow::textColourId))
        g.setColour(window.findColour(juce::DocumentWindow::textColourId));
    else
        g.setColour(background.contrasting(isActive ? titleTextContrastActive : titleTextContrastInactive));

    // Centred over the whole bar (and so over the whole window), whatever room the title-bar buttons leave.
    g.drawText(title, (w - boxWidth) / 2, 0, boxWidth, h, juce::Justification::centredLeft, true);
}

juce::Button* UpdaterLookAndFeel::createDocumentWindowButton(int buttonType)
{
    // The caller takes ownership of the new button.
    if (buttonType == juce::DocumentWindow::closeButton)
        return new UpdaterCloseButton();
    return juce::LookAndFeel_V3::createDocumentWindowButton(buttonType);
}

} // namespace Corvane::Updater
