#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "macsim/Machine.hpp"
#include "platform/Error.hpp"

// Turns requests on the Mac's two sockets into calls on the machine. The daemon and the
// in-process transport both answer through a router, so tests exercise the very handlers the
// daemon runs. Extra services (launchd, ...) register their own operations with add().
namespace tw::macsim {

enum class Channel { client, control };

struct RequestContext {
    Channel channel = Channel::client;
    uid_t uid = 0;  // the peer's uid as the kernel reports it
    pid_t pid = 0;
};

// A request whose fields are missing or of the wrong type; what() is the reply's sentence.
class RequestError : public tw::Error {
  public:
    using tw::Error::Error;
};

// What a subscribe request asks for.
struct SubscriptionRequest {
    std::set<std::string> names;
    bool powerSources = false;
};

class RequestRouter {
  public:
    using Handler =
        std::function<OrderedJson(const OrderedJson& request, const RequestContext& context)>;

    // A handler that appends its reply's text to `out` itself (a reply read often and sent
    // as it is made, never looked at as a value on the way).
    using TextHandler = std::function<void(const OrderedJson& request,
                                           const RequestContext& context, std::string& out)>;

    explicit RequestRouter(Machine& machine);

    // Adds (or replaces) the handler of an operation on a channel. A handler validates every
    // field before it changes anything; it throws RequestError (or any tw::Error) to refuse.
    void add(Channel channel, std::string op, Handler handler);
    void addText(Channel channel, std::string op, TextHandler handler);

    // One reply for one request; never throws. Unknown operations, malformed fields and
    // refusals answer {"ok": false, "error": sentence}.
    OrderedJson handle(const OrderedJson& request, const RequestContext& context);
    OrderedJson handleText(std::string_view text, const RequestContext& context);
    // The same reply as text (what handle(...).dump() gives), appended to `out`; never throws.
    void handleInto(const OrderedJson& request, const RequestContext& context, std::string& out);

    // One SMC record frame (see platform/mac/Protocol.hpp) and its reply frame; never throws.
    // Malformed frames answer the platform's bad-argument result.
    std::string handleSMCFrame(std::string_view payload, const RequestContext& context);

    // Validates a subscribe request (which the connection layer keeps).
    static SubscriptionRequest parseSubscription(const OrderedJson& request);

    Machine& machine() { return machine_; }

  private:
    using Route = std::variant<Handler, TextHandler>;

    void addClientOperations();
    void addControlOperations();
    // The route of the request's operation, or none with the reply that refuses the request.
    const Route* route(const OrderedJson& request, const RequestContext& context,
                       OrderedJson& refusal) const;

    Machine& machine_;
    std::map<std::pair<Channel, std::string>, Route, std::less<>> handlers_;
};

// Field access that refuses a missing field or a wrong type with RequestError.
namespace field {
std::string string(const OrderedJson& request, std::string_view name);
std::optional<std::string> optionalString(const OrderedJson& request, std::string_view name);
double number(const OrderedJson& request, std::string_view name, double min, double max);
std::optional<double> optionalNumber(const OrderedJson& request, std::string_view name, double min,
                                     double max);
long long integer(const OrderedJson& request, std::string_view name, long long min, long long max);
std::optional<long long> optionalInteger(const OrderedJson& request, std::string_view name,
                                         long long min, long long max);
bool boolean(const OrderedJson& request, std::string_view name);
std::optional<bool> optionalBoolean(const OrderedJson& request, std::string_view name);
std::vector<std::string> strings(const OrderedJson& request, std::string_view name,
                                 std::size_t maxCount);
}  // namespace field

OrderedJson okReply(OrderedJson fields = OrderedJson::object());
// The reply of a tool's operation: stdout, stderr, status, delay.
OrderedJson toolReply(const ToolOutput& out);
OrderedJson errorReply(std::string_view sentence);

}  // namespace tw::macsim
