#pragma once

#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Corvane {

// Largest file readFile accepts; anything bigger is refused as if it could not be opened.
constexpr std::uint64_t maxReadFileSize = 256ull * 1024 * 1024;

// Deepest element nesting loadXml accepts: the parser descends recursively, one level per element.
constexpr std::size_t maxXmlDepth = 256;

// The whole file as bytes; empty when it cannot be opened or sized (or is not a regular file). After a
// short read the string still has the full size, its unread tail being zero bytes.
std::string readFile(const std::string& path);

// Reads and parses an XML file in place into `document`; `buffer` receives the file's bytes and must
// outlive the document's nodes. Returns false when the file is empty or unreadable; throws CException
// on a syntax error or elements nested deeper than maxXmlDepth.
bool loadXml(const std::string& path, rapidxml::xml_document<char>& document, std::string& buffer,
             bool keepSpecialNodes);

} // namespace Corvane
