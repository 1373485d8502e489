/*
 * Turns the text of a code requirement into a tree of conditions and judges facts about a piece of
 * code against it. parse() sends the text through tokenize() and then Parser, a recursive-descent
 * parser with one method per level of binding strength, and keeps the root beside the text.
 * isSatisfiedBy() walks that tree with evaluate(), and alternatives() flattens it with
 * alternativesOf(). Errors in the text are thrown during parsing, so a finished tree is complete
 * and the walks follow child pointers without null checks.
 */
#include "platform/security/Requirement.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <variant>
#include <vector>

#include "platform/security/Crypto.hpp"
#include "platform/security/SecurityError.hpp"

namespace tw::platform::security {

// A node is either a leaf with one condition or an And or Or with two children. Nodes are held as
// const, so copies of a Requirement can share one tree. A new kind of leaf needs its own branch in
// evaluate(), whose last else stands for Or, and in alternativesOf(), whose last else stands for
// And.
struct Requirement::Node {
    struct Identifier {
        std::string value;
    };
    struct AnchorAppleGeneric {};
    struct LeafOrganizationalUnit {
        std::string value;
    };
    struct CodeDirectoryHash {
        std::string hex;  // lower case
    };
    struct And {
        std::shared_ptr<const Node> left, right;
    };
    struct Or {
        std::shared_ptr<const Node> left, right;
    };
    std::variant<Identifier, AnchorAppleGeneric, LeafOrganizationalUnit, CodeDirectoryHash, And, Or>
        term;
};

namespace {

using Node = Requirement::Node;
using NodePtr = std::shared_ptr<const Node>;

// For a string or a hash, `text` is the unescaped content without the quotes or the H.
struct Token {
    enum class Type { word, string, hash, open, close, openBracket, closeBracket, equals, end };
    Type type;
    std::string text;
    std::size_t position;  // 1-based character of its start
};

// [[noreturn]] lets value() and parsePrimary() end in a call to this without a return statement.
[[noreturn]] void malformed(const std::string& detail, std::size_t position) {
    throw SecurityError(SecurityError::Kind::malformedRequirement,
                        "The code requirement is malformed: " + detail + " (at character " +
                            std::to_string(position) + ")");
}

// The dot makes subject.OU a single word. The cast is needed because isalnum() is undefined for
// negative char values.
bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-';
}

// Splits the text into tokens, dropping blanks between them. For cert leaf[subject.OU] these are
// the words cert and leaf, an opening bracket, the word subject.OU, a closing bracket and the end
// token.
std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> out;
    std::size_t i = 0;
    // Returns the content and leaves `i` just past the closing quote. `start` is passed in because
    // `i` has moved on by the time an unclosed string is noticed; for a hash it is the position of
    // the H.
    auto quoted = [&](std::size_t start) {
        // `i` is at the opening quote.
        std::string value;
        ++i;
        for (;;) {
            if (i >= text.size()) malformed("a quoted string is not closed", start + 1);
            char c = text[i];
            if (c == '"') {
                ++i;
                return value;
            }
            // A backslash takes the next character as it stands, so \" gives a quote and \n gives
            // the letter n. At the end of the text there is nothing to take, and the string counts
            // as unclosed.
            if (c == '\\') {
                if (i + 1 >= text.size()) malformed("a quoted string is not closed", start + 1);
                value.push_back(text[i + 1]);
                i += 2;
                continue;
            }
            value.push_back(c);
            ++i;
        }
    };
    while (i < text.size()) {
        char c = text[i];
        std::size_t start = i;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (c == '(') {
            out.push_back({Token::Type::open, "(", start + 1});
            ++i;
        } else if (c == ')') {
            out.push_back({Token::Type::close, ")", start + 1});
            ++i;
        } else if (c == '[') {
            out.push_back({Token::Type::openBracket, "[", start + 1});
            ++i;
        } else if (c == ']') {
            out.push_back({Token::Type::closeBracket, "]", start + 1});
            ++i;
        } else if (c == '=') {
            out.push_back({Token::Type::equals, "=", start + 1});
            ++i;
        } else if (c == '"') {
            out.push_back({Token::Type::string, quoted(start), start + 1});
        } else if (c == 'H' && i + 1 < text.size() && text[i + 1] == '"') {
            // Moves from the H to the quote, where quoted() expects `i`. This branch has to come
            // before the word branch, which would read the H as a word of its own.
            ++i;
            out.push_back({Token::Type::hash, quoted(start), start + 1});
        } else if (isWordChar(c)) {
            while (i < text.size() && isWordChar(text[i])) ++i;
            // Keywords get no type of their own; the parser tells them apart by their text.
            out.push_back(
                {Token::Type::word, std::string(text.substr(start, i - start)), start + 1});
        } else {
            malformed(std::string("the character '") + c + "' has no meaning here", start + 1);
        }
    }
    // The parser relies on this token to stop. Its position is one past the text, so in a text of
    // 10 characters a missing part is reported at character 11.
    out.push_back({Token::Type::end, "", text.size() + 1});
    return out;
}

