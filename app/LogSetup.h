#pragma once

namespace Corvane::Updater {

// Configures the run's log (once the command line has been accepted): the default log (see
// DefaultLogSettings.h) in the user's logs folder, "~/Library/Logs/Corvane", completed or changed by the
// bundle's "updater-log.conf" when there is one (read as any log configuration file). Every output file is
// kept below a size limit. A log that cannot be written is reported on the standard error stream and the
// run goes on without it.
void setUpLog();

} // namespace Corvane::Updater
