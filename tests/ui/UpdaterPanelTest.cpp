// The panel's layout: the message line, the progress bar and the buttons keep their places, and the detail
// line lies in the band under them, where even a long reason fits whole on its two lines.
#include "tests/ui/PixelTools.h"
#include "ui/UpdaterLookAndFeel.h"
#include "ui/UpdaterPanel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace Corvane::Updater {
namespace {

using Rect = juce::Rectangle<int>;

// One panel size with the bounds its children must have there, in the panel's own coordinates
// since `getBounds` is relative to the parent.
struct LayoutCase
{
    int width, height;
    Rect message, progressBar, installButton, quitButton;
    Rect band;  // left free by the others: the detail line's
};

TEST(UpdaterPanel, ChildrenKeepTheirPlacesAndTheDetailLineTakesTheFreeBand)
{
    // In both rows the band is the lowest 25 pixels: at 500 x 120 the bar ends at 55 + 40 = 95, as
    // do the buttons (65 + 30), and 95 + 25 = 120.
    const LayoutCase cases[] = {
        {500, 120, {0, 0, 500, 60}, {25, 55, 450, 40}, {70, 65, 110, 30}, {320, 65, 110, 30}, {0, 95, 500, 25}},
        {600, 140, {0, 0, 600, 70}, {25, 75, 550, 40}, {95, 85, 110, 30}, {395, 85, 110, 30}, {0, 115, 600, 25}},
    };
    for (const LayoutCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        UpdaterPanel panel("main", {}, {});
        panel.setSize(c.width, c.height);
        EXPECT_EQ(panel.getMessageLabel().getBounds(), c.message);
        EXPECT_EQ(panel.getProgressBar().getBounds(), c.progressBar);
        EXPECT_EQ(panel.getInstallButton().getBounds(), c.installButton);
        EXPECT_EQ(panel.getQuitButton().getBounds(), c.quitButton);
        EXPECT_EQ(panel.getMessageLabel().getFont().getHeight(), 20.0f);

        const juce::Label& detail = panel.getDetailLabel();
        EXPECT_EQ(detail.getName(), "detail");
        EXPECT_TRUE(detail.isVisible());
        // The detail line may be smaller than the band but must not stick out of it, so its exact
        // bounds stay free, unlike those of the other children.
        EXPECT_TRUE(c.band.contains(detail.getBounds())) << detail.getBounds().toString();
        EXPECT_GE(detail.getHeight(), 20);
        // The casts give the braced list one element type, without which the loop would not
        // compile. Rectangles that only share an edge do not intersect, so a detail line starting
        // at y = 95 passes beside a bar ending there.
        for (const juce::Component* other : {static_cast<const juce::Component*>(&panel.getMessageLabel()),
                                             static_cast<const juce::Component*>(&panel.getProgressBar()),
                                             static_cast<const juce::Component*>(&panel.getInstallButton()),
                                             static_cast<const juce::Component*>(&panel.getQuitButton())})
            EXPECT_FALSE(detail.getBounds().intersects(other->getBounds())) << other->getName();
        EXPECT_TRUE(detail.getJustificationType().testFlags(juce::Justification::horizontallyCentred));
        EXPECT_GE(detail.getFont().getHeight(), 11.0f);
        EXPECT_LE(detail.getFont().getHeight(), 13.0f);
    }
}

// A reason as long as the longest the updater gives (an interrupted download with the server's words).
const juce::String longReason =
    "Update of SKU1 not installed: the download was interrupted 6 times, the last time because the connection "
    "to 127.0.0.1:43117 was closed by the server after 102400 of 4194304 bytes of http://127.0.0.1:43117/files/"
    "SKU1.zip.";

// The glyphs of `text` as the label lays it out in its area (the label's own way, LookAndFeel_V2::drawLabel).
juce::GlyphArrangement LaidOut(const juce::Label& label, const juce::String& text)
{
    const Rect area = label.getBorderSize().subtractedFrom(label.getLocalBounds());
    const juce::Font font = label.getFont();
    juce::GlyphArrangement glyphs;
    // `addFittedText` may squeeze the text down to the label's minimum scale before it shortens
    // it. The line limit is rounded down, so a 25-pixel area gives 2 lines with a 12-pixel font
    // but 1 with a 13-pixel font; `jmax` keeps one line for a lower area.
    glyphs.addFittedText(font, text, 0.0f, 0.0f, static_cast<float>(area.getWidth()),
                         static_cast<float>(area.getHeight()), label.getJustificationType(),
                         juce::jmax(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight())),
                         label.getMinimumHorizontalScale());
    return glyphs;
}

