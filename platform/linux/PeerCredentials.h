#pragma once

#include <optional>

#include <sys/types.h>

namespace Corvane::Platform {

// Who is at the other end of a connected local socket, as the kernel reports it.
struct PeerCredentials
{
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;

    static std::optional<PeerCredentials> of(int socketDescriptor);

    // True for the system administrator (root) and for this process's own user.
    bool isRootOrSameUser() const;
};

} // namespace Corvane::Platform
