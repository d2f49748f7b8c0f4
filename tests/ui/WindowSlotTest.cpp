// The places of updater windows on the screen: each window holds the first free place of the user's folder
// of places, and each place lies inside the screen's free area without covering another.
#include "tests/common/TempFolder.h"
#include "ui/WindowSlot.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Corvane::Updater {
namespace {

using Testing::TempFolder;

TEST(WindowSlot, EachWindowTakesTheFirstPlaceNoOtherHolds)
{
    TempFolder folder;
    const std::string places = folder.file("Caches/Windows");
    // Held by pointer so that the test can end this one window's life while the second still holds
    // place 1.
    auto first = std::make_unique<WindowSlot>();
    WindowSlot second, third;
    EXPECT_EQ(first->take(places), 0);
    EXPECT_EQ(second.take(places), 1);
    first.reset();
    EXPECT_EQ(third.take(places), 0) << "a place comes free with its window";
    // Place 0 is now held by the third window and place 1 by the second, so the next free one is
    // 2.
    WindowSlot fourth;
    EXPECT_EQ(fourth.take(places), 2);

    // Places 0 to 2 are taken, so the loop starts at 3. The vector keeps each slot alive, because
    // a destroyed one would give its place back and the next window would get the same number
    // again.
    std::vector<std::unique_ptr<WindowSlot>> many;
    for (int i = 3; i < WindowSlot::places; ++i)
    {
        many.push_back(std::make_unique<WindowSlot>());
        EXPECT_EQ(many.back()->take(places), i);
    }
    WindowSlot oneTooMany;
    EXPECT_EQ(oneTooMany.take(places), -1) << "with every place taken: the centre";
}

TEST(WindowSlot, NoPlaceWithoutAUsableFolder)
{
    TempFolder folder;
    WindowSlot slot;
    EXPECT_EQ(slot.take(""), -1);
    EXPECT_EQ(slot.take(folder.write("a-file", "not a folder")), -1);
    // The failed attempts leave the slot without a place, so the index reads the same as the
    // answer of take.
    EXPECT_EQ(slot.index(), -1);
}

struct BoundsCase
{
    const char* name;
    juce::Rectangle<int> area;
    int index;
    int moveDown;  // from the centred bounds
};

TEST(WindowSlot, PlacesGoBelowAndAboveTheCentreInTurnAndStayOnTheScreen)
{
    // A 500 x 168 window centred in a 1280 x 1024 screen; each place is 180 pixels (window and gap) apart.
    const juce::Rectangle<int> screen(0, 0, 1280, 1024);
    // Centred here, the window spans 116 to 284 of 400 pixels. One step down would end at 464 and
    // one step up would start at -64, so every index falls back to the centre.
    const juce::Rectangle<int> small(0, 0, 1280, 400);
    // On the tall screen the centred window starts at 428. Two steps up start at 68 and two steps
    // down end at 956, while a third step would leave the screen either way. That makes five
    // places, so index 5 is the centre again and index 6 repeats index 1.
    const BoundsCase cases[] = {
        {"centre", screen, 0, 0},          {"no place", screen, -1, 0},     {"below", screen, 1, 180},
        {"above", screen, 2, -180},        {"two below", screen, 3, 360},   {"two above", screen, 4, -360},
        {"round again", screen, 5, 0},     {"again below", screen, 6, 180}, {"only the centre fits", small, 3, 0},
    };
    for (const BoundsCase& c : cases)
    {
        const juce::Rectangle<int> centred = juce::Rectangle<int>(500, 168).withCentre(c.area.getCentre());
        EXPECT_EQ(WindowSlot::boundsFor(c.index, centred, c.area), centred.translated(0, c.moveDown)) << c.name;
    }
}

TEST(WindowSlot, PlacesNeverOverlapWhileThereIsRoom)
{
    // The second and third areas do not start at the origin, so bounds worked out from the height
    // alone would fall outside them.
    for (const juce::Rectangle<int> area : {juce::Rectangle<int>(0, 0, 1280, 1024), juce::Rectangle<int>(0, 27, 1920, 1053),
                                            juce::Rectangle<int>(1280, 0, 800, 600)})
    {
        const juce::Rectangle<int> centred = juce::Rectangle<int>(502, 169).withCentre(area.getCentre());
        // Only as many indices as there are whole rows are tried, since later ones may reuse a
        // place. With a step of 181 pixels, 1024 gives 5 rows and 600 gives 3.
        const int rows = area.getHeight() / (centred.getHeight() + WindowSlot::gap);
        std::vector<juce::Rectangle<int>> taken;
        for (int index = 0; index < rows; ++index)
        {
            const juce::Rectangle<int> bounds = WindowSlot::boundsFor(index, centred, area);
            EXPECT_TRUE(area.contains(bounds)) << area.toString() << " place " << index;
            for (const juce::Rectangle<int>& other : taken)
                EXPECT_FALSE(bounds.intersects(other)) << area.toString() << " place " << index;
            taken.push_back(bounds);
        }
    }
}

} // namespace
} // namespace Corvane::Updater
