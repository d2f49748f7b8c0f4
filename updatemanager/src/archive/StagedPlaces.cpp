/*
 * Keeps a map of the paths taken by staged entries and their parents, keyed by case-folded path,
 * so that a new entry can be tested against earlier ones. The caller asks conflict first and calls
 * place only when the answer is empty, since place itself checks nothing.
 */
#include "updatemanager/src/archive/StagedPlaces.h"

namespace Corvane::UpdateManager {
namespace {

std::string Joined(const std::vector<std::string>& elements, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += (i == 0 ? "" : "/") + elements[i];
    return path;
}

// Letters beyond ASCII are left as they are, as the checked unpacker leaves them.
std::string FoldedCase(std::string path)
{
    for (char& c : path)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return path;
}

} // namespace

std::string StagedPlaces::conflict(const std::vector<std::string>& elements, bool folder) const
{
    // Going from the topmost parent down, the first clash found is the one reported.
    for (std::size_t count = 1; count <= elements.size(); ++count)
    {
        const std::string path = Joined(elements, count);
        const auto known = places.find(FoldedCase(path));
        if (known == places.end())
            continue;
        if (known->second.spelled != path)
            return "its path " + path + " differs only in case from " + known->second.spelled + " of an earlier entry";
        const bool own = count == elements.size();
        if (!own && known->second.use == Use::File)
            return "it lies below the file " + path + " of an earlier entry";
        // A folder known only as a parent may still get its own entry: "a/b" followed by the
        // folder "a" passes, a second folder "a" does not.
        if (own && known->second.use != Use::Parent)
            return "it lands at the place of an earlier entry";
        if (own && !folder)
            return "it is a file where an earlier entry has the folder " + path;
    }
    return {};
}

void StagedPlaces::place(const std::vector<std::string>& elements, bool folder)
{
    for (std::size_t count = 1; count < elements.size(); ++count)
    {
        const std::string path = Joined(elements, count);
        // emplace leaves a known folder as it is; overwriting it with Parent would let a duplicate
        // folder entry through.
        places.emplace(FoldedCase(path), Place{path, Use::Parent});
    }
    const std::string path = Joined(elements, elements.size());
    // Assignment, unlike emplace, turns a mere parent into a folder with an entry of its own.
    places[FoldedCase(path)] = Place{path, folder ? Use::Folder : Use::File};
}

bool StagedPlaces::taken(const std::vector<std::string>& elements, std::size_t count) const
{
    return places.count(FoldedCase(Joined(elements, count))) != 0;
}

} // namespace Corvane::UpdateManager
