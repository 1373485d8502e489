#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/json/JsonFwd.hpp"
#include "platform/mac/Transport.hpp"

// Stand-in for CoreFoundation preferences addressed by domain, user and host. As there, values
// set are held by the process until the domain is synchronised; synchronising sends them to the
// Mac, which keeps the domains of its users and may refuse (then synchronise answers false and
// the values stay pending).
namespace tw::platform::cf {

using Value = OrderedJson;

enum class PreferencesUser { current, any };
enum class PreferencesHost { current, any };

class PreferencesService {
  public:
    virtual ~PreferencesService() = default;
    // Sets (or, with none, removes) a key; nothing reaches the Mac before synchronize.
    virtual void setValue(std::string_view key, std::optional<Value> value, std::string_view domain,
                          PreferencesUser user, PreferencesHost host) = 0;
    virtual std::optional<Value> copyValue(std::string_view key, std::string_view domain,
                                           PreferencesUser user, PreferencesHost host) = 0;
    virtual bool synchronize(std::string_view domain, PreferencesUser user,
                             PreferencesHost host) = 0;
};

class MacPreferences : public PreferencesService {
  public:
    explicit MacPreferences(std::shared_ptr<mac::Transport> transport = nullptr);
    void setValue(std::string_view key, std::optional<Value> value, std::string_view domain,
                  PreferencesUser user, PreferencesHost host) override;
    std::optional<Value> copyValue(std::string_view key, std::string_view domain,
                                   PreferencesUser user, PreferencesHost host) override;
    bool synchronize(std::string_view domain, PreferencesUser user, PreferencesHost host) override;

  private:
    using Address = std::tuple<std::string, PreferencesUser, PreferencesHost>;
    std::shared_ptr<mac::Transport> transport_;
    std::mutex mutex_;
    // Pending changes per domain address; a removal is a null value.
    std::map<Address, std::map<std::string, std::optional<Value>>> pending_;
};

std::string_view userName(PreferencesUser user);
std::string_view hostName(PreferencesHost host);

PreferencesService& systemPreferences();

}  // namespace tw::platform::cf
