#include "updatemanager/src/install/InstallFailureReason.h"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace Corvane::UpdateManager {
namespace {

// The first words of an error text the install procedures write (then a file, then maybe a cause), and
// the words around the file that tell a user what happened.
struct Meaning
{
    std::string_view start;
    std::string_view before;
    std::string_view after;
};

constexpr std::array<Meaning, 12> meanings{{
    {"Install dont exist ", "the downloaded installer ", " is missing"},
    {"File not existing ", "the downloaded installer ", " is missing"},
    {"Checksum failed ", "the downloaded installer ", " does not match its checksum"},
    {"Release signature refused ", "the downloaded installer ", " was refused and deleted"},
    {"Install refused ", "the install was refused", ""},
    {"No checksum for ", "the downloaded installer ", " has no checksum to verify it"},
    {"Unzip failed ", "the downloaded archive ", " could not be unpacked"},
    {"Failed to run installer ", "the downloaded installer ", " could not be used"},
    {"No installer found in ", "the downloaded disk image ", " holds no installer"},
    {"Install failed ", "the installer ", " could not be run"},
    {"Open failed ", "the silent install failed and the installer ", " could not be opened for you"},
    {"Install stopped ", "the install stopped", ""},
}};

std::string FirstLine(const std::string& text)
{
    const std::size_t start = text.find_first_not_of('\n');
    if (start == std::string::npos)
        return {};
    return text.substr(start, text.find('\n', start) - start);
}

// Splits what follows the first words into the file named first (one of the installer's own files when it
// is one of them, else up to ": ") and the cause after it.
std::pair<std::string, std::string> FileAndCause(const std::string& rest, const Installer& installer)
{
    std::vector<std::string> files{installer.installerFile};
    for (const InstallerComponent& component : installer.components)
        files.push_back(component.localFile);
    for (const std::string& file : files)
    {
        if (file.empty() || rest.compare(0, file.size(), file) != 0)
            continue;
        std::string cause = rest.substr(file.size());
        cause.erase(0, cause.find_first_not_of(": "));
        return {file, cause};
    }
    const std::size_t colon = rest.find(": ");
    if (colon == std::string::npos)
        return {rest, {}};
    return {rest.substr(0, colon), rest.substr(colon + 2)};
}

} // namespace

std::string InstallFailureReason(const Installer& installer)
{
    if (installer.handedToUser.load())
        return "the silent install failed, so the installer \"" + installer.handedToUserPath
               + "\" was opened for you to install by hand";
    const std::string line = FirstLine(installer.errorText);
    for (const Meaning& meaning : meanings)
    {
        if (line.compare(0, meaning.start.size(), meaning.start) != 0)
            continue;
        const std::string rest = line.substr(meaning.start.size());
        if (meaning.after.empty())
            return std::string(meaning.before) + (rest.empty() ? "" : ": " + rest);
        const auto [file, cause] = FileAndCause(rest, installer);
        return std::string(meaning.before) + "\"" + file + "\"" + std::string(meaning.after)
               + (cause.empty() ? "" : ": " + cause);
    }
    return "the install failed";
}

} // namespace Corvane::UpdateManager
