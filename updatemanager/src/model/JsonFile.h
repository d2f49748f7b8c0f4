#pragma once

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Corvane::UpdateManager {

// Largest JSON file read from disk. Definitions, version and confirmation files are a few kilobytes; a
// property tree takes some hundred times the size of its text, so anything bigger is refused, not parsed.
constexpr std::uintmax_t maxJsonFileSize = 4u * 1024 * 1024;

// Deepest nesting of arrays and objects accepted. The JSON reader descends recursively, so a file of a
// few thousand opening brackets would otherwise exhaust the stack.
constexpr std::size_t maxJsonDepth = 128;

// Reads a JSON file into `tree` like boost's read_json, but only from a regular file within the limits
// above. Throws boost::property_tree::json_parser_error ("path(line): message") for a file that cannot
// be opened, is too large, nested too deeply or malformed.
void ReadJsonFile(const std::string& path, boost::property_tree::ptree& tree);

} // namespace Corvane::UpdateManager
