#pragma once

#include <sys/types.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/JsonFwd.hpp"

namespace tw::macsim {

// The preference domains of the Mac's users as the system keeps them: user, then domain, then
// keys. Who may change them is the machine's to judge.
class Preferences {
  public:
    std::optional<OrderedJson> value(uid_t user, std::string_view domain,
                                     std::string_view key) const;
    // One synchronisation of a domain: `set` is written over it, then `remove` taken out.
    void synchronize(uid_t user, std::string_view domain, const OrderedJson& set,
                     const std::vector<std::string>& remove);
    // One domain's keys (an empty object when it had none), to be changed in place.
    OrderedJson& domain(uid_t user, std::string_view domain);

    // Every domain, as an array of {"uid", "domain", "values"}.
    OrderedJson saved() const;
    // Takes the entries of a saved array that have that shape and ignores the rest.
    void restore(const OrderedJson& saved);

  private:
    std::map<uid_t, std::map<std::string, OrderedJson, std::less<>>> domains_;
};

}  // namespace tw::macsim
