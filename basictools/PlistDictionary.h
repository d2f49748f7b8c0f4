#pragma once

#include <rapidxml/rapidxml.hpp>

#include <string>

namespace Corvane {

// The top-level dictionary of an XML property list ("plist" element, first "dict" child).
class PlistDictionary
{
public:
    using Node = rapidxml::xml_node<char>;

    PlistDictionary() = default;
    PlistDictionary(const PlistDictionary&) = delete;
    PlistDictionary& operator=(const PlistDictionary&) = delete;

    // Loads the file; false (and no dictionary) when it cannot be read or parsed or holds no dictionary.
    bool load(const std::string& path);
    bool hasDictionary() const { return dictionary != nullptr; }

    // The first "key" element whose text is `key`; null when there is none.
    const Node* keyNode(const std::string& key) const;

    // The element that follows that key; null when there is no such key or nothing follows it.
    const Node* valueFor(const std::string& key) const;

    // The text of the "string" value of `key`, or `defaultValue` for any other case.
    std::string PlistString(const std::string& key, const std::string& defaultValue) const;

    static bool isString(const Node* node);
    static std::string text(const Node* node);

private:
    std::string buffer;
    rapidxml::xml_document<char> document;
    Node* dictionary = nullptr;
};

} // namespace Corvane