std::string describe(const Token& t) {
    switch (t.type) {
        case Token::Type::end:
            return "the end of the text";
        case Token::Type::string:
            return "the string \"" + t.text + "\"";
        case Token::Type::hash:
            return "a hash";
        default:
            return "\"" + t.text + "\"";
    }
}

// Serves one parse, since the position and the counters are not reset. The token list must end
// with an end token. It does not change after construction, so references from peek() stay valid
// while `pos_` moves on.
class Parser {
  public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    // Accepts the whole text or nothing: in identifier a b the condition ends after a, and the
    // leftover b is refused.
    NodePtr parse() {
        if (peek().type == Token::Type::end) malformed("the requirement is empty", peek().position);
        NodePtr root = parseOr();
        if (peek().type != Token::Type::end) {
            malformed(describe(peek()) + " follows a complete requirement", peek().position);
        }
        return root;
    }

  private:
    const Token& peek() const { return tokens_[pos_]; }
    // Stays on the end token once there, which keeps peek() in range however often this is called.
    const Token& next() {
        const Token& t = tokens_[pos_];
        if (t.type != Token::Type::end) ++pos_;
        return t;
    }
    // The type is compared too, so the quoted string "or" is not taken for the operator.
    bool peekWord(std::string_view w) const {
        return peek().type == Token::Type::word && peek().text == w;
    }

    // The loosest level. Its operands come from parseAnd(), so A or B and C becomes Or(A, And(B,
    // C)). The loop groups to the left: A or B or C becomes Or(Or(A, B), C).
    NodePtr parseOr() {
        NodePtr left = parseAnd();
        while (peekWord("or")) {
            next();
            NodePtr right = parseAnd();
            left = std::make_shared<Node>(Node{Node::Or{left, right}});
        }
        return left;
    }

    // Works like parseOr() one level tighter. Its operands come from parsePrimary(), so an "or"
    // below an "and" needs parentheses.
    NodePtr parseAnd() {
        NodePtr left = parsePrimary();
        while (peekWord("and")) {
            next();
            NodePtr right = parsePrimary();
            left = std::make_shared<Node>(Node{Node::And{left, right}});
        }
        return left;
    }

    // A quoted string or a plain name, after `what`.
    std::string value(const std::string& what) {
        // An unquoted and/or is not accepted as a value. In identifier and anchor apple generic
        // the missing name is therefore reported, where otherwise "and" would become the name.
        // Quoted, both words are ordinary values.
        const Token& t = peek();
        if (t.type == Token::Type::string ||
            (t.type == Token::Type::word && t.text != "and" && t.text != "or")) {
            next();
            return t.text;
        }
        malformed("expected a quoted value after " + what + " but found " + describe(t),
                  t.position);
    }

    void expect(Token::Type type, const std::string& what, const std::string& after) {
        const Token& t = peek();
        if (t.type != type) {
            malformed("expected " + what + " after " + after + " but found " + describe(t),
                      t.position);
        }
        next();
    }

