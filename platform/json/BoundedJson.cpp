#include "platform/json/BoundedJson.hpp"

namespace tw::platform::json {

namespace {

// Counts nesting on a first, value-free pass, so that a text that is too deep is refused before
// any value is built from it.
class DepthCheck : public nlohmann::json_sax<OrderedJson> {
  public:
    explicit DepthCheck(std::size_t maxDepth) : maxDepth_(maxDepth) {}

    bool tooDeep() const { return tooDeep_; }

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    bool enter() {
        if (++depth_ <= maxDepth_) return true;
        tooDeep_ = true;
        return false;
    }
    bool leave() {
        --depth_;
        return true;
    }

    std::size_t maxDepth_;
    std::size_t depth_ = 0;
    bool tooDeep_ = false;
};

// Builds the value in the same pass that counts nesting, and gives up at the first level too deep:
// what was built by then is never deeper than the bound, and is thrown away.
class DepthBoundBuilder {
  public:
    using Builder = nlohmann::detail::json_sax_dom_parser<OrderedJson>;
    using number_integer_t = Builder::number_integer_t;
    using number_unsigned_t = Builder::number_unsigned_t;
    using number_float_t = Builder::number_float_t;
    using string_t = Builder::string_t;
    using binary_t = Builder::binary_t;

    DepthBoundBuilder(OrderedJson& value, std::size_t maxDepth)
        : builder_(value, false), maxDepth_(maxDepth) {}

    bool tooDeep() const { return tooDeep_; }
    bool errored() const { return builder_.is_errored(); }

    bool null() { return builder_.null(); }
    bool boolean(bool v) { return builder_.boolean(v); }
    bool number_integer(number_integer_t v) { return builder_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return builder_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return builder_.number_float(v, s); }
    bool string(string_t& v) { return builder_.string(v); }
    bool binary(binary_t& v) { return builder_.binary(v); }
    bool start_object(std::size_t n) { return enter() && builder_.start_object(n); }
    bool key(string_t& k) { return builder_.key(k); }
    bool end_object() {
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t n) { return enter() && builder_.start_array(n); }
    bool end_array() {
        --depth_;
        return builder_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
        return builder_.parse_error(position, token, e);
    }

  private:
    bool enter() {
        if (++depth_ <= maxDepth_) return true;
        tooDeep_ = true;
        return false;
    }

    Builder builder_;
    std::size_t maxDepth_;
    std::size_t depth_ = 0;
    bool tooDeep_ = false;
};

}  // namespace

bool nestsDeeperThan(std::string_view text, std::size_t maxDepth) {
    DepthCheck check(maxDepth);
    OrderedJson::sax_parse(text, &check, nlohmann::json::input_format_t::json, false);
    return check.tooDeep();
}

BoundedParse parseBounded(std::string_view text, std::size_t maxDepth) {
    BoundedParse result;
    DepthBoundBuilder builder(result.value, maxDepth);
    const bool wellFormed =
        OrderedJson::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
    if (builder.tooDeep()) {
        result.value = OrderedJson(OrderedJson::value_t::discarded);
        result.error = "nests more than " + std::to_string(maxDepth) + " levels deep";
        return result;
    }
    if (!wellFormed || builder.errored()) {
        result.value = OrderedJson(OrderedJson::value_t::discarded);
        result.error = "is not JSON";
    }
    return result;
}

}  // namespace tw::platform::json
