/*
 * Checks the look-and-feel by painting into off-screen images and comparing their pixels with
 * expected colours, positions or a reference drawing. The progress bar and button backgrounds are
 * mostly drawn by calling the look-and-feel directly inside render(), while title bars are painted
 * by a real DocumentWindow that TitledWindow sets up and snapshots. Components do not own the
 * look-and-feel they are given, so it is declared before them and detached again before it is
 * destroyed. Parameterised cases carry their expected result with them, and fixed pixel positions
 * follow from the sizes set in each test.
 */
#include "tests/ui/PixelTools.h"
#include "ui/UpdaterCloseButton.h"
#include "ui/UpdaterLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>
#include <ostream>

namespace Corvane::Updater {
namespace {

using Test::channelDistance;
using Test::darkestPixel;
using Test::distanceFromBlend;
using Test::inkBounds;
using Test::render;

const juce::Colour progressFill(0xFF00BCFA);
const juce::Colour black(0xFF000000);
const juce::Colour white(0xFFFFFFFF);
// Images start out transparent where a test must tell pixels that were drawn on from those that
// were not: whatever stays untouched keeps alpha 0.
const juce::Colour clear(0x00000000);

// ---------------------------------------------------------------------------------------------- progress bar

// A background far from both text colours, so that black and white text are each told apart from it.
const juce::Colour barBackground(0xFFE0C0A0);

struct ProgressCase
{
    const char* name;
    int width;
    double progress;
    const char* text;
    // Width times progress, cut down to whole pixels: 450 * 0.4 = 180, and 451 * 0.5 = 225.5 gives
    // 225. Progress outside 0 to 1 counts as the nearer end.
    int filledWidth;
    bool textOverEmpty; // some of the text lies over the unfilled part
    bool textOverFill;
};

// GoogleTest prints a parameter through this operator, so a failing case is reported by its name
// instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const ProgressCase& c) { return out << c.name; }

class ProgressBarDrawing : public testing::TestWithParam<ProgressCase>
{
protected:
    ProgressBarDrawing() { bar.setLookAndFeel(&lookAndFeel); }
    ~ProgressBarDrawing() override { bar.setLookAndFeel(nullptr); }

    // Hands the case's progress straight to drawProgressBar and leaves `value` alone, so that 1.5
    // and -1.0 reach the drawing code unchanged. The background colour is set on the bar because
    // the drawing takes it from there.
    juce::Image draw(const ProgressCase& c)
    {
        bar.setSize(c.width, height);
        bar.setColour(juce::ProgressBar::backgroundColourId, barBackground);
        return render(c.width, height, clear, [&](juce::Graphics& g) {
            lookAndFeel.drawProgressBar(g, bar, c.width, height, c.progress, c.text);
        });
    }

