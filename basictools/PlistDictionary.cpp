/*
 * Loads an XML property list and looks up values in its top dictionary. A successful load sets the
 * dictionary pointer that the lookups start from; without it they find nothing. Keys and values
 * are sibling elements, so a value is found by locating its key and stepping to the next node.
 */
#include "basictools/PlistDictionary.h"

#include "basictools/xml_tools.h"

#include <cstring>
#include <exception>

namespace Corvane {
namespace {
// The length is compared first because rapidxml names need not end in a null character.
bool named(const rapidxml::xml_node<char>* node, const char* name)
{
    return node != nullptr && node->name_size() == std::strlen(name)
        && std::memcmp(node->name(), name, node->name_size()) == 0;
}
} // namespace

bool PlistDictionary::load(const std::string& path)
{
    // Reset first, so that a failed load does not leave a pointer to the previous dictionary.
    dictionary = nullptr;
    try
    {
        if (!loadXml(path, document, buffer, false))
            return false;
    }
    catch (const std::exception&)
    {
        return false;
    }
    Node* plist = document.first_node("plist");
    if (plist == nullptr)
        return false;
    dictionary = plist->first_node("dict");
    return dictionary != nullptr;
}

const PlistDictionary::Node* PlistDictionary::valueFor(const std::string& key) const
{
    const Node* found = keyNode(key);
    return found != nullptr ? found->next_sibling() : nullptr;
}

// Walks direct children only, so keys of nested dictionaries are not found. The returned node
// belongs to the document member and must not outlive this object.
const PlistDictionary::Node* PlistDictionary::keyNode(const std::string& key) const
{
    if (dictionary == nullptr)
        return nullptr;
    for (const Node* child = dictionary->first_node(); child != nullptr; child = child->next_sibling())
    {
        if (child->type() != rapidxml::node_element || !named(child, "key"))
            continue;
        if (std::string(child->value(), child->value_size()) == key)
            return child;
    }
    return nullptr;
}

bool PlistDictionary::isString(const Node* node) { return node != nullptr && named(node, "string"); }

std::string PlistDictionary::text(const Node* node)
{
    return node == nullptr ? std::string() : std::string(node->value(), node->value_size());
}

std::string PlistDictionary::PlistString(const std::string& key, const std::string& defaultValue) const
{
    const Node* value = valueFor(key);
    // A missing key gives a null value, which isString rejects, so it takes the default just like
    // a key followed by an "integer" element.
    return isString(value) ? text(value) : defaultValue;
}

} // namespace Corvane
