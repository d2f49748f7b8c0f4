#pragma once

#include <string>

namespace Corvane::UpdateManager {

// Gives the staged folder `staged` every entry of the folder `old` (the one it is to replace) that it lacks,
// so that nothing a user or the product kept there is lost when one takes the other's place: a file as a
// hard link (a copy with the same bits where the file system or the system's rules allow no link), a link
// as the same link, a folder made and filled the same way, with the old folder's bits. A folder that both
// hold is gone through in turn and gets the old folder's bits (the release's own folders get theirs after
// this). What the staged folder holds already is the release's and stays, but a folder is never given up for
// a file or a link, nor the other way round: that is a fault. Sockets, devices and pipes are not carried.
// Both are open folders on one file system; `where` is the old one's path below the destination. False with
// the path of the first entry that could not be carried in `at` and the reason in `why`.
bool CarryOver(int old, int staged, const std::string& where, std::string& at, std::string& why);

} // namespace Corvane::UpdateManager