    static constexpr int height = 40;
    UpdaterLookAndFeel lookAndFeel;
    // The bar keeps a reference to this variable, so it has to be declared before the bar and live
    // at least as long.
    double value = 0.0;
    juce::ProgressBar bar{value};
};

TEST_P(ProgressBarDrawing, FillsUpToTheEdgeAndWritesBlackOverTheEmptyPartAndWhiteOverTheFill)
{
    const ProgressCase& c = GetParam();
    const juce::Image image = draw(c);

    // Above the text: the fill exactly up to its edge, the bar's background after it.
    for (int x = 0; x < c.width; ++x)
        ASSERT_EQ(image.getPixelAt(x, 2), x < c.filledWidth ? progressFill : barBackground) << "x " << x;

    // Over the fill only white text (blends of the fill and white), over the rest only black text.
    bool whiteSeen = false;
    bool blackSeen = false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < c.width; ++x)
        {
            const juce::Colour p = image.getPixelAt(x, y);
            if (x < c.filledWidth)
            {
                // Anti-aliased text gives blends of its colour and what lies under it, hence the
                // distance from a line rather than from two colours; 4 steps allow for rounding.
                // Black text over the fill would be caught, since it lies 250 steps off in blue.
                ASSERT_LE(distanceFromBlend(p, progressFill, white), 4.0) << "x " << x << " y " << y;
                // A pixel this close to white is almost wholly covered by a glyph. Fainter blends
                // pass the check above but do not count as text seen.
                whiteSeen = whiteSeen || channelDistance(p, white) < 40;
            }
            else
            {
                // White text here would lie on the far side of the background from black. The
                // blend is then clamped to the background itself, which leaves a distance of 255 -
                // 160 = 95 in blue.
                ASSERT_LE(distanceFromBlend(p, barBackground, black), 4.0) << "x " << x << " y " << y;
                blackSeen = blackSeen || channelDistance(p, black) < 40;
            }
        }
    // Compared for equality, so text on a side where none belongs fails just as missing text does.
    // "40%" is centred on x 225 and lies wholly to the right of the edge at 180.
    EXPECT_EQ(whiteSeen, c.textOverFill);
    EXPECT_EQ(blackSeen, c.textOverEmpty);
}

const ProgressCase progressCases[] = {
    {"Empty", 450, 0.0, "0%", 0, true, false},
    {"FortyPercent", 450, 0.4, "40%", 180, true, false},
    {"Full", 450, 1.0, "100%", 450, false, true},
    {"AboveOneIsFull", 450, 1.5, "MMMM", 450, false, true},
    {"IndeterminateIsEmpty", 450, -1.0, "Install in progress...", 0, true, false},
    {"NoText", 450, 0.4, "", 180, false, false},
};

// Text that crosses the fill edge.
const ProgressCase crossingCases[] = {
    {"FortyPercentLongText", 450, 0.4, "Downloading latest version...", 180, true, true},
    {"Half", 450, 0.5, "50%", 225, true, true},
    {"HalfOddWidth", 451, 0.5, "MMMMMMMMMMM", 225, true, true},
};

INSTANTIATE_TEST_SUITE_P(Progress, ProgressBarDrawing, testing::ValuesIn(progressCases),
                         [](const testing::TestParamInfo<ProgressCase>& testCase) { return testCase.param.name; });
// These cases run here and again in ProgressTextAcrossTheEdge. They have their own array because
// the second test needs text on both sides of the edge, which progressCases does not offer.
INSTANTIATE_TEST_SUITE_P(Crossing, ProgressBarDrawing, testing::ValuesIn(crossingCases),
                         [](const testing::TestParamInfo<ProgressCase>& testCase) { return testCase.param.name; });

// A fixture of its own, since a TEST_P runs with every instantiation of its fixture: on
// ProgressBarDrawing the edge test would also get progressCases, where filledWidth - 1 can be -1
// and filledWidth can be the image's width.
class ProgressTextAcrossTheEdge : public ProgressBarDrawing
{
};

TEST_P(ProgressTextAcrossTheEdge, IsDrawnOnBothColumnsBesideTheEdge)
{
    // Where the text crosses the fill edge, the last filled column carries white text and the first
    // empty column black text: neither colour is cut short nor runs over.
    const ProgressCase& c = GetParam();
    const juce::Image image = draw(c);

    bool whiteBeforeEdge = false;
    bool blackAtEdge = false;
    for (int y = 0; y < height; ++y)
    {
        // One row with a nearly white pixel is enough. A single column may be touched by the rim
        // of a glyph alone, so the limit is wider than the 40 used for the whole bar.
        whiteBeforeEdge = whiteBeforeEdge || channelDistance(image.getPixelAt(c.filledWidth - 1, y), white) < 60;
        blackAtEdge = blackAtEdge || channelDistance(image.getPixelAt(c.filledWidth, y), black) < 60;
    }
    EXPECT_TRUE(whiteBeforeEdge);
    EXPECT_TRUE(blackAtEdge);
}

INSTANTIATE_TEST_SUITE_P(Crossing, ProgressTextAcrossTheEdge, testing::ValuesIn(crossingCases),
                         [](const testing::TestParamInfo<ProgressCase>& testCase) { return testCase.param.name; });

TEST(ProgressBarText, IsBoldAtFortyFivePercentOfTheBarHeightCentredOverTheWholeBar)
{
    UpdaterLookAndFeel lookAndFeel;
    double value = 0.0;
    juce::ProgressBar bar(value);
    bar.setLookAndFeel(&lookAndFeel);
    bar.setColour(juce::ProgressBar::backgroundColourId, barBackground);
    bar.setSize(450, 40);
    // Longer than the bar: centred, not shortened with an ellipsis.
    const juce::String text = "Downloading the latest version of the product, please wait...";

    const juce::Image drawn = render(450, 40, clear, [&](juce::Graphics& g) {
        lookAndFeel.drawProgressBar(g, bar, 450, 40, 0.0, text);
    });
    // The reference starts from the bar's background because at progress 0 the bar is all
    // background, with black text alone on it. The font height is 40 * 0.45 = 18, and the final
    // false turns the ellipsis off. Both images go through the same text renderer, so they can be
    // compared pixel by pixel.
    const juce::Image expected = render(450, 40, barBackground, [&](juce::Graphics& g) {
        g.setColour(black);
        g.setFont(juce::Font(18.0f, juce::Font::bold));
        g.drawText(text, 0, 0, 450, 40, juce::Justification::centred, false);
    });
    // Detached before the comparison, because a failing ASSERT returns from the test at once and
    // would skip anything after it.
    bar.setLookAndFeel(nullptr);

    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 450; ++x)
            ASSERT_EQ(drawn.getPixelAt(x, y), expected.getPixelAt(x, y)) << "x " << x << " y " << y;
}

