#pragma once

#include <string>

namespace Corvane::Tools {

// A file on its way to `target`: written in full under a temporary name in the target's folder (created when
// missing), then moved into place by one rename, so that a reader sees the old file or the new one, never
// half of it. A staged file that is not committed is removed at destruction. Failures throw PublishError.
class StagedFile
{
public:
    static StagedFile withContent(const std::string& target, const std::string& content);
    static StagedFile copyOf(const std::string& target, const std::string& source);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    const std::string& target() const { return targetPath; }
    const std::string& temporary() const { return temporaryPath; }

    // Renames the temporary file to the target, replacing what was there.
    void commit();

private:
    explicit StagedFile(std::string target);

    std::string targetPath;
    std::string temporaryPath;
    bool pending = true;
};

} // namespace Corvane::Tools
