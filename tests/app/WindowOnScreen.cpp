#include "tests/app/WindowOnScreen.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace Corvane::Testing {
namespace {

// Runs a command line through the shell and gives its standard output (for the X tools).
std::string Capture(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

} // namespace

std::optional<WindowPlace> FindWindow(const std::string& sku)
{
    // "[ ]" keeps the pattern from matching the command line of the shell that runs pgrep, which is newer.
    const std::string pid = Capture("pgrep -n -f -- '--product-sku[ ]" + sku + " '");
    if (pid.empty())
        return std::nullopt;
    // "--all": the window of that process with that title (xdotool takes any one condition by default).
    const std::string id = Capture("xdotool search --all --onlyvisible --pid " + pid.substr(0, pid.find('\n')) +
                                   " --name '^Auto Update$' 2>/dev/null | head -n 1");
    if (id.empty())
        return std::nullopt;
    const std::string geometry = Capture("xdotool getwindowgeometry --shell " + id);
    WindowPlace place;
    if (std::sscanf(geometry.c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &place.x, &place.y,
                    &place.width, &place.height) != 4)
        return std::nullopt;
    return place;
}

std::optional<WindowPlace> WaitForWindow(const std::string& sku)
{
    for (int i = 0; i < 100; ++i)
    {
        if (auto window = FindWindow(sku))
            return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

bool Click(const WindowPlace& window, int x, int y)
{
    const std::string command = "xdotool mousemove " + std::to_string(window.x + 1 + x) + " " +
                                std::to_string(window.y + 1 + y) + " click 1";
    return std::system(command.c_str()) == 0;
}

bool ClickClose(const WindowPlace& window)
{
    // The close button sits at the right end of the title bar.
    return Click(window, window.width - 32, titleBar / 2);
}

std::string ReadText(const WindowPlace& window, const std::string& folder)
{
    // ImageMagick's own programs by their full paths: another "convert" may come first on the PATH.
    const std::string shot = folder + "/window.png";
    const std::string scaled = folder + "/window-3x.png";
    const std::string crop = std::to_string(window.width) + "x" + std::to_string(window.height) + "+" +
                             std::to_string(window.x) + "+" + std::to_string(window.y);
    if (std::system(("/usr/bin/import -window root -crop " + crop + " +repage '" + shot + "' 2>/dev/null").c_str()) != 0 ||
        std::system(("/usr/bin/convert '" + shot + "' -resize 300% '" + scaled + "' 2>/dev/null").c_str()) != 0)
        return "";
    return Capture("tesseract '" + scaled + "' - --psm 6 2>/dev/null");
}

} // namespace Corvane::Testing