TEST(ProgressBarComponent, PaintsThroughTheLookAndFeelWithItsFillColour)
{
    UpdaterLookAndFeel lookAndFeel;
    double value = 0.4;
    juce::ProgressBar bar(value);
    bar.setLookAndFeel(&lookAndFeel);
    bar.setSize(450, 40);
    const juce::Image image = bar.createComponentSnapshot(bar.getLocalBounds());
    // Read while the look-and-feel is still attached: a colour that is not set on the component
    // itself is looked up there, so after detaching the answer could be another one.
    const juce::Colour background = bar.findColour(juce::ProgressBar::backgroundColourId);
    bar.setLookAndFeel(nullptr);

    EXPECT_EQ(image.getPixelAt(0, 2), progressFill);
    // 450 * 0.4 = 180, so column 179 is the last filled one and column 180 the first empty one.
    EXPECT_EQ(image.getPixelAt(179, 2), progressFill);
    EXPECT_EQ(image.getPixelAt(180, 2), background);
    EXPECT_EQ(image.getPixelAt(449, 2), background);
    // The percentage the bar passes ("40%") lies over the empty part, in black.
    const auto text = inkBounds(image, image.getBounds(), [](juce::Colour p) { return p.getBrightness() < 0.2f; });
    // Brightness is the largest channel, so the fill (blue 250) and white text are far above the
    // 0.2 limit and only dark text is counted.
    ASSERT_FALSE(text.isEmpty());
    EXPECT_GE(text.getX(), 180);
    EXPECT_NEAR(text.getCentreX(), 225, 3);
}

// --------------------------------------------------------------------------------------- text-button background

const juce::Colour buttonColour(0xFF47464D);
// Each channel of buttonColour moved two sevenths of the way to 255 and truncated: 71 + 184 * 2 /
// 7 = 123.57 gives 123 (0x7B), 70 gives 122 (0x7A) and 77 gives 127 (0x7F).
const juce::Colour buttonHighlight(0xFF7B7A7F);

struct ButtonCase
{
    const char* name;
    juce::Colour background;
    bool over;
    bool down;
    juce::Colour expected;
};

std::ostream& operator<<(std::ostream& out, const ButtonCase& c) { return out << c.name; }

class ButtonBackground : public testing::TestWithParam<ButtonCase>
{
};

