#include "platform/json/BoundedJson.hpp"

#include <string>
#include <utility>
#include <vector>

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
//
// The members of an open object or array are gathered in a list of their own and moved into the
// value, sized once, when it closes. Grown one member at a time, an ordered object's storage
// copies every member it holds whenever it grows (its keys are const, so nothing can be moved),
// nested dictionaries and all. A key given twice keeps its first place and takes its last value,
// as the library's own builder does.
class DepthBoundBuilder {
  public:
    using number_integer_t = OrderedJson::number_integer_t;
    using number_unsigned_t = OrderedJson::number_unsigned_t;
    using number_float_t = OrderedJson::number_float_t;
    using string_t = OrderedJson::string_t;
    using binary_t = OrderedJson::binary_t;

    DepthBoundBuilder(OrderedJson& value, std::size_t maxDepth)
        : root_(value), maxDepth_(maxDepth) {}

    bool tooDeep() const { return tooDeep_; }
    bool errored() const { return errored_; }

    bool null() { return put(OrderedJson(nullptr)); }
    bool boolean(bool v) { return put(OrderedJson(v)); }
    bool number_integer(number_integer_t v) { return put(OrderedJson(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(OrderedJson(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(OrderedJson(v)); }
    bool string(string_t& v) { return put(OrderedJson(v)); }
    bool binary(binary_t& v) { return put(OrderedJson(std::move(v))); }
    bool start_object(std::size_t) { return open(true); }
    bool key(string_t& k) {
        Level& level = levels_[depth_ - 1];
        auto& members = level.members;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].first == k) {
                level.slot = i;
                return true;
            }
        }
        level.slot = members.size();
        members.emplace_back(k, nullptr);
        return true;
    }
    bool end_object() {
        Level& level = levels_[--depth_];
        OrderedJson object(OrderedJson::value_t::object);
        auto& members = object.get_ref<OrderedJson::object_t&>();
        members.reserve(level.members.size());
        for (auto& [k, v] : level.members) members.emplace_back(std::move(k), std::move(v));
        level.members.clear();
        return put(std::move(object));
    }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() {
        Level& level = levels_[--depth_];
        OrderedJson array(OrderedJson::value_t::array);
        auto& items = array.get_ref<OrderedJson::array_t&>();
        items.reserve(level.items.size());
        for (auto& item : level.items) items.push_back(std::move(item));
        level.items.clear();
        return put(std::move(array));
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        errored_ = true;
        return false;
    }

  private:
    struct Level {
        bool object = false;
        std::vector<std::pair<std::string, OrderedJson>> members;
        std::size_t slot = 0;  // the member the next value goes to
        std::vector<OrderedJson> items;
    };

    bool open(bool object) {
        if (++depth_ > maxDepth_) {
            tooDeep_ = true;
            return false;
        }
        // Levels are kept once made, so their lists keep their room for the next container.
        if (levels_.size() < depth_) levels_.emplace_back();
        levels_[depth_ - 1].object = object;
        return true;
    }

    bool put(OrderedJson&& value) {
        if (depth_ == 0) {
            root_ = std::move(value);
            return true;
        }
        Level& level = levels_[depth_ - 1];
        if (level.object) {
            level.members[level.slot].second = std::move(value);
        } else {
            level.items.push_back(std::move(value));
        }
        return true;
    }

    OrderedJson& root_;
    std::size_t maxDepth_;
    std::size_t depth_ = 0;
    bool tooDeep_ = false;
    bool errored_ = false;
    std::vector<Level> levels_;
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
