#include "platform/EntryExchange.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace Corvane::Platform {

ExchangeResult exchangeEntries(int folder, const std::string& name, int otherFolder, const std::string& otherName)
{
    if (::renameat2(folder, name.c_str(), otherFolder, otherName.c_str(), RENAME_EXCHANGE) == 0)
        return ExchangeResult::Exchanged;
    // EINVAL: a file system without the exchange (or a flag this kernel does not know); ENOSYS: no renameat2.
    return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ? ExchangeResult::Unsupported
                                                                      : ExchangeResult::Failed;
}

} // namespace Corvane::Platform
