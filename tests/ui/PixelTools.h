#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace Corvane::Updater::Test {

// An image of the given size filled with one colour, then drawn on by `draw`.
inline juce::Image render(int width, int height, juce::Colour fill,
                          const std::function<void(juce::Graphics&)>& draw)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(fill);
    draw(g);
    return image;
}

inline int channelDistance(juce::Colour a, juce::Colour b)
{
    return std::max({std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                     std::abs(a.getBlue() - b.getBlue()), std::abs(a.getAlpha() - b.getAlpha())});
}

// How far (in channel steps) a colour lies from the straight line between `from` and `to`: anti-aliased
// text of colour `to` drawn on `from` stays on that line.
inline double distanceFromBlend(juce::Colour pixel, juce::Colour from, juce::Colour to)
{
    const double d[3] = {double(to.getRed()) - from.getRed(), double(to.getGreen()) - from.getGreen(),
                         double(to.getBlue()) - from.getBlue()};
    const double p[3] = {double(pixel.getRed()) - from.getRed(), double(pixel.getGreen()) - from.getGreen(),
                         double(pixel.getBlue()) - from.getBlue()};
    const double length2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double t = std::clamp((p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / length2, 0.0, 1.0);
    double worst = 0.0;
    for (int i = 0; i < 3; ++i)
        worst = std::max(worst, std::abs(p[i] - t * d[i]));
    return worst;
}

// The pixel of `area` with the smallest sum of red, green and blue.
inline juce::Colour darkestPixel(const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Colour darkest = juce::Colours::white;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const juce::Colour p = image.getPixelAt(x, y);
            if (p.getRed() + p.getGreen() + p.getBlue() < darkest.getRed() + darkest.getGreen() + darkest.getBlue())
                darkest = p;
        }
    return darkest;
}

// The smallest rectangle holding every pixel of `area` for which `isInk` holds (empty when none does).
template <typename Predicate>
juce::Rectangle<int> inkBounds(const juce::Image& image, juce::Rectangle<int> area, Predicate isInk)
{
    int left = area.getRight(), top = area.getBottom(), right = area.getX(), bottom = area.getY();
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (isInk(image.getPixelAt(x, y)))
            {
                left = std::min(left, x);
                right = std::max(right, x + 1);
                top = std::min(top, y);
                bottom = std::max(bottom, y + 1);
            }
    if (right <= left)
        return {};
    return {left, top, right - left, bottom - top};
}

} // namespace Corvane::Updater::Test
