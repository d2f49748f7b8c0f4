#pragma once

#include <string>

namespace Corvane::Updater {

// What a run tells the user at its end when it did not install the update itself: one line, on the standard
// error stream and in the log, that says why in words the user can act on. The first reason given is the
// one told: later ones only follow from it.
class RunOutcome
{
public:
    explicit RunOutcome(std::string sku);

    // The update was not installed, because of `reason` (a sentence without its final full stop).
    void notInstalled(const std::string& reason);
    // The update to `version` failed, because of `reason`: a failure that the user can mend before the next
    // run (too little room on the disk, which the reason says where and how much).
    void failed(const std::string& version, const std::string& reason);
    // Another updater of the same product installed `version` while this one waited.
    void installedByOther(const std::string& version);
    // The release `version` exists, but its rollout (to `percent` % of installations) leaves this one out
    // for now: no failure, the product is as up to date as it may be.
    void notOffered(const std::string& version, int percent);
    // The product is at or beyond the described release `version` already (`installed` is what it is at):
    // no failure, nothing to do.
    void upToDate(const std::string& version, const std::string& installed);

    bool hasReason() const { return !text.empty(); }
    // Whether the line tells why the update was not installed (rather than that nothing failed).
    bool isFailure() const { return failure; }
    // The line to tell (without a newline), or empty when this run installed the update.
    const std::string& line() const { return text; }

    // Writes the line to the standard error stream and to the log, once; nothing when there is none.
    void report();

    // `sentence` as a clause of a longer one: no capital at its start (an acronym's stays), no full stop.
    static std::string clause(const std::string& sentence);

private:
    std::string sku;
    std::string text;
    bool failure = false;
    bool reported = false;
};

} // namespace Corvane::Updater
