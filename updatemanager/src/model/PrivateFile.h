#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace Corvane::UpdateManager {

// The small files that this updater keeps for the user alone (the record of installed versions, the rollout
// bucket): read only when they are the user's own, written whole under a fresh name and renamed into place,
// so that a reader finds the old file or the new one, never half of one. The block map made for a kept base
// is written the same way.

// The folder of this updater's private state for the user: "Library/Application Support/Corvane" in the home
// folder ($HOME). Empty when HOME is not set or is not an absolute path.
std::string PrivateStateFolder();

// The text of the file at `path` when it is this user's own regular file (not a link, not writable by others)
// of at most `largest` bytes; an empty text when nothing is there; nullopt, with why, otherwise.
std::optional<std::string> ReadPrivateFile(const std::string& path, off_t largest, std::string& why);

// Writes `text` as the file `path`: through a fresh file beside it (mode 0600, flushed to the disk) that is
// renamed into place. False, with why, when it cannot be written; nothing is left behind then.
bool ReplacePrivateFile(const std::string& path, const std::string& text, std::string& why);

} // namespace Corvane::UpdateManager
