/*
 * Turns JSON requests into calls on the simulated machine and its results into replies. A table
 * keyed by channel and operation name holds the handlers; a handler either returns a reply value
 * or writes the reply's text itself. The field functions check each argument and throw on a bad
 * one, and the entry points turn such a failure into an error reply. SMC calls go past the table
 * as binary frames. The machine is held by reference and must outlive the router.
 */
#include "macsim/RequestRouter.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "platform/json/BoundedJson.hpp"
#include "platform/json/JsonWriter.hpp"
#include "platform/mac/Protocol.hpp"
#include "smc/FourCC.hpp"
#include "smc/SMCRecord.hpp"

namespace tw::macsim {

namespace proto = platform::mac::protocol;
namespace clientField = proto::clientField;
namespace ctlField = proto::ctlField;
namespace faultKind = proto::faultKind;

namespace {

// The uid preferences "of any user" are kept under.
constexpr uid_t kAnyUser = uid_t(-1);
// A subscription with more names is refused, not cut short.
constexpr std::size_t kMaxNames = 64;
// Shared by the argument lists of the tools and of messages to objects.
constexpr std::size_t kMaxArguments = 64;
// 315,360,000 seconds, counting 365 days a year. It bounds how far one request may advance time,
// and how far it may shift the date in either direction.
constexpr double kTenYears = 10.0 * 365 * 24 * 3600;

// Treats an explicit null like an absent field, so the field readers need not tell the two apart.
// The pointer reaches into the request and is good only while that lives unchanged.
const OrderedJson* find(const OrderedJson& request, std::string_view name) {
    auto it = request.find(name);
    if (it == request.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string quoted(std::string_view name) {
    return "\"" + std::string(name) + "\"";
}

// A bound or a value as a person writes it: whole numbers without a fraction or an exponent.
std::string numberText(double value) {
    // 500.0 prints as "500" and 0.001 as "0.001". The limit of 1e15 keeps the cast within long
    // long; larger, fractional and non-finite values take the shortest text that to_chars finds.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return std::to_string(static_cast<long long>(value));
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

// Names the range, so that whoever gave the value knows what would have been taken.
RequestError outOfRange(std::string_view name, const std::string& min, const std::string& max,
                        const std::string& given) {
    return RequestError("Field " + quoted(name) + " must be from " + min + " to " + max + ", not " +
                        given);
}

// The caller chooses only between its own uid, taken from the context, and the shared one; a
// request cannot name another user's uid.
uid_t preferencesUser(const OrderedJson& request, const RequestContext& context) {
    std::string user = field::string(request, clientField::user);
    if (user == proto::prefsScope::current) return context.uid;
    if (user == proto::prefsScope::any) return kAnyUser;
    throw RequestError("Field \"user\" must be \"current\" or \"any\"");
}

// The host is only checked for a known word. It is not passed on, so both scopes reach the same
// stored preferences.
void checkHost(const OrderedJson& request) {
    std::string host = field::string(request, clientField::host);
    if (host != proto::prefsScope::current && host != proto::prefsScope::any) {
        throw RequestError("Field \"host\" must be \"current\" or \"any\"");
    }
}

// Runs a handler; a failure of any kind becomes the sentence of the error reply, and the daemon
// carries on.
template <class Run>
std::optional<std::string> refusalOf(Run&& run) {
    // The order of the catches matters: JSON exceptions derive from std::exception and would lose
    // their "Malformed request" wording if the general catch came first. A tw::Error passes its
    // sentence on unchanged.
    try {
        run();
        return std::nullopt;
    } catch (const tw::Error& e) {
        return std::string(e.what());
    } catch (const OrderedJson::exception& e) {
        return std::string("Malformed request: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("The simulated Mac could not handle the request: ") + e.what();
    }
}

}  // namespace

// --- fields ---

namespace field {

// The optional readers return nullopt for a field that is absent or null, but throw for one of the
// wrong type, so a mistyped argument is not mistaken for one left out. The required readers build
// on them and add the complaint about a missing field.
std::optional<std::string> optionalString(const OrderedJson& request, std::string_view name) {
    const OrderedJson* v = find(request, name);
    if (!v) return std::nullopt;
    if (!v->is_string()) throw RequestError("Field " + quoted(name) + " must be a string");
    return v->get<std::string>();
}

std::string string(const OrderedJson& request, std::string_view name) {
    auto v = optionalString(request, name);
    if (!v) throw RequestError("Field " + quoted(name) + " is missing");
    return *v;
}

std::optional<double> optionalNumber(const OrderedJson& request, std::string_view name, double min,
                                     double max) {
    const OrderedJson* v = find(request, name);
    if (!v) return std::nullopt;
    if (!v->is_number()) throw RequestError("Field " + quoted(name) + " must be a number");
    double d = v->get<double>();
    // Both bounds are allowed values. NaN compares false with each bound, so it needs the separate
    // finiteness test.
    if (!std::isfinite(d) || d < min || d > max)
        throw outOfRange(name, numberText(min), numberText(max), numberText(d));
    return d;
}

double number(const OrderedJson& request, std::string_view name, double min, double max) {
    auto v = optionalNumber(request, name, min, max);
    if (!v) throw RequestError("Field " + quoted(name) + " is missing");
    return *v;
}

std::optional<long long> optionalInteger(const OrderedJson& request, std::string_view name,
                                         long long min, long long max) {
    const OrderedJson* v = find(request, name);
    if (!v) return std::nullopt;
    // Goes by how the number is stored: 5.0 is a floating-point value and is refused although it
    // is whole.
    if (!v->is_number_integer())
        throw RequestError("Field " + quoted(name) + " must be an integer");
    // Large unsigned values are compared before the conversion to long long. Otherwise
    // 18446744073709551615 would turn into -1 and pass a range that reaches below zero, such as
    // that of a call result. The cast of max requires that it is not negative.
    if (v->is_number_unsigned() && v->get<unsigned long long>() > (unsigned long long)max) {
        throw outOfRange(name, std::to_string(min), std::to_string(max),
                         std::to_string(v->get<unsigned long long>()));
    }
    long long i = v->get<long long>();
    if (i < min || i > max)
        throw outOfRange(name, std::to_string(min), std::to_string(max), std::to_string(i));
    return i;
}

long long integer(const OrderedJson& request, std::string_view name, long long min, long long max) {
    auto v = optionalInteger(request, name, min, max);
    if (!v) throw RequestError("Field " + quoted(name) + " is missing");
    return *v;
}

std::optional<bool> optionalBoolean(const OrderedJson& request, std::string_view name) {
    const OrderedJson* v = find(request, name);
    if (!v) return std::nullopt;
    // Numbers are not taken for booleans, so 0 and 1 are refused.
    if (!v->is_boolean()) throw RequestError("Field " + quoted(name) + " must be true or false");
    return v->get<bool>();
}

bool boolean(const OrderedJson& request, std::string_view name) {
    auto v = optionalBoolean(request, name);
    if (!v) throw RequestError("Field " + quoted(name) + " is missing");
    return *v;
}

// An absent list reads as an empty one. A list over the limit, or with one item that is not a
// string, is refused as a whole.
std::vector<std::string> strings(const OrderedJson& request, std::string_view name,
                                 std::size_t maxCount) {
    const OrderedJson* v = find(request, name);
    if (!v) return {};
    if (!v->is_array() || v->size() > maxCount) {
        throw RequestError("Field " + quoted(name) + " must be a list of at most " +
                           std::to_string(maxCount) + " strings");
    }
    std::vector<std::string> out;
    for (const auto& item : *v) {
        if (!item.is_string())
            throw RequestError("Field " + quoted(name) + " must hold only strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace field

// A tool that ran and failed still gives an ok reply, with its exit status among the fields; an
// error reply means that the request itself was not carried out. The delay is only reported here,
// not waited for.
OrderedJson toolReply(const ToolOutput& out) {
    return okReply({{clientField::standardOutput, out.standardOutput},
                    {clientField::standardError, out.standardError},
                    {clientField::status, out.exitStatus},
                    {clientField::delay, out.delaySeconds}});
}

OrderedJson okReply(OrderedJson fields) {
    OrderedJson reply = OrderedJson::object();
    reply[std::string(proto::kOk)] = true;
    // The fields are written after the ok mark, so one with the same key would replace it. The
    // parameter is this function's own copy, which is why its values can be moved out.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        reply[it.key()] = std::move(it.value());
    return reply;
}

OrderedJson errorReply(std::string_view sentence) {
    return OrderedJson{{std::string(proto::kOk), false},
                       {std::string(proto::kError), std::string(sentence)}};
}

// --- routing ---

RequestRouter::RequestRouter(Machine& machine) : machine_(machine) {
    // The whole table is filled here, before the first request can look anything up.
    addClientOperations();
    addControlOperations();
}

void RequestRouter::add(Channel channel, std::string op, Handler handler) {
    // The channel is part of the key, so one name can stand for different operations on the two
    // channels. Adding the same pair again replaces the earlier handler.
    handlers_[{channel, std::move(op)}] = std::move(handler);
}

void RequestRouter::addText(Channel channel, std::string op, TextHandler handler) {
    handlers_[{channel, std::move(op)}] = std::move(handler);
}

OrderedJson RequestRouter::handleText(std::string_view text, const RequestContext& context) {
    auto parsed = platform::json::parseBounded(text);
    // The parser's error completes a sentence that begins with "The request".
    if (!parsed.ok()) return errorReply("The request " + parsed.error);
    return handle(parsed.value, context);
}

// Returns a pointer into the handler table, or null with the refusal filled in. The lookup uses
// the channel from the context, not from the request, so a control operation sent over the client
// channel is answered as unknown.
const RequestRouter::Route* RequestRouter::route(const OrderedJson& request,
                                                 const RequestContext& context,
                                                 OrderedJson& refusal) const {
    if (!request.is_object()) {
        refusal = errorReply("The request must be a JSON object");
        return nullptr;
    }
    auto op = request.find(proto::kOp);
    if (op == request.end() || !op->is_string()) {
        refusal = errorReply("The request names no operation");
        return nullptr;
    }
    auto it =
        handlers_.find(std::pair<Channel, std::string>{context.channel, op->get<std::string>()});
    if (it == handlers_.end()) {
        refusal = errorReply("Unknown operation " + op->get<std::string>());
        return nullptr;
    }
    return &it->second;
}

OrderedJson RequestRouter::handle(const OrderedJson& request, const RequestContext& context) {
    OrderedJson refusal;
    const Route* found = route(request, context, refusal);
    if (!found) return refusal;
    if (std::holds_alternative<TextHandler>(*found)) {
        // Only the text exists: the value is read back from it, as a client would.
        std::string text;
        // Finds the route a second time and handles its own failures, so the text parsed next is
        // either the handler's reply or an error reply.
        handleInto(request, context, text);
        return platform::json::parseBounded(text).value;
    }
    OrderedJson reply;
    // The handler runs inside the lambda, so a throw leaves through refusalOf and the unfinished
    // reply is dropped.
    if (auto sentence = refusalOf([&] { reply = std::get<Handler>(*found)(request, context); }))
        return errorReply(*sentence);
    return reply;
}

void RequestRouter::handleInto(const OrderedJson& request, const RequestContext& context,
                               std::string& out) {
    // The buffer may already hold text of the caller's. Remembering its length lets a failed reply
    // be cut off without touching what stood before.
    const std::size_t start = out.size();
    OrderedJson refusal;
    const Route* found = route(request, context, refusal);
    std::optional<std::string> sentence;
    if (!found) {
        // Printing runs under refusalOf too, so that a failure while the text is written also ends
        // in an error reply.
        sentence = refusalOf([&] { platform::json::appendDump(refusal, out); });
    } else if (const auto* written = std::get_if<TextHandler>(found)) {
        sentence = refusalOf([&] { (*written)(request, context, out); });
    } else {
        sentence = refusalOf(
            [&] { platform::json::appendDump(std::get<Handler>(*found)(request, context), out); });
    }
    if (!sentence) return;
    // Whatever was written before the failure is no reply.
    out.resize(start);
    platform::json::appendDump(errorReply(*sentence), out);
}

// Answers one binary SMC call. The frame is a tag byte, the selector with its high byte first, and
// a record of fixed size; the reply is the tag, four bytes of result and, if the call was made,
// the answer record. A frame of the wrong size, tag or selector gets the bad-argument result and
// no record.
std::string RequestRouter::handleSMCFrame(std::string_view payload, const RequestContext& context) {
    std::int32_t result = platform::iokit::kReturnBadArgument;
    std::uint8_t answer[smc::kSMCRecordSize];
    bool answered = false;
    // The size is compared first, so an empty payload does not reach front().
    if (payload.size() == proto::kSMCFrameHeaderBytes + smc::kSMCRecordSize &&
        payload.front() == proto::kSMCFrameTag) {
        std::uint32_t selector = 0;
        // Each byte moves the earlier ones up by eight bits: a 1 followed by a 2 gives 258. The
        // cast to an unsigned byte keeps bytes above 127 from being sign-extended.
        for (std::size_t i = 1; i < proto::kSMCFrameHeaderBytes; ++i)
            selector = selector << 8 | std::uint8_t(payload[i]);
        if (selector == smc::kSMCStructMethodSelector) {
            result = std::int32_t(machine_.smcCall(
                reinterpret_cast<const std::uint8_t*>(payload.data() + proto::kSMCFrameHeaderBytes),
                answer, context.uid));
            // Tells that the machine was asked, not that it succeeded; a failed call still returns
            // its record.
            answered = true;
        }
    }
    std::string reply(1, proto::kSMCFrameTag);
    // Sends the high byte first. The cast to unsigned keeps the bit pattern of negative results,
    // so -1 goes out as four 0xff bytes.
    for (int shift = 24; shift >= 0; shift -= 8)
        reply.push_back(char((std::uint32_t(result) >> shift) & 0xff));
    if (answered) reply.append(reinterpret_cast<const char*>(answer), sizeof answer);
    return reply;
}

// Reads what a client wants to be told about. A missing name list subscribes to no names and a
// missing power-source flag means false, while an empty name is refused. Failures are thrown, so
// the caller must catch them; refusalOf is not used here.
SubscriptionRequest RequestRouter::parseSubscription(const OrderedJson& request) {
    SubscriptionRequest s;
    for (auto& name : field::strings(request, clientField::names, kMaxNames)) {
        if (name.empty()) throw RequestError("A notification name must not be empty");
        s.names.insert(std::move(name));
    }
    s.powerSources = field::optionalBoolean(request, clientField::powerSources).value_or(false);
    return s;
}

// Registers what client programs may ask for. Where rights matter, the handlers pass on the uid
// from the context, never one from the request. Something not found is mostly an ok reply that
// says so, while a refusal is thrown.
void RequestRouter::addClientOperations() {
    using namespace std::string_literals;
    const Channel c = Channel::client;
    Machine& m = machine_;

    add(c, std::string(proto::op::hello), [&m](const OrderedJson&, const RequestContext& ctx) {
        return okReply({{clientField::rootUid, m.rootUid()},
                        {clientField::peerUid, ctx.uid},
                        {clientField::profile, m.profile().name}});
    });

    // A snapshot reads the registry every second: the entry is written straight as the reply's
    // text, never built as a value only to be printed.
    addText(c, std::string(proto::op::registryCopy),
            [&m](const OrderedJson& r, const RequestContext&, std::string& out) {
                const std::string className = field::string(r, clientField::className);
                // The reply is started as found before the machine is asked, because the
                // properties are written straight behind that mark. This position is needed to
                // take it back.
                const std::size_t start = out.size();
                platform::json::TextWriter reply(out);
                reply.beginObject();
                reply.key(proto::kOk);
                reply.value(true);
                reply.key(clientField::found);
                reply.value(true);
                reply.key(clientField::properties);
                if (!m.registryProperties(className, reply)) {
                    // No such entry: the text begun above is cut off and a complete reply is
                    // written by a new writer, since the first one still has its object open.
                    out.resize(start);
                    platform::json::TextWriter none(out);
                    none.beginObject();
                    none.key(proto::kOk);
                    none.value(true);
                    none.key(clientField::found);
                    none.value(false);
                    none.endObject();
                    return;
                }
                reply.endObject();
            });

    add(c, std::string(proto::op::powerSources), [&m](const OrderedJson&, const RequestContext&) {
        auto sources = m.powerSourceDescriptions();
        // Unavailable information is an error, whereas an empty list is a valid answer from a Mac
        // without sources.
        if (!sources) throw tw::Error("The power-source information is unavailable");
        OrderedJson reply = okReply();
        OrderedJson& list = reply[clientField::sources] = OrderedJson::array();
        for (auto& s : *sources) list.push_back(std::move(s));
        return reply;
    });

    // The status of the post is passed on as a field, so a failure status still arrives in an ok
    // reply.
    add(c, std::string(proto::op::notifyPost), [&m](const OrderedJson& r, const RequestContext&) {
        return okReply({{clientField::status, m.post(field::string(r, clientField::name))}});
    });

    add(c, std::string(proto::op::prefsCopy),
        [&m](const OrderedJson& r, const RequestContext& ctx) {
            uid_t user = preferencesUser(r, ctx);
            checkHost(r);
            auto value = m.preference(user, field::string(r, clientField::domain),
                                      field::string(r, clientField::key));
            OrderedJson reply = okReply();
            // A preference that is not set gives an ok reply without the value field.
            if (value) reply[clientField::value] = *value;
            return reply;
        });

    add(c, std::string(proto::op::prefsSync),
        [&m](const OrderedJson& r, const RequestContext& ctx) {
            uid_t user = preferencesUser(r, ctx);
            checkHost(r);
            std::string domain = field::string(r, clientField::domain);
            if (domain.empty()) throw RequestError("Field \"domain\" must not be empty");
            OrderedJson set = OrderedJson::object();
            // A missing set is the same as an empty one, so a request may consist of removals
            // only.
            if (const OrderedJson* s = find(r, clientField::set)) {
                if (!s->is_object()) throw RequestError("Field \"set\" must be an object");
                set = *s;
            }
            auto remove = field::strings(r, clientField::remove, 1024);
            // Takes two uids: the caller's, and that of the user whose preferences change. They
            // differ when the shared scope is chosen.
            if (!m.synchronizePreferences(ctx.uid, user, domain, set, remove)) {
                throw tw::Error("The preferences could not be synchronised");
            }
            return okReply();
        });

    add(c, std::string(proto::op::objcClass), [&m](const OrderedJson& r, const RequestContext&) {
        auto cls = m.runtimeClass(field::string(r, clientField::name));
        // An unknown class is an ordinary answer here, but an error when allocating.
        if (!cls) return okReply({{clientField::found, false}});
        OrderedJson methods = OrderedJson::array();
        for (const auto& method : cls->methods) {
            methods.push_back(
                {{clientField::selector, method.selector}, {clientField::types, method.types}});
        }
        return okReply({{clientField::found, true},
                        {clientField::className, cls->id},
                        {clientField::framework, cls->framework},
                        {clientField::methods, methods}});
    });

    add(c, std::string(proto::op::objcAlloc), [&m](const OrderedJson& r, const RequestContext&) {
        auto object = m.allocate(field::string(r, clientField::className));
        if (!object) throw tw::Error("No such class");
        return okReply({{clientField::object, *object}});
    });

    // Sends a message to an object by the id that the allocation returned. The id must be a
    // non-negative integer; missing arguments count as none.
    add(c, std::string(proto::op::objcSend), [&m](const OrderedJson& r, const RequestContext&) {
        const OrderedJson* object = find(r, clientField::object);
        if (!object || !object->is_number_unsigned())
            throw RequestError("Field \"object\" must be an object id");
        std::string selector = field::string(r, clientField::selector);
        OrderedJson args = OrderedJson::array();
        if (const OrderedJson* a = find(r, clientField::args)) {
            if (!a->is_array() || a->size() > kMaxArguments)
                throw RequestError("Field \"args\" must be a list");
            args = *a;
        }
        auto reply = m.send(object->get<std::uint64_t>(), selector, args);
        OrderedJson out = okReply({{clientField::value, reply.value}});
        // An error from the called method is part of the answer: the reply stays ok and only gains
        // this field.
        if (reply.errorDescription) out[clientField::errorDescription] = *reply.errorDescription;
        return out;
    });

    add(c, std::string(proto::op::sysctl), [&m](const OrderedJson& r, const RequestContext&) {
        auto value = m.sysctl(field::string(r, clientField::name));
        if (!value) return okReply({{clientField::found, false}});
        return okReply({{clientField::found, true}, {clientField::bytes, *value}});
    });

    add(c, std::string(proto::op::powerSetting),
        [&m](const OrderedJson& r, const RequestContext& ctx) {
            std::string name = field::string(r, clientField::name);
            bool value = field::boolean(r, clientField::value);
            if (!m.setSystemPowerSetting(name, value, ctx.uid))
                throw tw::Error("Not permitted to change " + name);
            return okReply();
        });

    add(c, std::string(proto::op::toolSystemProfiler),
        [&m](const OrderedJson& r, const RequestContext&) {
            return toolReply(m.systemProfiler(field::strings(r, clientField::args, kMaxArguments)));
        });

    // The uid goes along because pmset lets only some callers change settings.
    add(c, std::string(proto::op::toolPmset),
        [&m](const OrderedJson& r, const RequestContext& ctx) {
            return toolReply(m.pmset(field::strings(r, clientField::args, kMaxArguments), ctx.uid));
        });
}

// Registers the operations that steer the simulation. Most change the machine and then answer with
// its status. Handlers outlive this function, so they copy the local helper lambdas and refer only
// to the machine by reference.
void RequestRouter::addControlOperations() {
    const Channel c = Channel::control;
    Machine& m = machine_;
    // Asks for the status when called, which is after the change, so the reply shows the new
    // state.
    auto withStatus = [&m] { return okReply({{ctlField::status, m.status()}}); };

    add(c, std::string(proto::ctl::status),
        [withStatus](const OrderedJson&, const RequestContext&) { return withStatus(); });

    // Builds an adapter from the present one, changing only what the request gives, or nullopt
    // when it gives nothing. With only 67 watts given, the name becomes "67W USB-C Power Adapter"
    // so that it does not contradict the power; with only a voltage, the old name stays.
    auto adapterFrom = [&m](const OrderedJson& r) -> std::optional<AdapterProfile> {
        auto watts = field::optionalInteger(r, ctlField::watts, 1, 500);
        auto voltage = field::optionalNumber(r, ctlField::voltage, 5, 48);
        auto name = field::optionalString(r, ctlField::name);
        if (!watts && !voltage && !name) return std::nullopt;
        AdapterProfile a = m.battery().adapter;
        if (watts) {
            a.watts = int(*watts);
            if (!name) a.name = std::to_string(*watts) + "W USB-C Power Adapter";
        }
        if (voltage) a.voltageV = *voltage;
        if (name) a.name = *name;
        return a;
    };

    add(c, std::string(proto::ctl::plug),
        [&m, adapterFrom, withStatus](const OrderedJson& r, const RequestContext&) {
            // The adapter fields may all be missing here; the adapter operation below insists on
            // at least one.
            m.plug(adapterFrom(r));
            return withStatus();
        });
    add(c, std::string(proto::ctl::unplug),
        [&m, withStatus](const OrderedJson&, const RequestContext&) {
            m.unplug();
            return withStatus();
        });
    add(c, std::string(proto::ctl::adapter),
        [&m, adapterFrom, withStatus](const OrderedJson& r, const RequestContext&) {
            auto adapter = adapterFrom(r);
            if (!adapter) throw RequestError("Give the adapter's watts, voltage or name");
            m.setAdapter(*adapter);
            return withStatus();
        });
    add(c, std::string(proto::ctl::level),
        [&m, withStatus](const OrderedJson& r, const RequestContext&) {
            m.setLevel(field::number(r, ctlField::percent, 0, 100));
            return withStatus();
        });
    add(c, std::string(proto::ctl::temperature),
        [&m, withStatus](const OrderedJson& r, const RequestContext&) {
            m.setTemperature(field::number(r, ctlField::celsius, -40, 120));
            return withStatus();
        });
    add(c, std::string(proto::ctl::lid),
        [&m, withStatus](const OrderedJson& r, const RequestContext&) {
            m.setLidClosed(field::boolean(r, ctlField::closed));
            return withStatus();
        });
    add(c, std::string(proto::ctl::screen),
        [&m, withStatus](const OrderedJson& r, const RequestContext&) {
            m.setScreenLocked(field::boolean(r, ctlField::locked));
            return withStatus();
        });
    add(c, std::string(proto::ctl::load),
        [&m, withStatus](const OrderedJson& r, const RequestContext&) {
            m.setLoad(field::number(r, ctlField::watts, 0, 500));
            return withStatus();
        });
    add(c, std::string(proto::ctl::health),
        [&m, withStatus](const OrderedJson& r, const RequestContext&) {
            // More than 100 is allowed, for a pack that holds more than its design capacity.
            m.setHealth(field::number(r, ctlField::percent, 1, 120));
            return withStatus();
        });
    add(c, std::string(proto::ctl::cycles),
        [&m, withStatus](const OrderedJson& r, const RequestContext&) {
            m.setCycles(int(field::integer(r, ctlField::count, 0, 100000)));
            return withStatus();
        });
    add(c, std::string(proto::ctl::condition),
        [&m, withStatus](const OrderedJson& r, const RequestContext&) {
            // The text is optional, and its absence is handed on as nullopt.
            m.setCondition(field::optionalString(r, ctlField::text));
            return withStatus();
        });
    add(c, std::string(proto::ctl::speed),
        [&m, withStatus](const OrderedJson& r, const RequestContext&) {
            bool manual = field::optionalBoolean(r, ctlField::manual).value_or(false);
            auto factor = field::optionalNumber(r, ctlField::factor, 0.001, 100000);
            // Equal means both or neither were given, and both cases are refused: manual with
            // factor 2 compares true with true, an empty request false with false.
            if (manual == bool(factor))
                throw RequestError("Give either a speed factor or manual time");
            if (manual) {
                m.setManualTime();
            } else {
                m.setSpeed(*factor);
            }
            return withStatus();
        });
    add(c, std::string(proto::ctl::advance),
        [&m, withStatus](const OrderedJson& r, const RequestContext&) {
            // Time only moves forward here, while the date operation below also takes negative
            // seconds.
            m.advance(field::number(r, ctlField::seconds, 0, kTenYears));
            return withStatus();
        });
    add(c, std::string(proto::ctl::date),
        [&m, withStatus](const OrderedJson& r, const RequestContext&) {
            m.shiftDate(field::number(r, ctlField::seconds, -kTenYears, kTenYears));
            return withStatus();
        });
    add(c, std::string(proto::ctl::macOSLimit),
        [&m, withStatus](const OrderedJson& r, const RequestContext&) {
            bool enabled = field::boolean(r, ctlField::enabled);
            auto limit = field::optionalInteger(r, ctlField::limit, 50, 100);
            // Starts from the present state, so switching the limit on or off without a number
            // keeps the percentage set before.
            MacOSLimitState state = m.macOSLimit();
            state.enabled = enabled;
            if (limit) state.limitPercent = int(*limit);
            m.setMacOSLimit(state);
            return withStatus();
        });
    // Sets faults for the machine to show. Fields that are left out keep their earlier values, so
    // faults from several requests add up until they are cleared. SMC faults and clearing take
    // effect at once and return early; the other kinds share the assignment at the end.
    add(c, std::string(proto::ctl::fault),
        [&m, withStatus](const OrderedJson& r, const RequestContext&) {
            std::string kind = field::string(r, ctlField::kind);
            ServiceFaults f = m.faults();  // changed on a copy, applied once everything is valid
            if (kind == faultKind::clear) {
                // SMC faults are kept by the simulated SMC, apart from the service faults, so both
                // have to be reset.
                m.faults() = ServiceFaults{};
                m.smc().clearFaults();
                return withStatus();
            }
            if (kind == faultKind::smc) {
                std::string key = field::string(r, ctlField::key);
                if (key.empty() || key.size() > 4)
                    throw RequestError("Field \"key\" must be an SMC key");
                SimulatedSMC::Fault fault;
                // The range covers signed and unsigned spellings of a 32-bit code: -1 and
                // 4294967295 both end up as -1.
                fault.callResult = std::int32_t(
                    field::optionalInteger(r, ctlField::callResult, INT32_MIN, UINT32_MAX)
                        .value_or(0));
                fault.resultByte = std::uint8_t(
                    field::optionalInteger(r, ctlField::resultByte, 0, 255).value_or(0));
                // Without a command the fault keeps the default of its type.
                if (auto command = field::optionalString(r, ctlField::command)) {
                    if (*command == "read")
                        fault.command = smc::SMCCommand::readKey;
                    else if (*command == "write")
                        fault.command = smc::SMCCommand::writeKey;
                    else if (*command == "info")
                        fault.command = smc::SMCCommand::keyInfo;
                    else
                        throw RequestError("Field \"command\" must be read, write or info");
                }
                // Zero is what a missing code reads as, so this refuses a request that gives
                // neither code as well as one that gives zero for both.
                if (fault.callResult == 0 && fault.resultByte == 0) {
                    throw RequestError("Give a call result or a result byte for the fault");
                }
                m.smc().injectFault(key, fault);
                return withStatus();
            }
            if (kind == faultKind::systemProfiler) {
                if (auto s = field::optionalInteger(r, ctlField::exitStatus, 0, 255)) {
                    f.systemProfilerExitStatus = int(*s);
                }
                if (auto d = field::optionalNumber(r, ctlField::delay, 0, 60))
                    f.systemProfilerDelaySeconds = *d;
                if (auto o = field::optionalString(r, ctlField::output)) {
                    // The output must be one of the known names, so a misspelt one is refused
                    // instead of being stored.
                    bool known = false;
                    for (auto k : kSystemProfilerOutputs) known = known || *o == k;
                    if (!known) throw RequestError("Unknown system report output " + *o);
                    f.systemProfilerOutput = *o;
                }
            } else if (kind == faultKind::smartCharge) {
                if (auto client = field::optionalString(r, ctlField::client)) {
                    if (*client == "profile") {
                        // "profile" is no client name but removes the override.
                        f.smartChargeClient.reset();
                    } else if (auto named = kSmartChargeClientNames.parse(*client)) {
                        f.smartChargeClient = named;
                    } else {
                        throw RequestError("Unknown smart-charge client " + *client);
                    }
                }
                if (auto s = field::optionalString(r, ctlField::selector))
                    f.misencodedSelector = *s;
                if (auto e = field::optionalBoolean(r, ctlField::readError))
                    f.smartChargeReadError = *e;
                if (auto refusal = field::optionalString(r, ctlField::refusal)) {
                    if (*refusal != "none" && *refusal != "error" && *refusal != "silent") {
                        throw RequestError("Field \"refusal\" must be none, error or silent");
                    }
                    f.smartChargeRefusal = *refusal;
                }
            } else if (kind == faultKind::registry) {
                if (auto v = field::optionalBoolean(r, ctlField::noBattery)) f.noBattery = *v;
                if (auto v = field::optionalBoolean(r, ctlField::noClamshell)) f.noClamshell = *v;
            } else if (kind == faultKind::powerSources) {
                if (auto v = field::optionalBoolean(r, ctlField::unavailable)) {
                    f.powerSourcesUnavailable = *v;
                }
                if (auto v = field::optionalBoolean(r, ctlField::noHealth)) f.noBatteryHealth = *v;
            } else if (kind == faultKind::preferences) {
                // This field is required, unlike those of the registry fault: it is the only one
                // of its kind, and without it the request would change nothing.
                f.preferencesSyncFails = field::boolean(r, ctlField::syncFails);
            } else if (kind == faultKind::notify) {
                f.notifyPostStatus =
                    std::uint32_t(field::integer(r, ctlField::status, 0, UINT32_MAX));
            } else if (kind == faultKind::battlimit) {
                f.battlimitUnregistered = field::boolean(r, ctlField::unregistered);
            } else if (kind == faultKind::pmset) {
                f.pmsetDelaySeconds = field::number(r, ctlField::delay, 0, 60);
            } else {
                throw RequestError("Unknown fault " + kind);
            }
            // Reached only when each field was valid. An exception above leaves the machine's
            // faults as they were, even if part of the copy had been changed.
            m.faults() = f;
            return withStatus();
        });
}

}  // namespace tw::macsim