// Paints the background alone, without the button's text. The mouse state is passed as arguments,
// so the button itself need not be hovered or pressed; it supplies its size and its connected
// edges.
juce::Image drawButtonBackground(juce::TextButton& button, juce::Colour colour, bool over, bool down)
{
    UpdaterLookAndFeel lookAndFeel;
    return render(button.getWidth(), button.getHeight(), clear, [&](juce::Graphics& g) {
        lookAndFeel.drawButtonBackground(g, button, colour, over, down);
    });
}

TEST_P(ButtonBackground, IsOneFlatColourWithoutOutline)
{
    const ButtonCase& c = GetParam();
    juce::TextButton button("Quit");
    button.setSize(110, 30);
    const juce::Image image = drawButtonBackground(button, c.background, c.over, c.down);

    // Inside the rounded rectangle (0.5, 0.5, 109, 29) away from the corners: exactly the colour, no
    // gradient.
    for (int y = 1; y < 29; ++y)
        for (int x = 1; x < 109; ++x)
        {
            // Leaves out a 5 by 5 block at each corner, enough to hold the curve of radius 4 and
            // its anti-aliased rim.
            const bool nearCorner = (x < 5 || x > 104) && (y < 5 || y > 24);
            if (!nearCorner)
            {
                // An opaque colour must match exactly. A translucent one is stored premultiplied
                // by its alpha, and reading it back can be off by a step or two.
                ASSERT_LE(channelDistance(image.getPixelAt(x, y), c.expected), c.expected.isOpaque() ? 0 : 2)
                    << "x " << x << " y " << y;
            }
        }
    // The half-covered border pixels have the same colour (an outline would darken them).
    for (const auto& [x, y] : {std::pair{0, 15}, std::pair{109, 15}, std::pair{55, 0}, std::pair{55, 29}})
    {
        const juce::Colour p = image.getPixelAt(x, y);
        // The rectangle starts at 0.5, so it covers half of each border pixel: an opaque colour
        // gives an alpha near 127 and one of alpha 0x80 gives about 64. The alpha is then put back
        // to the expected one, so that the next check compares the colour alone.
        EXPECT_NEAR(p.getAlpha(), c.expected.getAlpha() / 2, 8) << "x " << x << " y " << y;
        // (Translucent colours lose a few steps to premultiplication at such low coverage.)
        EXPECT_LE(channelDistance(p.withAlpha(c.expected.getAlpha()), c.expected), c.expected.isOpaque() ? 3 : 6)
            << "x " << x << " y " << y;
    }
    // The outermost corner pixel lies wholly outside the curve, so nothing may be drawn there.
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);
}

// Over, down and both together expect the same highlight, so the brightening must not be applied
// twice.
const ButtonCase buttonCases[] = {
    {"Normal", buttonColour, false, false, buttonColour},
    {"MouseOver", buttonColour, true, false, buttonHighlight},
    {"Down", buttonColour, false, true, buttonHighlight},
    {"OverAndDown", buttonColour, true, true, buttonHighlight},
    // Alpha unchanged by the highlight; black shows the truncation (72.86 -> 72).
    {"TranslucentOver", juce::Colour(0x8047464D), true, false, juce::Colour(0x807B7A7F)},
    {"BlackDown", juce::Colour(0xFF000000), false, true, juce::Colour(0xFF484848)},
};

INSTANTIATE_TEST_SUITE_P(States, ButtonBackground, testing::ValuesIn(buttonCases),
                         [](const testing::TestParamInfo<ButtonCase>& testCase) { return testCase.param.name; });

struct CornerCase
{
    const char* name;
    // A combination of juce::Button's ConnectedOn flags, 0 for none. One flag squares both corners
    // of its side: ConnectedOnLeft squares the top left and bottom left ones and leaves the right
    // ones round.
    int connectedEdges;
    bool topLeftRounded;
    bool topRightRounded;
    bool bottomLeftRounded;
    bool bottomRightRounded;
};

