#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "platform/desktop/PowerAssertions.hpp"

namespace tw::testing {

// Power assertions held in memory. A type listed in `failing` is refused with `failure`, as a
// system without an idle inhibitor refuses it.
class FakePowerAssertions final : public platform::desktop::PowerAssertions {
  public:
    using AssertionType = platform::desktop::AssertionType;
    using AssertionID = platform::desktop::AssertionID;

    struct Held {
        AssertionType type;
        std::string name;
    };

    platform::desktop::AssertionResult create(AssertionType type, std::string_view name) override {
        ++createCalls;
        if (failing.contains(type)) return {0, failure};
        AssertionID id = nextId++;
        held.emplace(id, Held{type, std::string(name)});
        return {id, {}};
    }

    void release(AssertionID id) override {
        if (id != 0) ++releaseCalls;
        held.erase(id);
    }

    int count(AssertionType type) const {
        int n = 0;
        for (const auto& [id, h] : held) n += h.type == type ? 1 : 0;
        return n;
    }

    std::map<AssertionID, Held> held;
    std::set<AssertionType> failing;
    std::string failure = "The idle inhibitor is not available.";
    int createCalls = 0;
    int releaseCalls = 0;

  private:
    AssertionID nextId = 1;
};

}  // namespace tw::testing
