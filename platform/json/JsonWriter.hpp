#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json/JsonFwd.hpp"

// Writers for JSON a program composes itself, one call per key and value, in order. The same
// sequence of calls gives either the text (compact, byte for byte what OrderedJson::dump()
// prints for the same values) or the value, so a message that is only ever sent can be written
// straight into its frame without building a tree first, and still be built as a tree where
// one is wanted. Keys are taken as given: a writer of an object names each key once.
namespace tw::platform::json {

template <class T>
concept JsonInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

class TextWriter {
  public:
    // Appends to `out`, which may already hold other text (a frame's header).
    explicit TextWriter(std::string& out) : out_(out) {}

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    void key(std::string_view name);

    void value(bool v);
    void value(std::string_view v);
    void value(const char* v) { value(std::string_view(v)); }
    template <JsonInteger T>
    void value(T v) {
        if constexpr (std::is_signed_v<T>) {
            integer(static_cast<std::int64_t>(v));
        } else {
            unsignedInteger(static_cast<std::uint64_t>(v));
        }
    }
    // Fractions print differently from one JSON library to the next; nothing written this way
    // carries one.
    void value(double) = delete;
    void value(float) = delete;

  private:
    void open(char bracket);
    void close(char bracket);
    void separate();
    void string(std::string_view v);
    void integer(std::int64_t v);
    void unsignedInteger(std::uint64_t v);

    std::string& out_;
    // Per open level: whether something was written in it yet (a comma goes before the next).
    std::vector<bool> written_;
    bool afterKey_ = false;
};

class TreeWriter {
  public:
    void beginObject() { open(OrderedJson::object()); }
    void endObject() { stack_.pop_back(); }
    void beginArray() { open(OrderedJson::array()); }
    void endArray() { stack_.pop_back(); }
    void key(std::string_view name) { key_ = name; }

    void value(bool v) { add(OrderedJson(v)); }
    void value(std::string_view v) { add(OrderedJson(std::string(v))); }
    void value(const char* v) { value(std::string_view(v)); }
    template <JsonInteger T>
    void value(T v) {
        add(OrderedJson(v));
    }
    void value(double) = delete;
    void value(float) = delete;

    // The finished value; the writer is spent.
    OrderedJson take() { return std::move(root_); }

  private:
    void open(OrderedJson empty);
    OrderedJson& add(OrderedJson v);

    OrderedJson root_;
    std::vector<OrderedJson*> stack_;
    std::string key_;
};

// Appends value.dump() to `out` without making the text a string of its own first. Throws what
// dump() throws (text that is not UTF-8); what was appended by then is left in `out`.
void appendDump(const OrderedJson& value, std::string& out);

}  // namespace tw::platform::json