std::ostream& operator<<(std::ostream& out, const CornerCase& c) { return out << c.name; }

class ButtonCorners : public testing::TestWithParam<CornerCase>
{
};

TEST_P(ButtonCorners, AreRoundedOnlyWhereNeitherAdjacentSideIsConnected)
{
    const CornerCase& c = GetParam();
    juce::TextButton button("Launch Installer");
    button.setSize(110, 30);
    button.setConnectedEdges(c.connectedEdges);
    const juce::Image image = drawButtonBackground(button, buttonColour, false, false);

    // Pixel (1, 1) lies wholly inside a square corner and mostly outside a corner of radius 4.
    const auto isRounded = [&](int x, int y) { return image.getPixelAt(x, y).getAlpha() < 200; };
    // The other three points mirror (1, 1) in the 110 by 30 button: 110 - 2 = 108 and 30 - 2 = 28.
    EXPECT_EQ(isRounded(1, 1), c.topLeftRounded);
    EXPECT_EQ(isRounded(108, 1), c.topRightRounded);
    EXPECT_EQ(isRounded(1, 28), c.bottomLeftRounded);
    EXPECT_EQ(isRounded(108, 28), c.bottomRightRounded);
    // A radius of 4: one pixel further in along the edge is already inside.
    EXPECT_EQ(image.getPixelAt(4, 1).getAlpha(), 255);
}

const CornerCase cornerCases[] = {
    {"NoneConnected", 0, true, true, true, true},
    {"Left", juce::Button::ConnectedOnLeft, false, true, false, true},
    {"Top", juce::Button::ConnectedOnTop, false, false, true, true},
    {"RightAndBottom", juce::Button::ConnectedOnRight | juce::Button::ConnectedOnBottom, true, false, false,
     false},
    {"AllSides",
     juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight | juce::Button::ConnectedOnTop
         | juce::Button::ConnectedOnBottom,
     false, false, false, false},
};

INSTANTIATE_TEST_SUITE_P(Connections, ButtonCorners, testing::ValuesIn(cornerCases),
                         [](const testing::TestParamInfo<CornerCase>& testCase) { return testCase.param.name; });

TEST(ButtonBackgroundSize, OnePixelWideOrHighDrawsNothing)
{
    for (const auto& [width, height] : {std::pair{1, 30}, std::pair{110, 1}, std::pair{1, 1}})
    {
        juce::TextButton button("Quit");
        button.setSize(width, height);
        // The image has a fixed size instead of the button's, so that there are pixels beside a
        // button one pixel wide or high and stray drawing would show. With half a pixel taken off
        // at each side, a width or height of 1 leaves nothing to fill.
        const juce::Image image = render(4, 4, clear, [&](juce::Graphics& g) {
            UpdaterLookAndFeel().drawButtonBackground(g, button, buttonColour, true, true);
        });
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(image.getPixelAt(x, y).getAlpha(), 0) << width << "x" << height;
    }
}

// -------------------------------------------------------------------------------------------------- title bar

const juce::Colour windowBackground(0xFFF7F7F7);
// The title bar figures below derive from this height: the font is 46 * 0.4 = 18.4 high, and an
// icon 18 high starts at y (46 - 18) / 2 = 14.
constexpr int titleBarHeight = 46;

// A window as the updater sets it up: close button only, drawn title bar of height 46, centred title. It
// is not placed on the desktop, so it is never the active window.
struct TitledWindow
{
    // The last argument keeps the window off the desktop. Setting the look-and-feel makes the
    // window create its title bar buttons anew through it, which is how the close button becomes
    // the updater's own.
    TitledWindow(UpdaterLookAndFeel& lookAndFeel, const juce::String& title, int width)
        : window(title, windowBackground, juce::DocumentWindow::closeButton, false)
    {
        window.setLookAndFeel(&lookAndFeel);
        window.setUsingNativeTitleBar(false);
        window.setTitleBarHeight(titleBarHeight);
        window.setTitleBarTextCentred(true);
        window.setSize(width, 150);
    }
    // The look-and-feel belongs to the test, which must declare it before this object so that it
    // is still alive here.
    ~TitledWindow() { window.setLookAndFeel(nullptr); }