    // Parses one condition or one group in parentheses. Each kind of condition checks a token
    // before consuming it, so an error points at the first token that does not fit.
    NodePtr parsePrimary() {
        const Token& t = peek();
        // A group counts as a term beside those inside it, so (A and B) makes 3. The limit also
        // bounds the height of the left-leaning tree that a long chain of "and" or "or" builds,
        // which `depth_` does not see.
        if (++terms_ > kMaxTerms) {
            malformed("it has more than " + std::to_string(kMaxTerms) + " terms", t.position);
        }
        if (t.type == Token::Type::open) {
            if (++depth_ > kMaxDepth) {
                malformed(
                    "parentheses nest more than " + std::to_string(kMaxDepth) + " levels deep",
                    t.position);
            }
            next();
            NodePtr inner = parseOr();
            // `depth_` counts the groups open at this moment, not their total: (A) and (B) reaches
            // depth 1 twice.
            --depth_;
            if (peek().type != Token::Type::close) {
                // `t` is still the opening parenthesis, so the message can name both places.
                malformed("expected \")\" to close the \"(\" at character " +
                              std::to_string(t.position) + " but found " + describe(peek()),
                          peek().position);
            }
            next();
            return inner;
        }
        if (t.type != Token::Type::word) {
            malformed("expected a requirement but found " + describe(t), t.position);
        }
        if (t.text == "identifier") {
            next();
            // The equals sign is optional here, unlike after leaf[subject.OU], where expect()
            // insists on it.
            if (peek().type == Token::Type::equals) next();
            return std::make_shared<Node>(Node{Node::Identifier{value("\"identifier\"")}});
        }
        if (t.text == "anchor") {
            next();
            if (!peekWord("apple")) {
                malformed("the only anchor that can be required is \"anchor apple generic\"",
                          peek().position);
            }
            next();
            if (!peekWord("generic")) {
                malformed("the only anchor that can be required is \"anchor apple generic\"",
                          peek().position);
            }
            next();
            return std::make_shared<Node>(Node{Node::AnchorAppleGeneric{}});
        }
        if (t.text == "certificate" || t.text == "cert") {
            next();
            if (!peekWord("leaf")) {
                malformed("only the leaf certificate can be checked, not " + describe(peek()),
                          peek().position);
            }
            next();
            expect(Token::Type::openBracket, "\"[\"", "\"leaf\"");
            if (!peekWord("subject.OU")) {
                malformed("only the field subject.OU of a certificate can be checked, not " +
                              describe(peek()),
                          peek().position);
            }
            next();
            expect(Token::Type::closeBracket, "\"]\"", "\"subject.OU\"");
            expect(Token::Type::equals, "\"=\"", "\"leaf[subject.OU]\"");
            return std::make_shared<Node>(Node{Node::LeafOrganizationalUnit{value("\"=\"")}});
        }
        if (t.text == "cdhash") {
            next();
            const Token& h = peek();
            if (h.type != Token::Type::hash) {
                malformed(
                    "expected a hash written H\"...\" after \"cdhash\" but found " + describe(h),
                    h.position);
            }
            std::array<std::uint8_t, 20> hash{};
            // The 20-byte array makes fromHex() demand exactly 40 digits, so a shortened hash is
            // refused here and cannot turn into a condition that never matches.
            if (!crypto::fromHex(h.text, hash)) {
                malformed("a cdhash is 40 hexadecimal digits", h.position);
            }
            next();
            // Writing the bytes out again gives lower case whatever the text used, the form
            // evaluate() compares with.
            return std::make_shared<Node>(Node{Node::CodeDirectoryHash{crypto::toHex(hash)}});
        }
        // Reached when an operator stands where a condition should start, as in A or and B.
        if (t.text == "and" || t.text == "or") {
            malformed("\"" + t.text + "\" needs a requirement on each side", t.position);
        }
        malformed("\"" + t.text + "\" is not a known kind of requirement", t.position);
    }

