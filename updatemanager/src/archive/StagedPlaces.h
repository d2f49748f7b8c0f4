#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {

// The places below the staging folder that the entries staged so far take, in the order they came. An entry
// of a growing archive is refused here where the checked unpacker would refuse the whole archive: at the
// place of an earlier entry, below an earlier file, as a file where an earlier entry made a folder, or with a
// path that differs only in the case of ASCII letters from an earlier one (on a file system that ignores
// case one would replace the other).
class StagedPlaces
{
public:
    // Why an entry at `elements` (a folder when `folder`) cannot come after the entries placed; empty when
    // it can.
    std::string conflict(const std::vector<std::string>& elements, bool folder) const;
    // Takes the place of an entry that conflicts with none placed.
    void place(const std::vector<std::string>& elements, bool folder);
    // Whether the path of `elements[0..count)` is the place or a parent of an entry placed.
    bool taken(const std::vector<std::string>& elements, std::size_t count) const;
    void clear() { places.clear(); }

private:
    enum class Use
    {
        Parent, // a folder made only as the parent of entries
        Folder,
        File
    };
    struct Place
    {
        std::string spelled;
        Use use;
    };

    std::map<std::string, Place> places; // by path with ASCII letters in lower case
};

} // namespace Corvane::UpdateManager
