/*
 * Turns the text of an XML property list into a tree of Value objects, by recursive descent in a
 * single pass. parseXml hands the text to a Parser, which reads the prologue, the plist tag and
 * its one value; a branch is picked by tag name, and arrays and dicts recurse for what they hold.
 * The helpers share the position pos_, which only moves forward, so the order in which they are
 * called is the grammar. A mistake in the text ends the parse with a thrown Error, so a caller
 * gets a whole tree or nothing.
 */
#include "platform/plist/PropertyList.hpp"

#include <cctype>
#include <charconv>

#include "platform/Error.hpp"

namespace tw::platform::plist {

// Equal means the same alternative with equal content. Dict is a vector, so the same entries in
// another order compare unequal, and a Text compares as written: a real of 1.0 differs from one of
// 1.00.
bool Value::operator==(const Value& other) const {
    return v == other.v;
}

// The loop runs on after a match, so for the keys A, B, A the third entry's value is answered. The
// pointer leads into the caller's dict and holds only while that dict is alive and unchanged; it
// is null when no key matches.
const Value* find(const Dict& dict, std::string_view key) {
    const Value* found = nullptr;
    for (const auto& [k, v] : dict) {
        if (k == key) found = &v;
    }
    return found;
}

namespace {

class Parser {
  public:
    // Launch-daemon lists nest two or three levels; the limit only keeps a hostile file from
    // exhausting the stack.
    static constexpr std::size_t kMaxDepth = 64;

    explicit Parser(std::string_view text) : s_(text) {}

    Value document() {
        skipMisc();
        if (startsWith("<?xml")) {
            skipPast("?>");
            skipMisc();
        }
        if (startsWith("<!DOCTYPE")) {
            skipPast(">");
            skipMisc();
        }
        Tag plist = readTag();
        if (plist.name != "plist" || plist.closing) fail("expected <plist>");
        if (plist.empty) fail("the plist element is empty");
        skipMisc();
        // readTag accepts closing tags too, so for <plist></plist> it is value that refuses the
        // </plist>.
        Value root = value(readTag());
        skipMisc();
        Tag end = readTag();
        if (end.name != "plist" || !end.closing)
            fail("expected </plist> after the one top-level value");
        skipMisc();
        if (pos_ != s_.size()) fail("text follows </plist>");
        return root;
    }

  private:
    struct Tag {
        std::string name;
        bool closing = false;
        bool empty = false;  // <true/>
    };

    [[noreturn]] void fail(const std::string& what) const {
        int line = 1;
        for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) line += s_[i] == '\n' ? 1 : 0;
        throw Error("The property list is not valid: " + what + " (line " + std::to_string(line) +
                    ")");
    }

    // pos_ may equal the size of the text but must not pass it, since substr throws beyond that.
    // At the end it yields an empty view, which matches no marker.
    bool startsWith(std::string_view p) const { return s_.substr(pos_, p.size()) == p; }

    // On failure pos_ has not moved, so the message names the line where the search began.
    void skipPast(std::string_view end) {
        auto at = s_.find(end, pos_);
        if (at == std::string_view::npos) fail("\"" + std::string(end) + "\" is missing");
        pos_ = at + end.size();
    }

    // White space and comments.
    void skipMisc() {
        for (;;) {
            while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            if (startsWith("<!--")) {
                skipPast("-->");
                // White space or another comment may follow the one just skipped.
                continue;
            }
            return;
        }
    }

    // Keeps the name and the two slash flags and drops the attributes: <plist version="1.0"> gives
    // the name plist, cut at the first white space.
    Tag readTag() {
        skipMisc();
        if (pos_ >= s_.size() || s_[pos_] != '<') fail("expected an element");
        auto close = s_.find('>', pos_);
        if (close == std::string_view::npos) fail("an element is not closed");
        std::string_view inner = s_.substr(pos_ + 1, close - pos_ - 1);
        pos_ = close + 1;
        Tag t;
        if (!inner.empty() && inner.front() == '/') {
            t.closing = true;
            inner.remove_prefix(1);
        }
        // The slash must go before the name is cut, or <true/> would give the name "true/".
        if (!inner.empty() && inner.back() == '/') {
            t.empty = true;
            inner.remove_suffix(1);
        }
        std::size_t n = 0;
        while (n < inner.size() && !std::isspace(static_cast<unsigned char>(inner[n]))) ++n;
        t.name = std::string(inner.substr(0, n));
        if (t.name.empty()) fail("an element has no name");
        return t;
    }

