/*
 * Offers the registry's actions as D-Bus methods of one virtual object, so the method list comes
 * from the registry at run time rather than from declared slots. An incoming call is checked and
 * its dictionary turned into action arguments, then a coroutine on the model's main actor performs
 * the action and sends the reply later. Introspection and dispatch read the same registry, and the
 * type advertised for an answer has to agree with what the coroutine puts into the reply. Failures
 * travel as exceptions until the coroutine turns them into named bus errors.
 */
#include "Tidewarden/app/ShortcutsService.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <cstdint>
#include <exception>
#include <utility>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/automation/IntentRegistry.hpp"
#include "Tidewarden/model/helper/HelperClient.hpp"
#include "platform/async/Task.hpp"
#include "platform/log/Log.hpp"

namespace tw::app {

namespace {

const platform::log::Logger& logger() {
    static const platform::log::Logger logger("app.tidewarden.macos", "shortcuts");
    return logger;
}

// The D-Bus type advertised for an action's answer. It must match what answer() streams: QString
// goes out as "s", qlonglong as "x", double as "d". Null means the method has no out argument.
const char* busType(model::IntentAnswer answer) {
    switch (answer) {
        case model::IntentAnswer::dialog:
        case model::IntentAnswer::text:
            return "s";
        case model::IntentAnswer::integer:
            return "x";
        case model::IntentAnswer::decimal:
            return "d";
        case model::IntentAnswer::empty:
            return nullptr;
    }
    return nullptr;
}

// A value of the call's dictionary as an action takes it: whole numbers of any integer type
// (unsigned ones only while they fit), texts as they are. Anything else is kept as text that
// names its type, which no parameter accepts, so the action refuses it with its own sentence.
model::IntentValue intentValue(QVariant value) {
    // One layer of variant is peeled off. A variant nested inside that one stays a QDBusVariant
    // and ends in the default branch.
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    switch (value.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::UChar:
        case QMetaType::UShort:
        case QMetaType::UInt:
            return static_cast<std::int64_t>(value.toLongLong());
        case QMetaType::ULongLong:
        case QMetaType::ULong: {
            const auto n = value.toULongLong();
            // 9223372036854775807 still passes as a number. One more would turn negative in the
            // cast, so it becomes text instead.
            if (n <= static_cast<qulonglong>(INT64_MAX)) return static_cast<std::int64_t>(n);
            return std::string("(a number too large)");
        }
        case QMetaType::QString:
            return value.toString().toStdString();
        // A double or a bool lands here too: 80.0 becomes "(a value of type double)" and is not
        // rounded to 80.
        default:
            return std::string("(a value of type ") + value.metaType().name() + ")";
    }
}

// Runs after handleMessage has returned, so the call and the connection are taken by value and
// live in the coroutine. Whichever way the action ends, one reply is built and sent at the bottom.
platform::async::Task<void> answer(platform::async::Task<model::IntentResult> task,
                                   QDBusMessage call, QDBusConnection bus) {
    QDBusMessage reply;
    try {
        const auto result = co_await std::move(task);
        reply = call.createReply();
        // An answer holding none of these three types leaves the reply without arguments. It is
        // still sent, because the caller waits for it.
        if (const auto* text = std::get_if<std::string>(&result.value)) {
            reply << QString::fromStdString(*text);
        } else if (const auto* n = std::get_if<std::int64_t>(&result.value)) {
            // Where int64_t is long, it is a different C++ type from qlonglong, the one Qt sends
            // as "x".
            reply << static_cast<qlonglong>(*n);
        } else if (const auto* d = std::get_if<double>(&result.value)) {
            reply << *d;
        }
    } catch (const model::TidewardenIntentError& error) {
        reply = call.createErrorReply(
            kShortcutsErrorPrefix +
                QString::fromUtf8(error.caseName().data(),
                                  static_cast<qsizetype>(error.caseName().size())),
            QString::fromStdString(error.what()));
    } catch (const model::IntentParameterError& error) {
        reply = call.createErrorReply(kInvalidArgumentsError, QString::fromStdString(error.what()));
    } catch (const model::IntentRefusedError& error) {
        reply = call.createErrorReply(kRefusedError, QString::fromStdString(error.what()));
    } catch (const model::HelperClientError& error) {
        reply = call.createErrorReply(kHelperError, QString::fromStdString(error.what()));
    } catch (const std::exception& error) {
        // This handler stands last so that it takes just what the named refusals above did not.
        // Those are expected answers and go to the caller without a log entry.
        logger().error(error.what());
        reply = call.createErrorReply(kFailedError, QString::fromStdString(error.what()));
    }
    // Sent on the connection, not through the service, which may be gone by now.
    bus.send(reply);
}

}  // namespace

ShortcutsService::ShortcutsService(std::function<model::AppModel*()> model, QObject* parent)
    : QDBusVirtualObject(parent), model_(std::move(model)) {}

ShortcutsService::~ShortcutsService() {
    if (bus_) bus_->unregisterObject(kShortcutsObjectPath);
}

// The object goes up before the name is claimed, so a client that sees the name appear already
// finds the methods behind it.
std::optional<std::string> ShortcutsService::registerOn(QDBusConnection bus) {
    if (!bus.isConnected()) return "There is no session bus to offer the actions on.";
    if (!bus.registerVirtualObject(kShortcutsObjectPath, this)) {
        return "The actions could not be put on the bus: " +
               bus.lastError().message().toStdString();
    }
    // Kept before the name is tried: if the name is taken, the destructor still knows which bus to
    // take the object off.
    bus_ = bus;
    if (!bus.registerService(kShortcutsBusName)) {
        return "The bus name " + std::string(kShortcutsBusName) +
               " is taken, so the actions are not offered.";
    }
    return std::nullopt;
}

QString ShortcutsService::introspect(const QString&) const {
    QString xml = QStringLiteral("<interface name=\"%1\">\n").arg(kShortcutsInterface);
    for (const auto& action : model::IntentRegistry::actions()) {
        xml += QStringLiteral("  <method name=\"%1\">\n").arg(QString::fromStdString(action.name));
        xml += QStringLiteral("    <arg name=\"parameters\" type=\"a{sv}\" direction=\"in\"/>\n");
        // An action with an empty answer gets no out argument, in line with the bare reply it
        // sends.
        if (const char* type = busType(action.answer)) {
            xml += QStringLiteral("    <arg name=\"answer\" type=\"%1\" direction=\"out\"/>\n")
                       .arg(type);
        }
        xml += QStringLiteral("  </method>\n");
    }
    xml += QStringLiteral("</interface>\n");
    return xml;
}

// False leaves the message to Qt as not handled. True means that an error has been sent or that
// answer() will reply.
bool ShortcutsService::handleMessage(const QDBusMessage& message,
                                     const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    // D-Bus lets a caller leave the interface out; the method name alone then decides.
    if (!message.interface().isEmpty() && message.interface() != kShortcutsInterface) return false;
    const std::string name = message.member().toStdString();
    if (!model::IntentRegistry::find(name)) return false;

    auto refuse = [&](const char* error, const std::string& sentence) {
        connection.send(message.createErrorReply(error, QString::fromStdString(sentence)));
        return true;
    };
    model::IntentArguments arguments;
    const auto args = message.arguments();
    if (args.size() > 1) {
        return refuse(kInvalidArgumentsError, "An action takes one dictionary of parameters.");
    }
    // A call without arguments skips this block and performs the action with an empty set of
    // parameters.
    if (args.size() == 1) {
        const QVariant& first = args.front();
        QVariantMap map;
        // Qt hands over a dictionary still packed as a QDBusArgument, while a plain string or
        // number arrives as its own type and is refused below. The signature is compared before
        // unpacking because the extraction expects exactly that layout.
        if (first.metaType() == QMetaType::fromType<QDBusArgument>()) {
            const auto argument = first.value<QDBusArgument>();
            if (argument.currentSignature() != QLatin1String("a{sv}")) {
                return refuse(kInvalidArgumentsError,
                              "An action takes its parameters as a dictionary of names to values.");
            }
            argument >> map;
        } else {
            return refuse(kInvalidArgumentsError,
                          "An action takes its parameters as a dictionary of names to values.");
        }
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            arguments[it.key().toStdString()] = intentValue(it.value());
        }
    }
    // Asked for after the arguments are checked, so a malformed call gets its own error even while
    // the model is missing.
    model::AppModel* model = model_ ? model_() : nullptr;
    if (!model) return refuse(kFailedError, "Tidewarden is still starting. Try again shortly.");

    // Tells Qt that the reply comes later, so none is expected when this function returns.
    message.setDelayedReply(true);
    platform::async::spawn(model->mainActor(), answer(model::IntentRegistry::perform(
                                                          *model, name, std::move(arguments)),
                                                      message, connection));
    return true;
}

std::unique_ptr<ShortcutsService> startShortcutsService(model::AppModel& model) {
    auto service = std::make_unique<ShortcutsService>([&model] { return &model; });
    // On failure the service is destroyed on return, which also takes down an object that was
    // registered before the name was refused.
    if (auto problem = service->registerOn(QDBusConnection::sessionBus())) {
        logger().error(*problem);
        return nullptr;
    }
    return service;
}

}  // namespace tw::app
