/*
 * Gives each product status its log text from a table indexed by the status's number.
 */
#include "updatemanager/src/model/ProductStatus.h"

#include <array>

namespace Corvane::UpdateManager {

std::string StatusName(ProductStatus status)
{
    // The order must follow the enumerators' values: a status added there needs its text at the
    // same position here.
    static constexpr std::array<const char*, 17> names = {
        "unknown",
        "up-to-date",
        "update needed",
        "waiting for other downloads",
        "download in progress",
        "download paused",
        "download interrupted",
        "download error",
        "installer available",
        "installer start",
        "install in progress",
        "install complete",
        "install error",
        "uninstaller start",
        "uninstall in progress",
        "uninstall complete",
        "error",
    };
    // As unsigned, a negative value becomes a huge one, so a single comparison catches both ends.
    const auto value = static_cast<std::uint32_t>(status);
    return value < names.size() ? names[value] : "<error state unknown>";
}

} // namespace Corvane::UpdateManager