// Checks the fit twice: by counting the glyphs of a simulated layout, then by comparing the pixels
// of the panel drawn with and without the reason.
TEST(UpdaterPanel, ALongReasonFitsWholeOnTwoLinesInsideTheBand)
{
    UpdaterPanel panel("main", {}, {});
    panel.setSize(500, 120);
    const juce::Label& detail = panel.getDetailLabel();

    juce::GlyphArrangement glyphs = LaidOut(detail, longReason);
    // Whitespace is left out of both counts, so that spaces at a line break cannot make them
    // differ.
    int visible = 0;
    for (const juce::juce_wchar c : longReason)
        visible += juce::CharacterFunctions::isWhitespace(c) ? 0 : 1;
    int laidOut = 0;
    // Starting values beyond any real baseline let the first glyph set both; with no glyph at all
    // the difference stays negative and the two-line check fails.
    float top = 1e9f, bottom = -1e9f;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        if (!glyphs.getGlyph(i).isWhitespace())
        {
            ++laidOut;
            top = std::min(top, glyphs.getGlyph(i).getBaselineY());
            bottom = std::max(bottom, glyphs.getGlyph(i).getBaselineY());
        }
    EXPECT_EQ(laidOut, visible) << "nothing cut short or replaced by an ellipsis";
    // Glyphs on one line share a baseline, giving a difference of 0, while a second line lies
    // about a font height lower.
    EXPECT_GT(bottom - top, detail.getFont().getHeight() * 0.5f) << "on two lines";

    // Drawn, the reason's ink stays in the band and the message line's ink where it was.
    UpdaterLookAndFeel lookAndFeel;
    panel.setLookAndFeel(&lookAndFeel);
    panel.setMessage("Update failed.");
    // The alpha test is needed because a fully transparent black pixel also has brightness 0 and
    // would count as ink.
    const auto ink = [](juce::Colour p) { return p.getBrightness() < 0.5f && p.getAlpha() > 128; };
    // Taken after the message is set, so the detail text is the only change between the two
    // images.
    const juce::Image before = panel.createComponentSnapshot(panel.getLocalBounds());
    panel.setDetail(longReason);
    const juce::Image after = panel.createComponentSnapshot(panel.getLocalBounds());
    // `lookAndFeel` is declared after `panel` and destroyed first, so the panel must let go of it
    // before the test ends.
    panel.setLookAndFeel(nullptr);

    const Rect messageArea = panel.getMessageLabel().getBounds();
    EXPECT_EQ(Updater::Test::inkBounds(after, messageArea, ink), Updater::Test::inkBounds(before, messageArea, ink));
    const Rect band(0, 95, 500, 25);
    const Rect reasonInk = Updater::Test::inkBounds(after, band, ink);
    EXPECT_GT(reasonInk.getWidth(), 400) << "both lines use the width";
    EXPECT_GT(reasonInk.getHeight(), 16) << "two lines";
    // This strip, y 60 to 95, fills the gap between the message area and the band, so the three
    // checks together cover the panel's whole height.
    EXPECT_EQ(Updater::Test::inkBounds(after, {0, 60, 500, 35}, ink), Updater::Test::inkBounds(before, {0, 60, 500, 35}, ink))
        << "nothing drawn above the band";
}

} // namespace
} // namespace Corvane::Updater