    // The image has the window's own coordinates, so the title bar area and the bounds of the
    // window's buttons can be used on it directly.
    juce::Image snapshot() { return window.createComponentSnapshot(window.getLocalBounds()); }

    juce::DocumentWindow window;
};

struct TitleCase
{
    const char* name;
    const char* title;
    int width;
    // Shortening removes whole characters and can leave the text narrower than the room it was
    // given, so the shortened title is allowed to be further off centre.
    double tolerance; // of the text's centre against the window's
};

std::ostream& operator<<(std::ostream& out, const TitleCase& c) { return out << c.name; }

class TitleBar : public testing::TestWithParam<TitleCase>
{
};

TEST_P(TitleBar, IsFlatWithTheTitleCentredOverTheWholeWindow)
{
    const TitleCase& c = GetParam();
    UpdaterLookAndFeel lookAndFeel;
    TitledWindow titled(lookAndFeel, c.title, c.width);
    const juce::Image image = titled.snapshot();
    const auto area = titled.window.getTitleBarArea();
    ASSERT_EQ(area.getHeight(), titleBarHeight);
    // The contrasts of an inactive window, 0.02 for the fill and 0.4 for the text; TitleBarActive
    // expects 0.05 and 0.7.
    const juce::Colour fill = windowBackground.contrasting(0.02f);
    const juce::Colour text = windowBackground.contrasting(0.4f);

    // A flat fill over the whole title bar (the close button draws nothing up there).
    for (const int y : {area.getY(), area.getY() + 3, area.getBottom() - 1})
        for (int x = area.getX(); x < area.getRight(); ++x)
            ASSERT_EQ(image.getPixelAt(x, y), fill) << "x " << x << " y " << y;

    auto* closeButton = titled.window.getCloseButton();
    ASSERT_NE(closeButton, nullptr);
    // Ends at the close button, whose cross would otherwise count as title ink and pull the
    // measured centre to the right.
    const auto textArea = area.withRight(closeButton->getX());
    const auto ink = inkBounds(image, textArea, [&](juce::Colour p) { return channelDistance(p, fill) > 40; });
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(ink.getX() + ink.getWidth() * 0.5, c.width * 0.5, c.tolerance);
    // Looser than the horizontal check, because capitals, ascenders and descenders do not reach
    // equally far above and below the middle.
    EXPECT_NEAR(ink.getY() + ink.getHeight() * 0.5, area.getCentreY(), 4.0);

    // The darkest text pixel is the inactive window's text colour.
    const juce::Colour darkest = darkestPixel(image, ink);
    // Blended rim pixels lie between the fill and the text colour, so the darkest pixel is one
    // that a glyph covers fully and shows the text colour itself.
    EXPECT_LE(channelDistance(darkest, text), 2) << darkest.toDisplayString(true);
}

const TitleCase titleCases[] = {
    {"AutoUpdate", "Auto Update", 400, 2.0},
    {"AutoUpdateWide", "Auto Update", 500, 2.0},
    // Long enough to reach the close button's side if it were centred in the space left of the button.
    {"LongTitle", "Updating Corvane Studio", 400, 2.0},
    // Longer than the room beside the button: shortened with an ellipsis, still centred.
    {"TooLongTitle", "Updating Corvane Studio Professional to the latest version", 400, 6.0},
};

INSTANTIATE_TEST_SUITE_P(Titles, TitleBar, testing::ValuesIn(titleCases),
                         [](const testing::TestParamInfo<TitleCase>& testCase) { return testCase.param.name; });

