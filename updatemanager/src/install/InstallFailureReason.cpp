#include "updatemanager/src/install/InstallFailureReason.h"

#include <array>
#include <string_view>
#include <utility>

namespace Corvane::UpdateManager {
namespace {

// The first words of each error text the install procedures write, and what they mean to a user; the rest
// of the text (the file, and the cause when there is one) follows.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> meanings{{
    {"Install dont exist ", "The downloaded installer is missing: "},
    {"File not existing ", "The downloaded installer is missing: "},
    {"Checksum failed ", "The downloaded installer does not match its checksum: "},
    {"Unzip failed ", "The downloaded archive could not be unpacked: "},
    {"Failed to run installer ", "The downloaded installer could not be used: "},
    {"No installer found in ", "The downloaded disk image holds no installer: "},
    {"Install failed ", "The installer could not be run: "},
    {"Open failed ", "The silent install failed and the installer could not be opened for you: "},
    {"Install stopped ", "The install stopped: "},
}};

std::string FirstLine(const std::string& text)
{
    const std::size_t start = text.find_first_not_of('\n');
    if (start == std::string::npos)
        return {};
    return text.substr(start, text.find('\n', start) - start);
}

} // namespace

std::string InstallFailureReason(const Installer& installer)
{
    if (installer.handedToUser.load())
        return "The update was not installed: its installer was opened for you to install by hand from "
               + installer.handedToUserPath;
    const std::string line = FirstLine(installer.errorText);
    for (const auto& [start, meaning] : meanings)
    {
        if (line.compare(0, start.size(), start) != 0)
            continue;
        const std::string rest = line.substr(start.size());
        return rest.empty() ? std::string(meaning.substr(0, meaning.size() - 2)) : std::string(meaning) + rest;
    }
    return "The update could not be installed";
}

} // namespace Corvane::UpdateManager
