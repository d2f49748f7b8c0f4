#pragma once

namespace Corvane::Updater {

// Marks every open descriptor from `lowest` up close-on-exec, so that a program this process becomes (the
// relaunched product) inherits none of them: the log file, locks, sockets. The descriptors stay usable here
// until the exec succeeds.
void markDescriptorsCloseOnExec(int lowest);

} // namespace Corvane::Updater
