#pragma once

#include "platform/UniqueDescriptor.h"
#include "updatemanager/src/archive/StagingFolder.h"
#include "updatemanager/src/archive/StreamingUnpacker.h"
#include "updatemanager/src/install/ArchiveExtractor.h"
#include "updatemanager/src/model/GrowingFile.h"
#include "updatemanager/src/model/Installer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Corvane::UpdateManager {

// The unpack of a ZIP installer that runs while the installer downloads: the download tells its follower
// (source()) how far the file holds its bytes, a StreamingUnpacker writes the entries into a staging folder
// beside the download as they arrive, and the install, once the download was verified, only checks what was
// staged against the archive's directory, writes what the stream could not settle and commits it all into
// the destination by renames. Until that commit nothing reaches the destination; a failed check, a cancel or
// a killed process leaves it as it was.
class StreamedUnpack
{
public:
    enum class Outcome
    {
        Installed,
        Failed,  // the archive was refused, could not be unpacked or does not fit its disk: `failure` says how
        Refused, // the release's signature was refused: the installer's status and error text say so
        Unused  // nothing usable was staged (the download was not verified as this file, it was replaced,
                // the stream failed): the install goes the usual way
    };

    // Starts following `file` (created empty when missing), the installer being downloaded, whose install
    // goes into `destination` (its file system decides where the staging folder lies: beside the download
    // when it can); `size` is the installer's announced size. When nothing can be staged, staging() is false
    // and the install goes the usual way.
    StreamedUnpack(const std::string& file, const std::string& destination, std::uint64_t size);
    // Stops the unpacker and removes the staging folder with what it holds (unless it was committed).
    ~StreamedUnpack();
    StreamedUnpack(const StreamedUnpack&) = delete;
    StreamedUnpack& operator=(const StreamedUnpack&) = delete;

    const std::string& file() const { return path; }
    bool staging() const { return unpacker != nullptr; }
    std::shared_ptr<GrowingFile> source() const { return growing; }

    // The download of the file ended verified, its bytes having the MD5 `md5` (set by whoever watched the
    // download end).
    void downloadVerified(const std::string& md5);

    // Installs the staged archive into `installer.unpackFolder` (or the download's folder), once the download
    // was verified against `installer.checksum` (and, with keys, the file's signature checks out), telling
    // `installer.installProgress` how far it is. What is left to write must fit in the room of the
    // destination's disk: the entries staged already take theirs.
    Outcome install(Installer& installer, ExtractFailure& failure);

private:
    // Whether the download ended in this run, verified as `checksum`.
    bool downloadEnded(const std::string& checksum, std::string& why) const;
    // Whether the staged entries may be installed as the file now on disk: the file is still the one
    // followed, and the entries were read from its last generation.
    bool usable(const StreamingUnpacker::Result& staged, std::string& why) const;
    // Waits for the unpacker, telling `installer.installProgress` of the bytes written.
    StreamingUnpacker::Result waitForUnpacker(Installer& installer);

    std::string path;
    std::string destinationFolder;
    std::shared_ptr<GrowingFile> growing = std::make_shared<GrowingFile>();
    Platform::UniqueDescriptor archive;
    StagingFolder folder;
    std::unique_ptr<StreamingUnpacker> unpacker;
    mutable std::mutex verifiedMutex;
    std::string verifiedMd5;
};

} // namespace Corvane::UpdateManager
