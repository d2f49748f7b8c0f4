#pragma once

#include <optional>
#include <string>

namespace Corvane::Testing {

// The window of a whole run on the test's X display, found and clicked through the X tools.
struct WindowPlace
{
    int x = 0, y = 0, width = 0, height = 0;
};

// The title bar's height inside the window.
constexpr int titleBar = 46;

// The window of the newest updater that runs for `sku`, once it shows.
std::optional<WindowPlace> FindWindow(const std::string& sku);
// Waits up to ten seconds for that window.
std::optional<WindowPlace> WaitForWindow(const std::string& sku);
// Clicks at (x, y) of the window's content: below the 1-pixel border and, for y >= 0, below the title bar
// (a y below `titleBar` lands on the title bar). False when the click could not be made.
bool Click(const WindowPlace& window, int x, int y);
// Clicks the window's close button.
bool ClickClose(const WindowPlace& window);
// The text that OCR (tesseract) reads in a picture of the window taken off the screen, scaled up three times
// (it reads small text better so); the pictures go to `folder`. Empty when nothing could be read.
std::string ReadText(const WindowPlace& window, const std::string& folder);

} // namespace Corvane::Testing
