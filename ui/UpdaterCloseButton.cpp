/*
 * Draws a button as a bare cross that grows lighter under the mouse and shrinks while pressed. The
 * constructor builds the shape once in unit coordinates, and each paint scales it to the current
 * size.
 */
#include "ui/UpdaterCloseButton.h"

namespace Corvane::Updater {

namespace {

// Measured against the unit square of the cross, so the strokes scale with it.
constexpr float crossThickness = 0.168f;
constexpr float idleRadiusFactor = 0.65f;
constexpr float pressedRadiusFactor = 0.6f;
constexpr float crossSizeFactor = 1.1f;
// brighter(0.6) keeps 1 / 1.6 = 0.625 of each channel's distance to white: black becomes 0xFF5F5F5F.
constexpr float hoverBrightening = 0.6f;

} // namespace

UpdaterCloseButton::UpdaterCloseButton() : juce::Button("close")
{
    cross.addLineSegment(juce::Line<float>(0.0f, 0.0f, 1.0f, 1.0f), crossThickness);
    cross.addLineSegment(juce::Line<float>(1.0f, 0.0f, 0.0f, 1.0f), crossThickness);
}

void UpdaterCloseButton::paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                     bool shouldDrawButtonAsDown)
{
    const float cx = static_cast<float>(getWidth()) * 0.5f;
    const float cy = static_cast<float>(getHeight()) * 0.5f;
    // On a 20 by 20 button the radius is 6.5 and the cross 7.15 wide; pressed, they are 6 and 6.6.
    const float r = juce::jmin(cx, cy) * (shouldDrawButtonAsDown ? pressedRadiusFactor : idleRadiusFactor);

    juce::Colour colour = juce::Colours::black;
    if (shouldDrawButtonAsHighlighted)
        colour = colour.brighter(hoverBrightening);

    if (g.isClipEmpty())
        return;

    const float side = crossSizeFactor * r;
    g.setColour(colour);
    // The last argument keeps the proportions, so the cross is never stretched.
    g.fillPath(cross, cross.getTransformToScaleToFit(cx - side * 0.5f, cy - side * 0.5f, side, side, true));
}

} // namespace Corvane::Updater
