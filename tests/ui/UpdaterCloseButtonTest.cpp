#include "tests/ui/PixelTools.h"
#include "ui/UpdaterCloseButton.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <ostream>

namespace Corvane::Updater {
namespace {

using Test::inkBounds;

struct CrossCase
{
    const char* name;
    int width;
    int height;
    juce::Button::ButtonState state;
    float radiusFactor; // of half the smaller side
    juce::uint32 colour;
};

std::ostream& operator<<(std::ostream& out, const CrossCase& c) { return out << c.name; }

class CloseButtonCross : public testing::TestWithParam<CrossCase>
{
};

juce::Image paintButton(UpdaterCloseButton& button)
{
    juce::Image image(juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g(image);
    button.paintEntireComponent(g, false);
    return image;
}

TEST_P(CloseButtonCross, DrawsAPlainCrossOfTheGivenSizeAndColourCentredInTheButton)
{
    const CrossCase& c = GetParam();
    UpdaterCloseButton button;
    button.setSize(c.width, c.height);
    button.setState(c.state);
    const juce::Image image = paintButton(button);

    const float side = 1.1f * 0.5f * static_cast<float>(std::min(c.width, c.height)) * c.radiusFactor;
    const auto ink = inkBounds(image, image.getBounds(), [](juce::Colour p) { return p.getAlpha() > 0; });
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(ink.getWidth(), side, 1.5);
    EXPECT_NEAR(ink.getHeight(), side, 1.5);
    EXPECT_NEAR(ink.getX() + ink.getWidth() * 0.5, c.width * 0.5, 1.0);
    EXPECT_NEAR(ink.getY() + ink.getHeight() * 0.5, c.height * 0.5, 1.0);

    // One colour only: every fully covered pixel is the cross colour, and there are such pixels.
    int solid = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const juce::Colour p = image.getPixelAt(x, y);
            if (p.getAlpha() == 255)
            {
                ++solid;
                ASSERT_EQ(p.getARGB(), c.colour) << "at " << x << ", " << y;
            }
        }
    EXPECT_GT(solid, 0);
    EXPECT_EQ(image.getPixelAt(c.width / 2, c.height / 2).getARGB(), c.colour);

    // A cross, not a filled square: the corners of its box are drawn, the middles of its sides are not.
    // (The stroke ends are cut square to the diagonals, so the box's very corners stay empty; a little
    // way in along the diagonals lies on the strokes.)
    const int along = ink.getWidth() / 8;
    EXPECT_GT(image.getPixelAt(ink.getX() + along, ink.getY() + along).getAlpha(), 128);
    EXPECT_GT(image.getPixelAt(ink.getRight() - 1 - along, ink.getY() + along).getAlpha(), 128);
    EXPECT_GT(image.getPixelAt(ink.getX() + along, ink.getBottom() - 1 - along).getAlpha(), 128);
    EXPECT_GT(image.getPixelAt(ink.getRight() - 1 - along, ink.getBottom() - 1 - along).getAlpha(), 128);
    EXPECT_EQ(image.getPixelAt(ink.getCentreX(), ink.getY() + 1).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(ink.getX() + 1, ink.getCentreY()).getAlpha(), 0);
}

const CrossCase crossCases[] = {
    {"Idle", 200, 200, juce::Button::buttonNormal, 0.65f, 0xFF000000},
    {"Hovered", 200, 200, juce::Button::buttonOver, 0.65f, 0xFF5F5F5F},
    // A pressed button is also under the mouse.
    {"Pressed", 200, 200, juce::Button::buttonDown, 0.6f, 0xFF5F5F5F},
    {"WideIdle", 200, 100, juce::Button::buttonNormal, 0.65f, 0xFF000000},
    {"TallPressed", 100, 200, juce::Button::buttonDown, 0.6f, 0xFF5F5F5F},
    {"TitleBarSized", 41, 41, juce::Button::buttonNormal, 0.65f, 0xFF000000},
};

INSTANTIATE_TEST_SUITE_P(States, CloseButtonCross, testing::ValuesIn(crossCases),
                         [](const testing::TestParamInfo<CrossCase>& testCase) { return testCase.param.name; });

TEST(CloseButton, PressedCrossIsSmallerThanTheIdleOne)
{
    UpdaterCloseButton button;
    button.setSize(120, 120);
    const auto isInk = [](juce::Colour p) { return p.getAlpha() > 0; };
    const juce::Image idle = paintButton(button);
    button.setState(juce::Button::buttonDown);
    const juce::Image pressed = paintButton(button);

    const auto idleInk = inkBounds(idle, idle.getBounds(), isInk);
    const auto pressedInk = inkBounds(pressed, pressed.getBounds(), isInk);
    EXPECT_LT(pressedInk.getWidth(), idleInk.getWidth());
    EXPECT_TRUE(idleInk.contains(pressedInk));
}

TEST(CloseButton, StrokesAreThinDiagonals)
{
    // Each stroke is 0.168 of the cross's unit square across. The path's bounds include the stroke ends,
    // so the unit square is the fitted side divided by (1 + 0.168 / sqrt 2); a 45-degree stroke of
    // thickness t cuts a row over t * sqrt 2.
    UpdaterCloseButton button;
    button.setSize(400, 400);
    const juce::Image image = paintButton(button);
    const double side = 1.1 * 200 * 0.65;
    const double unit = side / (1.0 + 0.168 / std::sqrt(2.0));
    const double expectedRun = 0.168 * unit * std::sqrt(2.0);

    const int row = 200 - static_cast<int>(unit * 0.3); // above the crossing, two separate strokes
    double coverage = 0.0;
    for (int x = 0; x < image.getWidth(); ++x)
        coverage += image.getPixelAt(x, row).getFloatAlpha();
    EXPECT_NEAR(coverage, 2.0 * expectedRun, 2.0);
}

TEST(CloseButton, IsNamedClose)
{
    EXPECT_EQ(UpdaterCloseButton().getName(), "close");
}

} // namespace
} // namespace Corvane::Updater
