/*
 * Decides whether a link leads out of the destination by walking its target on paper, with
 * `lookup` supplying the links that exist. Text is split into elements, targets of unsuitable form
 * are refused first, and the rest is followed one element at a time.
 */
#include "updatemanager/src/archive/LinkResolution.h"

#include <deque>

namespace Corvane::UpdateManager {
namespace {

constexpr int maxLinksFollowed = 40; // as the system's own limit on a path's links

bool UsableTarget(const std::string& target)
{
    return !target.empty() && target.front() != '/' && target.find('\\') == std::string::npos
           && target.find('\0') == std::string::npos;
}

} // namespace

std::vector<std::string> PathElements(const std::string& path)
{
    std::vector<std::string> elements;
    std::size_t start = 0;
    // With `<=`, "a/" gets a last round at its end, whose empty element is dropped; `start` then
    // passes the size and the loop stops.
    while (start <= path.size())
    {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string element = path.substr(start, slash - start);
        if (!element.empty() && element != ".")
            elements.push_back(element);
        start = slash + 1;
    }
    return elements;
}

bool ClimbsOnlyFirst(const std::string& target)
{
    bool named = false;
    for (const std::string& element : PathElements(target))
    {
        if (element != "..")
            named = true;
        else if (named)
            return false;
    }
    return true;
}

bool LinkStaysInside(const std::vector<std::string>& folder, const std::string& target, const LinkLookup& lookup)
{
    if (!UsableTarget(target) || !ClimbsOnlyFirst(target))
        return false;
    std::vector<std::string> position = folder;
    const std::vector<std::string> first = PathElements(target);
    std::deque<std::string> pending(first.begin(), first.end());
    int followed = 0;
    while (!pending.empty())
    {
        const std::string element = pending.front();
        pending.pop_front();
        if (element == "..")
        {
            // An empty position is the destination itself, so another ".." would leave it.
            if (position.empty())
                return false;
            position.pop_back();
            continue;
        }
        position.push_back(element);
        const std::optional<std::string> next = lookup(position);
        if (!next)
            continue;
        if (++followed > maxLinksFollowed || !UsableTarget(*next))
            return false;
        // A link's target counts from the folder holding the link, so its name comes off and its
        // elements go before those still pending. In the destination itself, with "b" linking to
        // "d", the target "b/c" leads to "d/c".
        position.pop_back();
        const std::vector<std::string> elements = PathElements(*next);
        pending.insert(pending.begin(), elements.begin(), elements.end());
    }
    return true;
}

} // namespace Corvane::UpdateManager
