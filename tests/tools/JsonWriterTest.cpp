/*
 * Checks the JSON writer in two ways: against the exact text expected, and by parsing its output
 * with Boost's property tree reader and comparing the result with the input. The parameterised
 * test covers the escaping of single strings, the other one the nesting of objects and arrays.
 */
#include "tools/json/JsonWriter.h"

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace Corvane::Tools {
namespace {

using boost::property_tree::ptree;

// Throws on malformed JSON, which makes the calling test fail.
ptree readBack(const std::string& json)
{
    std::istringstream in(json);
    ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree;
}

struct TextCase
{
    const char* name;
    std::string text;
    std::string quoted;
};

class JsonWriterText : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(JsonWriterText, IsQuotedSoThatTheReaderGivesItBack)
{
    const TextCase& c = GetParam();
    // The exact text is checked as well, because the reader would accept other escapes for the
    // same string.
    EXPECT_EQ(JsonWriter::quoted(c.text), c.quoted);
    ptree tree;
    tree.put("value", c.text);
    EXPECT_EQ(readBack(JsonWriter::document(tree)).get<std::string>("value"), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonWriterText,
    ::testing::Values(TextCase{"Empty", "", "\"\""}, TextCase{"Plain", "2.0", "\"2.0\""},
                      TextCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      TextCase{"LineBreaksAndTab", "a\nb\r\tc", "\"a\\nb\\r\\tc\""},
                      TextCase{"OtherControl", std::string("a\x01z", 3), "\"a\\u0001z\""},
                      TextCase{"Utf8KeptAsItIs", "\xE2\x80\x9CQuoted\xE2\x80\x9D \xC3\xA9", // “Quoted” é
                               "\"\xE2\x80\x9CQuoted\xE2\x80\x9D \xC3\xA9\""},
                      TextCase{"SlashAndHtml", "<p>a/b</p>", "\"<p>a/b</p>\""}),
    [](const ::testing::TestParamInfo<TextCase>& p) { return std::string(p.param.name); });

TEST(JsonWriter, WritesObjectsArraysAndStringsThatReadBackTheSame)
{
    ptree element;
    element.put("product_sku", "sku");
    // The dots split the path, so this creates three nested levels: links, product_page and href.
    element.put("links.product_page.href", "https://example.invalid/");
    ptree list;
    ptree first;
    first.put("name", "a");
    // A property tree has no array type; children with empty keys stand for the elements.
    list.push_back({"", first});
    list.push_back({"", ptree("b")});
    element.add_child("components", list);
    ptree resources;
    resources.push_back({"", element});
    ptree tree;
    tree.add_child("resources", resources);

    const std::string text = JsonWriter::document(tree);
    EXPECT_EQ(readBack(text), tree);
    // Comparing trees cannot tell an array from an object with empty keys, so the brackets are
    // looked for in the text.
    EXPECT_NE(text.find("\"resources\": ["), std::string::npos) << text;
    EXPECT_NE(text.find("\"links\": {"), std::string::npos) << text;
    EXPECT_EQ(JsonWriter::document(ptree()), "{}\n");
}

} // namespace
} // namespace Corvane::Tools
