/*
 * Asks the kernel for the identity of a socket's peer and compares it with this process's
 * effective user.
 */
#include "platform/linux/PeerCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

namespace Corvane::Platform {

std::optional<PeerCredentials> PeerCredentials::of(int socketDescriptor)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // An answer of another size counts as failure, so no partly filled identity is returned.
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

bool PeerCredentials::isRootOrSameUser() const { return uid == 0 || uid == ::geteuid(); }

} // namespace Corvane::Platform