    // Parsing, judging and freeing a requirement recurse once per level of parentheses and per
    // "and"/"or", so both are bounded far above anything a signer writes.
    static constexpr std::size_t kMaxDepth = 32;
    static constexpr std::size_t kMaxTerms = 256;

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::size_t terms_ = 0;
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Judges the tree recursively; && and || skip the right side once the left one decides.
// Identifiers and organisational units must match exactly, including case, while the cdhash from
// the facts is lowered first to match the stored form.
bool evaluate(const Node& node, const CodeFacts& facts) {
    return std::visit(
        [&](const auto& term) -> bool {
            using T = std::decay_t<decltype(term)>;
            if constexpr (std::is_same_v<T, Node::Identifier>) {
                return facts.identifier == term.value;
            } else if constexpr (std::is_same_v<T, Node::AnchorAppleGeneric>) {
                return facts.anchoredAtTrustAnchor;
            } else if constexpr (std::is_same_v<T, Node::LeafOrganizationalUnit>) {
                // Code without a leaf certificate has no unit, which makes the condition false
                // before the optional is read.
                return facts.leafOrganizationalUnit && *facts.leafOrganizationalUnit == term.value;
            } else if constexpr (std::is_same_v<T, Node::CodeDirectoryHash>) {
                return lower(facts.cdhash) == term.hex;
            } else if constexpr (std::is_same_v<T, Node::And>) {
                return evaluate(*term.left, facts) && evaluate(*term.right, facts);
            } else {
                return evaluate(*term.left, facts) || evaluate(*term.right, facts);
            }
        },
        node.term);
}

using Alternatives = std::vector<std::vector<RequirementCondition>>;

// Builds the lists from the leaves up. A leaf gives one alternative with one condition, Or puts
// the lists of both sides one after the other, and And combines each alternative on the left with
// each on the right. Nothing is merged or simplified: A or A gives two alternatives.
Alternatives alternativesOf(const Node& node, std::size_t limit) {
    auto tooMany = [&] {
        throw SecurityError(
            SecurityError::Kind::malformedRequirement,
            "The code requirement has more than " + std::to_string(limit) + " alternatives");
    };
    return std::visit(
        [&](const auto& term) -> Alternatives {
            using T = std::decay_t<decltype(term)>;
            using K = RequirementCondition::Kind;
            if constexpr (std::is_same_v<T, Node::Identifier>) {
                return {{{K::identifier, term.value}}};
            } else if constexpr (std::is_same_v<T, Node::AnchorAppleGeneric>) {
                return {{{K::anchorAppleGeneric, ""}}};
            } else if constexpr (std::is_same_v<T, Node::LeafOrganizationalUnit>) {
                return {{{K::leafOrganizationalUnit, term.value}}};
            } else if constexpr (std::is_same_v<T, Node::CodeDirectoryHash>) {
                return {{{K::cdhash, term.hex}}};
            } else if constexpr (std::is_same_v<T, Node::Or>) {
                Alternatives out = alternativesOf(*term.left, limit);
                Alternatives right = alternativesOf(*term.right, limit);
                // Tested before joining, at each Or and And on the way up, so an oversized
                // requirement is refused before its combined list is built.
                if (out.size() + right.size() > limit) tooMany();
                out.insert(out.end(), right.begin(), right.end());
                return out;
            } else {
                Alternatives left = alternativesOf(*term.left, limit);
                Alternatives right = alternativesOf(*term.right, limit);
                // And multiplies where Or adds: with a limit of 64, two sides of 10 alternatives
                // would make 100 and are refused, while joined by "or" they make 20 and pass.
                if (left.size() * right.size() > limit) tooMany();
                Alternatives out;
                for (const auto& l : left) {
                    for (const auto& r : right) {
                        // For (A or B) and (C or D) this yields AC, AD, BC, BD, with the left
                        // conditions first in each list.
                        auto both = l;
                        both.insert(both.end(), r.begin(), r.end());
                        out.push_back(std::move(both));
                    }
                }
                return out;
            }
        },
        node.term);
}

}  // namespace

// Keeps the text exactly as given, for use in messages. Either this throws or `root_` points to a
// complete tree.
Requirement Requirement::parse(std::string_view text) {
    Requirement r;
    r.text_ = std::string(text);
    r.root_ = Parser(tokenize(text)).parse();
    return r;
}

// Needs an object made by parse(), which is what sets `root_`; the same holds for alternatives().
bool Requirement::isSatisfiedBy(const CodeFacts& facts) const {
    return evaluate(*root_, facts);
}

std::vector<std::vector<RequirementCondition>> Requirement::alternatives(std::size_t limit) const {
    return alternativesOf(*root_, limit);
}

}  // namespace tw::platform::security
