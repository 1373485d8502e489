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

}  // namespace

bool nestsDeeperThan(std::string_view text, std::size_t maxDepth) {
    DepthCheck check(maxDepth);
    OrderedJson::sax_parse(text, &check, nlohmann::json::input_format_t::json, false);
    return check.tooDeep();
}

BoundedParse parseBounded(std::string_view text, std::size_t maxDepth) {
    BoundedParse result;
    DepthCheck check(maxDepth);
    const bool wellFormed =
        OrderedJson::sax_parse(text, &check, nlohmann::json::input_format_t::json, false);
    if (check.tooDeep()) {
        result.value = OrderedJson(OrderedJson::value_t::discarded);
        result.error = "nests more than " + std::to_string(maxDepth) + " levels deep";
        return result;
    }
    if (wellFormed) result.value = OrderedJson::parse(text, nullptr, false);
    if (!wellFormed || result.value.is_discarded()) {
        result.value = OrderedJson(OrderedJson::value_t::discarded);
        result.error = "is not JSON";
    }
    return result;
}

}  // namespace tw::platform::json
