/*
 * Builds JSON from a sequence of calls, either as compact text appended to the caller's string or
 * as an OrderedJson tree. In the text form separate() runs before anything is written and decides
 * whether a comma is due. In the tree form add() places a value in the innermost open container,
 * the top of a pointer stack. Begin and end calls must balance, and an object member needs key()
 * before its value.
 */
#include "platform/json/JsonWriter.hpp"

#include <charconv>

namespace tw::platform::json {

namespace {

// Text that needs no escaping: printable ASCII but the quote and the backslash. Anything else
// goes through the library's own escaping, which also refuses text that is not UTF-8.
bool plain(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace

// For {"a":1,"b":2}, key("b") finds the level already written to and puts the comma; the 2 that
// follows finds afterKey_ set, clears it and adds nothing.
void TextWriter::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!written_.empty()) {
        if (written_.back()) out_.push_back(',');
        written_.back() = true;
    }
}

void TextWriter::open(char bracket) {
    separate();
    out_.push_back(bracket);
    written_.push_back(false);
}

void TextWriter::close(char bracket) {
    written_.pop_back();
    out_.push_back(bracket);
}

void TextWriter::key(std::string_view name) {
    separate();
    string(name);
    out_.push_back(':');
    afterKey_ = true;
}

void TextWriter::value(bool v) {
    separate();
    out_ += v ? "true" : "false";
}

void TextWriter::value(std::string_view v) {
    separate();
    string(v);
}

void TextWriter::string(std::string_view v) {
    if (plain(v)) {
        out_.reserve(out_.size() + v.size() + 2);
        out_.push_back('"');
        out_.append(v);
        out_.push_back('"');
    } else {
        // Text that is not UTF-8 throws here, after separate() may already have put a comma into
        // out_.
        out_ += OrderedJson(std::string(v)).dump();
    }
}

void TextWriter::integer(std::int64_t v) {
    separate();
    // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
    // room and its error code is not looked at.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out_.append(digits, end);
}

void TextWriter::unsignedInteger(std::uint64_t v) {
    separate();
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out_.append(digits, end);
}

void TreeWriter::open(OrderedJson empty) {
    if (stack_.empty()) {
        root_ = std::move(empty);
        stack_.push_back(&root_);
    } else {
        // The pointers on the stack stay valid because only the innermost container grows: a
        // parent can reallocate its elements only after the child pointing into them was closed
        // and popped.
        stack_.push_back(&add(std::move(empty)));
    }
}

OrderedJson& TreeWriter::add(OrderedJson v) {
    if (stack_.empty()) {
        root_ = std::move(v);
        return root_;
    }
    OrderedJson& parent = *stack_.back();
    if (parent.is_array()) {
        parent.push_back(std::move(v));
        return parent.back();
    }
    // Keys are unique by the writer's contract: appended without a search.
    auto& members = parent.get_ref<OrderedJson::object_t&>();
    members.emplace_back(std::move(key_), std::move(v));
    key_.clear();
    return members.back().second;
}

void appendDump(const OrderedJson& value, std::string& out) {
    nlohmann::detail::serializer<OrderedJson> serializer(
        nlohmann::detail::output_adapter<char, std::string>(out), ' ',
        nlohmann::detail::error_handler_t::strict);
    // No pretty printing and no ASCII-only escaping, as dump() does by default.
    serializer.dump(value, false, false, 0);
}

}  // namespace tw::platform::json
