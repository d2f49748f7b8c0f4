#pragma once

#include "basictools/LogLevel.h"
#include "basictools/LogSink.h"
#include "updatemanager/src/model/ProductKey.h"

#include <boost/filesystem/path.hpp>

#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace ScannerTest {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const boost::filesystem::path& path() const { return root; }
    // `relative` under the folder, as text.
    std::string at(const std::string& relative) const { return (root / relative).string(); }

    // Writes `content` to `relative`, creating the folders on the way; returns the full path.
    std::string write(const std::string& relative, const std::string& content) const;

    // An application bundle `relative` whose Contents/Info.plist holds `plist` as it stands.
    std::string bundle(const std::string& relative, const std::string& plist) const;

    // An application bundle whose Info.plist gives the two version keys (an empty text leaves a key out).
    std::string bundleWithVersions(const std::string& relative, const std::string& bundleVersion,
                                   const std::string& shortVersion) const;

private:
    boost::filesystem::path root;
};

// Sets HOME (the base of the "<user>" folder) for one test and puts the old value back.
class ScopedHome
{
public:
    explicit ScopedHome(const std::string& value);
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::optional<std::string> saved;
};

// An XML property list whose top-level dictionary holds `entries` (already written as XML).
std::string plistDocument(const std::string& entries);

// Captures every line of the process log while it lives, with console output and the categories the
// scanner uses turned on down to Debug.
class CapturedLog : public Corvane::LogSink
{
public:
    struct Entry
    {
        std::string category;
        std::string level;
        std::string message;
    };

    CapturedLog();
    ~CapturedLog() override;
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    void onLogLine(const std::string& line) override;

    std::vector<Entry> entries() const;
    // How many lines have exactly this category, level and message.
    std::size_t count(const std::string& category, Corvane::LogLevel level, const std::string& message) const;
    bool has(const std::string& category, Corvane::LogLevel level, const std::string& message) const
    {
        return count(category, level, message) > 0;
    }
    // The messages of the lines with this category and level, in order.
    std::vector<std::string> messages(const std::string& category, Corvane::LogLevel level) const;
    void clear();

private:
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

} // namespace ScannerTest

namespace Corvane::UpdateManager {
// Readable keys in test failures.
inline void PrintTo(const ProductKey& key, std::ostream* out) { *out << "(" << key.id << ", " << key.type << ")"; }
} // namespace Corvane::UpdateManager
