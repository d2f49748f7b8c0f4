// The publishing tool: puts a release into a resources folder that the project's resources server, nginx or
// any static host that honours byte ranges can serve to the updater. See ReleaseCommandLine::usage.

#include "tools/publish-release/PublishError.h"
#include "tools/publish-release/ReleaseCommandLine.h"
#include "tools/publish-release/ReleasePublisher.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

// Prints one published file, indented under the headline that main writes first. The block map
// line appears only when a map was published, which a non-empty path tells.
void report(const char* what, const Corvane::Tools::PublishedFile& file)
{
    std::cout << "  " << what << ": " << file.path << " (" << file.size << " bytes, MD5 " << file.checksum
              << ")\n    served at " << file.url << "\n";
    if (!file.blockMap.path.empty())
        std::cout << "    block map: " << file.blockMap.path << " (" << file.blockMap.size << " bytes)\n";
}

} // namespace

int main(int argc, char** argv)
{
    using namespace Corvane::Tools;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (ReleaseCommandLine::asksForHelp(arguments))
    {
        std::cout << ReleaseCommandLine::usage() << std::endl;
        // Usage shown because no arguments were given counts as a failure for a calling script;
        // usage that was asked for does not.
        return arguments.empty() ? 1 : 0;
    }
    try
    {
        const Release release = ReleaseCommandLine::parse(arguments);
        // The publisher gets its own copy of the release, so `release` stays usable for the report
        // below.
        const PublishedRelease published = ReleasePublisher(release).publish();
        const std::string id = release.sku.empty() ? release.productId : release.sku;
        // A change of share rewrites descriptions alone, so there are no files to report and the
        // branch returns early. It dereferences release.rollout, and so relies on a share being
        // set whenever changesShareOnly() is true.
        if (release.changesShareOnly())
        {
            std::cout << "Rolled " << id << " " << release.version << " out to " << release.rollout->percent()
                      << " % of installations in " << release.folder << "\n";
            for (const std::string& path : published.descriptions)
                std::cout << "  description: " << path << "\n";
            return 0;
        }
        std::cout << "Published " << id << " " << release.version << " in " << release.folder << "\n";
        // Taken from the result, not from release.rollout: a release published again without a
        // share keeps the one it had, which only the result can tell.
        if (published.share)
            std::cout << "  offered to " << published.share->percent() << " % of installations\n";
        report("installer", published.installer);
        if (!published.armInstaller.path.empty())
            report("ARM installer", published.armInstaller);
        for (const PublishedFile& component : published.components)
            report("component", component);
        for (const std::string& path : published.descriptions)
            std::cout << "  description: " << path << "\n";
        for (const std::string& path : published.removed)
            std::cout << "  removed the earlier ARM description: " << path << "\n";
        if (!published.signedBy.empty())
            std::cout << "  signed: updaters that trust this public key accept the release\n" << published.signedBy;
        // Puts the report out before the warnings, so that they follow it when both streams end in
        // the same terminal or log. Warnings leave the exit status at 0, because the release was
        // published.
        std::cout.flush();
        for (const std::string& warning : published.warnings)
            std::cerr << "publish-release: warning: " << warning << "\n";
        return 0;
    }
    catch (const PublishError& error)
    {
        std::cerr << "publish-release: " << error.what() << "\nNothing was changed.\n";
        return 1;
    }
}
