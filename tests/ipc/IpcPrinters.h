#pragma once

#include "ipc/IPCErrorCode.h"

#include <ostream>

namespace Corvane::IPC {

// Readable codes in test failure messages.
inline void PrintTo(const IPCErrorCode& error, std::ostream* out) { *out << "code " << error.code; }

} // namespace Corvane::IPC
