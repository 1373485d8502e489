/*
 * Plays the same calls on two JSON writers, one that appends text to a string and one that builds
 * a value, and demands the same result from both. The value's own printed form is the reference
 * for the text. Further tests cover key order, appending to a string already in use, and the
 * refusal of strings that are not UTF-8.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/json/JsonWriter.hpp"

namespace tw::platform::json {
namespace {

// One sequence of writer calls, played on both writers.
struct WriteCase {
    std::string name;
    std::function<void(TextWriter&)> text;
    std::function<void(TreeWriter&)> tree;
};

// Turns one body into two lambdas, so both writers get exactly the same calls with their own
// overloads. The body is a single macro argument: commas within parentheses are fine, but one
// outside them would split it.
#define BOTH(body) [](TextWriter& w) { body; }, [](TreeWriter& w) { body; }

// The text is what the tree prints, byte for byte: a reply written straight as text must read
// the same as the value it stands for, whatever its strings and numbers hold.
TEST(JsonWriterTest, TextIsWhatTheSameValueBuiltAsATreePrints) {
    // The string with an embedded null is built with its length, 3 + 1 + 4 + 1 = 9 characters;
    // without it, the string would end after the third.
    const std::vector<WriteCase> cases = {
        {"flat object of every kind of value",
         BOTH(w.beginObject(); w.key("b"); w.value(true); w.key("f"); w.value(false); w.key("i");
              w.value(-536854528); w.key("u"); w.value(65535u); w.key("s"); w.value("pd charger");
              w.endObject())},
        {"integers at their limits",
         BOTH(w.beginArray(); w.value(std::numeric_limits<std::int64_t>::min());
              w.value(std::numeric_limits<std::int64_t>::max());
              w.value(std::numeric_limits<std::uint64_t>::max()); w.value(0); w.value(-1LL);
              w.endArray())},
        {"strings that need escaping or are not ASCII",
         BOTH(w.beginArray(); w.value("say \"hi\""); w.value("back\\slash");
              w.value("tab\tnew\nline\r\b\f"); w.value(std::string("nul\0bell\x07", 9));
              w.value("\x7f"); w.value("Caf\xc3\xa9 \xe2\x9a\xa1"); w.value(""); w.endArray())},
        {"keys that need escaping",
         BOTH(w.beginObject(); w.key("System Capabilities"); w.value(7); w.key("q\"k\\");
              w.value(1); w.key(""); w.value(2); w.endObject())},
        {"nested and empty containers",
         BOTH(w.beginObject(); w.key("empty"); w.beginObject(); w.endObject(); w.key("list");
              w.beginArray(); w.beginArray(); w.endArray(); w.beginObject(); w.key("x"); w.value(1);
              w.endObject(); w.value(2); w.endArray(); w.key("after"); w.value(3); w.endObject())},
        {"a lone value", BOTH(w.value(42))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "head:";  // appended after what is there
        TextWriter textWriter(text);
        c.text(textWriter);
        TreeWriter treeWriter;
        c.tree(treeWriter);
        const OrderedJson tree = treeWriter.take();
        EXPECT_EQ(text, "head:" + tree.dump());
        // Skips the 5 characters of the prefix. Reading the text back shows that it is valid JSON
        // for the same value, not merely the same bytes.
        EXPECT_EQ(OrderedJson::parse(text.substr(5)), tree);
    }
}

TEST(JsonWriterTest, TheTreeKeepsKeysInTheOrderWritten) {
    TreeWriter w;
    w.beginObject();
    // These keys are in neither rising nor falling order, so no sorted container could pass by
    // chance.
    for (const char* key : {"z", "a", "m"}) {
        w.key(key);
        w.value(1);
    }
    w.endObject();
    const OrderedJson tree = w.take();
    std::vector<std::string> keys;
    for (auto it = tree.begin(); it != tree.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
}

TEST(JsonWriterTest, AppendDumpAddsToWhatIsThereAndRefusesTextThatIsNotUtf8) {
    std::string out = "xy";
    // A braced list of pairs that each start with a string becomes an object, not an array of
    // arrays.
    const OrderedJson value = {{"a", 1}, {"b", "two"}};
    appendDump(value, out);
    EXPECT_EQ(out, "xy" + value.dump());

    std::string bad;
    // The byte 0xff never occurs in UTF-8. Building the value accepts it, and the exception comes
    // when it is printed.
    EXPECT_THROW(appendDump(OrderedJson("\xff"), bad), OrderedJson::exception);
    std::string text;
    TextWriter w(text);
    // 0xc3 opens a two-byte sequence whose second byte is absent, so the text writer must refuse
    // it as well.
    EXPECT_THROW(w.value("\xc3"), OrderedJson::exception);
}

}  // namespace
}  // namespace tw::platform::json