TEST(TitleBarText, IsBoldAtFortyPercentOfTheTitleBarHeight)
{
    UpdaterLookAndFeel lookAndFeel;
    TitledWindow titled(lookAndFeel, "Auto Update", 400);
    const juce::Image image = titled.snapshot();
    const auto area = titled.window.getTitleBarArea();

    const juce::Font font(titleBarHeight * 0.4f, juce::Font::bold);
    // Rounded up to whole pixels, because the reference places the text in an integer box. The
    // text is left-aligned in a box that is itself centred, so it starts on a whole pixel;
    // centring the text directly could shift it by a fraction and change its anti-aliasing.
    const int box = static_cast<int>(std::ceil(font.getStringWidthFloat("Auto Update")));
    const juce::Image expected = render(area.getWidth(), area.getHeight(), windowBackground.contrasting(0.02f),
                                        [&](juce::Graphics& g) {
                                            g.setColour(windowBackground.contrasting(0.4f));
                                            g.setFont(font);
                                            g.drawText("Auto Update", (area.getWidth() - box) / 2, 0, box,
                                                       area.getHeight(), juce::Justification::centredLeft, true);
                                        });
    // The reference has no close button, so the comparison stops where the button begins.
    const int right = titled.window.getCloseButton()->getX() - area.getX();
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < right; ++x)
            ASSERT_EQ(image.getPixelAt(area.getX() + x, area.getY() + y), expected.getPixelAt(x, y))
                << "x " << x << " y " << y;
}

TEST(TitleBarText, UsesTheWindowsTextColourWhenOneIsSet)
{
    UpdaterLookAndFeel lookAndFeel;
    TitledWindow titled(lookAndFeel, "Auto Update", 400);
    titled.window.setColour(juce::DocumentWindow::textColourId, juce::Colour(0xFFC01020));
    const juce::Image image = titled.snapshot();
    const auto area = titled.window.getTitleBarArea();

    // Counts pixels of exactly the colour that was set. Text in the usual colour derived from the
    // background is grey and would give none.
    int exact = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            exact += image.getPixelAt(x, y) == juce::Colour(0xFFC01020) ? 1 : 0;
    EXPECT_GT(exact, 20);
}

TEST(TitleBarIcon, SitsAtTwentyFiveAndLeavesTheTitleCentred)
{
    UpdaterLookAndFeel lookAndFeel;
    TitledWindow titled(lookAndFeel, "Auto Update", 400);
    juce::Image icon(juce::Image::ARGB, 8, 8, true);
    icon.clear(icon.getBounds(), juce::Colour(0xFFFF0000));
    titled.window.setIcon(icon);
    const juce::Image image = titled.snapshot();
    const auto area = titled.window.getTitleBarArea();
    const juce::Colour fill = windowBackground.contrasting(0.02f);

    // Font height 18: a box 22 wide from x 25 at y 14, the square icon 18 x 18 centred in it, at the
    // inactive window's opacity 0.6.
    const auto isIcon = [](juce::Colour p) { return p.getRed() > p.getGreen() + 60; };
    const auto iconInk = inkBounds(image, area, isIcon);
    // The box of 22 holds the icon of 18 with 2 to spare on each side, so the icon starts at 25 +
    // 2 = 27.
    EXPECT_EQ(iconInk, juce::Rectangle<int>(area.getX() + 27, area.getY() + 14, 18, 18));
    // The middle of the icon, 27 + 9 = 36 and 14 + 9 = 23, where the red is mixed with the fill at
    // 0.6.
    EXPECT_LE(channelDistance(image.getPixelAt(area.getX() + 36, area.getY() + 23),
                              fill.interpolatedWith(juce::Colour(0xFFFF0000), 0.6f)),
              2);

    // Icon pixels are left out, so this measures the title alone: it must be centred on 400 / 2 =
    // 200 as if there were no icon.
    const auto textInk = inkBounds(image, area.withRight(titled.window.getCloseButton()->getX()),
                                   [&](juce::Colour p) { return !isIcon(p) && channelDistance(p, fill) > 40; });
    EXPECT_NEAR(textInk.getX() + textInk.getWidth() * 0.5, 200.0, 2.0);
}

