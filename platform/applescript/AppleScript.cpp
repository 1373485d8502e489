/*
 * Reads the one accepted script form strictly from left to right, and escapes text for its
 * literals. Both helpers consume what they match from the front of the same view, so their calls
 * must follow the order of the form, and the fixed pieces carry the spaces around the literals.
 */
#include "platform/applescript/AppleScript.hpp"

namespace tw::platform::applescript {

namespace {

// Reads a string literal at the start of `text` and moves past it.
std::optional<std::string> stringLiteral(std::string_view& text) {
    if (text.empty() || text.front() != '"') return std::nullopt;
    std::string value;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') {
            if (i + 1 >= text.size()) return std::nullopt;
            char next = text[++i];
            // Only the two escapes the application writes; the others would change the text.
            if (next != '\\' && next != '"') return std::nullopt;
            value += next;
        } else if (c == '"') {
            // The view moves only on success: from "a\"b" with prompt, the value is a"b and the
            // rest starts at the space before with.
            text.remove_prefix(i + 1);
            return value;
        } else {
            value += c;
        }
    }
    // The text ended before a closing quote.
    return std::nullopt;
}

bool word(std::string_view& text, std::string_view expected) {
    if (!text.starts_with(expected)) return false;
    text.remove_prefix(expected.size());
    return true;
}

}  // namespace

std::optional<AdministratorShellScript> parseAdministratorShellScript(std::string_view source) {
    AdministratorShellScript parsed;
    if (!word(source, "do shell script ")) return std::nullopt;
    auto script = stringLiteral(source);
    if (!script || !word(source, " with prompt ")) return std::nullopt;
    auto prompt = stringLiteral(source);
    // Nothing may follow the last words, not even a newline.
    if (!prompt || !word(source, " with administrator privileges") || !source.empty())
        return std::nullopt;
    return AdministratorShellScript{std::move(*script), std::move(*prompt)};
}

std::string escapeStringLiteral(std::string_view text) {
    std::string out;
    for (char c : text) {
        // A bare quote would end the literal early and a bare backslash would swallow the next
        // character, so a"b becomes a\"b.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace tw::platform::applescript
