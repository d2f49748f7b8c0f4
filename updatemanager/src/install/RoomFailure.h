#pragma once

#include "updatemanager/src/archive/ArchiveFault.h"
#include "updatemanager/src/model/Installer.h"
#include "updatemanager/src/model/RoomShortage.h"

#include <string>

namespace Corvane::UpdateManager {

// The shortage that an unpack stopped for lack of room tells (`fault`, ArchiveFault::noRoom), for the
// downloaded `archive` going into `destination`: the room that the update takes on that disk in all (the
// download and its confirmation too, when they lie there) and how much more than is free it needs once
// nothing of the update is left there. An unpack that met a full disk while writing tells only that: the
// update takes at least its download there, and how much more it lacks is not known.
RoomShortage ShortageOf(const ArchiveFault& fault, const std::string& archive, const std::string& destination);

// The install of `installer` fails for lack of room (`shortage`): the downloaded `file` goes with its
// confirmation, so that nothing of the update takes room on the disk (its staging folder must be gone
// already), and its failure says how much room the update needs and how much more than the disk has free
// then (UpdateFailure::Code::NoRoom). That is no refusal of the installer, and nothing is offered to run by
// hand: a later run, once room is made, downloads it again. The caller sets the status.
void FailForRoom(Installer& installer, const std::string& file, RoomShortage shortage);

} // namespace Corvane::UpdateManager