TEST(TitleBarActive, IsDrawnWithTheActiveContrastsAndAnOpaqueIcon)
{
    // Shown on the (virtual) screen the window becomes the active one: stronger fill and text contrast,
    // the icon at full opacity.
    UpdaterLookAndFeel lookAndFeel;
    TitledWindow titled(lookAndFeel, "Auto Update", 400);
    juce::Image icon(juce::Image::ARGB, 8, 8, true);
    icon.clear(icon.getBounds(), juce::Colour(0xFFFF0000));
    titled.window.setIcon(icon);
    titled.window.addToDesktop();
    titled.window.setVisible(true);
    // (Another program's window may hold the X focus for a moment; ask again until ours has it.)
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (!titled.window.isActiveWindow() && juce::Time::getMillisecondCounter() < deadline)
    {
        titled.window.toFront(true);
        // Focus changes arrive as events, so the message loop has to run between two requests;
        // without it the window would not learn that it became active.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    ASSERT_TRUE(titled.window.isActiveWindow()) << "the window never became active";

    const juce::Image image = titled.snapshot();
    const auto area = titled.window.getTitleBarArea();
    const juce::Colour fill = windowBackground.contrasting(0.05f);
    EXPECT_EQ(image.getPixelAt(area.getX() + 2, area.getY() + 2), fill);
    // Pure red at the icon's middle, where the inactive window shows a blend with the fill.
    EXPECT_EQ(image.getPixelAt(area.getX() + 36, area.getY() + 23), juce::Colour(0xFFFF0000));

    // Starts beyond the icon, which ends at 27 + 18 = 45, and stops before the close button, whose
    // black cross would otherwise be the darkest pixel.
    const auto textArea = area.withLeft(area.getX() + 60).withRight(titled.window.getCloseButton()->getX());
    const juce::Colour darkest = darkestPixel(image, textArea);
    EXPECT_LE(channelDistance(darkest, windowBackground.contrasting(0.7f)), 2) << darkest.toDisplayString(true);
}

// ---------------------------------------------------------------------------------------------- window buttons

TEST(WindowButtons, TheCloseButtonIsACrossAndTheOthersStayTheBaseOnes)
{
    UpdaterLookAndFeel lookAndFeel;
    // The look-and-feel returns a new button that the caller owns, hence the unique_ptr.
    const std::unique_ptr<juce::Button> close(
        lookAndFeel.createDocumentWindowButton(juce::DocumentWindow::closeButton));
    ASSERT_NE(dynamic_cast<UpdaterCloseButton*>(close.get()), nullptr);
    EXPECT_EQ(close->getName(), "close");

    for (const auto& [type, name] : {std::pair{juce::DocumentWindow::minimiseButton, "minimise"},
                                     std::pair{juce::DocumentWindow::maximiseButton, "maximise"}})
    {
        const std::unique_ptr<juce::Button> other(lookAndFeel.createDocumentWindowButton(type));
        // Has to come before the cast below: casting a null pointer also gives null, so a missing
        // button would pass that check.
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(dynamic_cast<UpdaterCloseButton*>(other.get()), nullptr);
        EXPECT_EQ(other->getName(), name);
    }
}

TEST(WindowButtons, AWindowWithThisLookGetsTheCrossAsItsCloseButton)
{
    UpdaterLookAndFeel lookAndFeel;
    TitledWindow titled(lookAndFeel, "Auto Update", 400);
    EXPECT_NE(dynamic_cast<UpdaterCloseButton*>(titled.window.getCloseButton()), nullptr);

    // Its cross is drawn black in the title bar.
    const juce::Image image = titled.snapshot();
    // The button is a child of the window, so its bounds fit the snapshot. Its centre is where the
    // two strokes cross, a pixel they cover fully.
    const auto bounds = titled.window.getCloseButton()->getBounds();
    EXPECT_EQ(image.getPixelAt(bounds.getCentreX(), bounds.getCentreY()), black);
}

} // namespace
} // namespace Corvane::Updater