    // Character data up to the next '<', with entities decoded.
    std::string text() {
        std::string out;
        while (pos_ < s_.size() && s_[pos_] != '<') {
            char c = s_[pos_];
            if (c != '&') {
                out.push_back(c);
                ++pos_;
                continue;
            }
            auto semi = s_.find(';', pos_);
            if (semi == std::string_view::npos) fail("an entity is not closed");
            std::string_view entity = s_.substr(pos_ + 1, semi - pos_ - 1);
            if (entity == "amp") {
                out.push_back('&');
            } else if (entity == "lt") {
                out.push_back('<');
            } else if (entity == "gt") {
                out.push_back('>');
            } else if (entity == "quot") {
                out.push_back('"');
            } else if (entity == "apos") {
                out.push_back('\'');
            } else if (entity.size() > 1 && entity[0] == '#') {
                unsigned code = 0;
                bool hex = entity[1] == 'x';
                auto digits = entity.substr(hex ? 2 : 1);
                auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code,
                                                 hex ? 16 : 10);
                // Both &#65; and &#x41; arrive here as 65. from_chars stops at the first character
                // that is no digit of the base, so the end check is what refuses &#6z; while
                // missing digits show up in ec.
                if (ec != std::errc() || end != digits.data() + digits.size() || code == 0 ||
                    code > 0x10FFFF) {
                    fail("the character reference &" + std::string(entity) + "; is not valid");
                }
                appendUtf8(out, code);
            } else {
                fail("the entity &" + std::string(entity) + "; is not known");
            }
            // Until here pos_ stays on the ampersand, so the failures above name the line where
            // the entity starts.
            pos_ = semi + 1;
        }
        return out;
    }

    // The leading byte tells the length and each further byte carries six bits: 0x20AC takes the
    // third branch and becomes E2 82 AC.
    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    void expectEnd(const std::string& name) {
        Tag end = readTag();
        if (!end.closing || end.name != name) fail("expected </" + name + ">");
    }

    // <string/> has no end tag to consume. Otherwise the text runs to the next '<' with its white
    // space kept, and a nested element fails in expectEnd.
    std::string textElement(const Tag& open) {
        if (open.empty) return "";
        std::string t = text();
        expectEnd(open.name);
        return t;
    }

    Value value(const Tag& open) {
        if (open.closing) fail("unexpected </" + open.name + ">");
        const std::string& n = open.name;
        if (n == "true" || n == "false") {
            // <true></true> is accepted as well as <true/>, but only the former has an end tag to
            // read.
            if (!open.empty) expectEnd(n);
            return Value{n == "true"};
        }
        if (n == "string") return Value{textElement(open)};
        if (n == "integer") {
            std::string t = textElement(open);
            std::int64_t v = 0;
            auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
            // from_chars takes a leading minus but neither a plus nor white space. The end check
            // refuses "12 " and ec reports a number beyond 64 bits.
            if (t.empty() || ec != std::errc() || end != t.data() + t.size())
                fail("\"" + t + "\" is not an integer");
            return Value{v};
        }
        if (n == "real" || n == "date" || n == "data") return Value{Text{n, textElement(open)}};
        if (n == "array") {
            Array items;
            // Returns before Nesting is built, so an empty array or dict does not count as a
            // level.
            if (open.empty) return Value{items};
            Nesting nesting(*this);
            for (;;) {
                Tag t = readTag();
                // Any other closing tag goes on to value, which refuses it, so </dict> cannot end
                // an array.
                if (t.closing && t.name == "array") break;
                items.push_back(value(t));
            }
            return Value{items};
        }
        if (n == "dict") {
            Dict entries;
            if (open.empty) return Value{entries};
            Nesting nesting(*this);
            for (;;) {
                Tag t = readTag();
                if (t.closing && t.name == "dict") break;
                if (t.name != "key" || t.closing) fail("expected <key> in a dict");
                std::string key = textElement(t);
                Tag v = readTag();
                // value would refuse a closing tag too; checking here lets the message name the
                // key.
                if (v.closing) fail("the key \"" + key + "\" has no value");
                entries.push_back(DictEntry{std::move(key), value(v)});
            }
            return Value{entries};
        }
        fail("<" + n + "> is not a property-list element");
    }

    // One level of array or dict; the parser recurses per level, so the depth is bounded.
    class Nesting {
      public:
        // Level 64 passes and level 65 fails.
        explicit Nesting(Parser& parser) : parser_(parser) {
            if (++parser_.depth_ > kMaxDepth) {
                parser_.fail("arrays and dicts nest more than " + std::to_string(kMaxDepth) +
                             " levels deep");
            }
        }
        // Gives the level back when the container ends, so siblings do not add up: a hundred
        // filled arrays side by side in one dict reach depth 2.
        ~Nesting() { --parser_.depth_; }
        // A copy would lower the depth a second time for one level.
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

      private:
        Parser& parser_;
    };

    // Only a view: the caller's text must outlive the parser. The finished Value owns its strings
    // and does not depend on it.
    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
};

}  // namespace

Value parseXml(std::string_view text) {
    return Parser(text).document();
}

}  // namespace tw::platform::plist
