// tidewarden-shortcuts list
// tidewarden-shortcuts run <Action> [--<parameter> <value>]...
//
// <Action> is an action's name ("GetChargeLimit") or a title the list shows ("Get Charge Limit").
//
// Runs one of the application's automation actions in the running application and prints its
// answer as a person reads it (a sentence, a number, "29.0 °C"; that it was done, for actions
// without an answer); a refusal prints its sentence and exits with 1.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Tidewarden/app/ShortcutsService.hpp"
#include "Tidewarden/model/automation/IntentRegistry.hpp"

namespace {

using tw::model::IntentParameter;
using tw::model::IntentRegistry;

constexpr int kCallTimeoutMs = 60'000;

void usage() {
    std::fputs(
        "Usage: tidewarden-shortcuts list\n"
        "       tidewarden-shortcuts run <Action> [--<parameter> <value>]...\n"
        "<Action> is a name or a title that the list shows.\n",
        stderr);
}

void list() {
    for (const auto& action : IntentRegistry::actions()) {
        std::printf("%s\t%s\n", action.name.c_str(), action.title.c_str());
        for (const auto& p : action.parameters) {
            std::string values;
            if (p.kind == IntentParameter::Kind::integer) {
                values = std::to_string(p.minimum) + "–" + std::to_string(p.maximum);
            } else {
                for (const auto& c : p.choices) values += (values.empty() ? "" : "|") + c.raw;
            }
            std::printf("  --%s <%s>\t%s%s%s%s\n", p.name.c_str(), values.c_str(), p.title.c_str(),
                        p.description ? ": " : "", p.description ? p.description->c_str() : "",
                        p.required && !p.defaultValue ? " (required)" : "");
        }
    }
    std::printf("\nShortcuts:\n");
    for (const auto& shortcut : IntentRegistry::appShortcuts()) {
        std::printf("%s\t%s\n", shortcut.shortTitle.c_str(), shortcut.action.c_str());
        for (const auto& phrase : shortcut.phrases) {
            std::printf("  \"%s\"\n", IntentRegistry::spoken(phrase, "Tidewarden").c_str());
        }
    }
}

// A whole-number parameter goes as a number when it reads as one; anything else goes as text,
// which the application refuses with the parameter's own sentence.
QVariant value(const tw::model::IntentAction* action, std::string_view name,
               const std::string& text) {
    const IntentParameter* p = action ? action->parameter(name) : nullptr;
    if (p && p->kind == IntentParameter::Kind::integer) {
        long long n = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (error == std::errc() && end == text.data() + text.size())
            return QVariant::fromValue(static_cast<qlonglong>(n));
    }
    return QString::fromStdString(text);
}

// The sentence for a name that is no action; the bus would only say which interface lacks it.
std::string unknownAction(const std::string& name) {
    return "There is no action named “" + name +
           "”. “tidewarden-shortcuts list” shows the actions there are.";
}

int run(int argc, char** argv) {
    // Named as the list shows it (a title) or as the bus knows it.
    const auto* action = IntentRegistry::named(argv[2]);
    if (!action) {
        std::fprintf(stderr, "%s\n", unknownAction(argv[2]).c_str());
        return 1;
    }
    const std::string& name = action->name;
    QVariantMap parameters;
    for (int i = 3; i < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (!flag.starts_with("--") || i + 1 >= argc) {
            usage();
            return 2;
        }
        const std::string parameter(flag.substr(2));
        parameters.insert(QString::fromStdString(parameter), value(action, parameter, argv[i + 1]));
    }
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fputs("There is no session bus to reach Tidewarden on.\n", stderr);
        return 1;
    }
    auto call =
        QDBusMessage::createMethodCall(tw::app::kShortcutsBusName, tw::app::kShortcutsObjectPath,
                                       tw::app::kShortcutsInterface, QString::fromStdString(name));
    call << parameters;
    const auto reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        QString sentence = reply.errorMessage();
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) {
            sentence = QStringLiteral("Tidewarden is not running.");
        } else if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
                   reply.errorName() ==
                       QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")) {
            // An application of another version that lacks this action.
            sentence = QString::fromStdString(unknownAction(name));
        }
        std::fprintf(stderr, "%s\n", sentence.toUtf8().constData());
        return 1;
    }
    // Printed as a person reads the answer, not as the bus carries it ("29.0 °C", not the
    // temperature to the last digit the sensor gives; that an action without an answer was done).
    tw::model::IntentResult result;
    result.kind = action->answer;
    if (const auto answers = reply.arguments(); !answers.isEmpty()) {
        const QVariant& answer = answers.first();
        switch (answer.metaType().id()) {
            case QMetaType::Double:
                result.value = answer.toDouble();
                break;
            case QMetaType::LongLong:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::ULongLong:
                result.value = static_cast<std::int64_t>(answer.toLongLong());
                break;
            default:
                result.value = answer.toString().toStdString();
        }
    }
    std::printf("%s\n", IntentRegistry::shown(*action, result).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "list" && argc == 2) {
        list();
        return 0;
    }
    if (argc >= 3 && std::string_view(argv[1]) == "run") {
        QCoreApplication app(argc, argv);
        const int code = run(argc, argv);
        // The answer is out. Ending the ordinary way would tear down Qt's statics while its bus
        // thread may still be delivering the bus's own messages, which then prints warnings about
        // types no longer registered into the output that scripts read; the connection closes
        // with the process anyway.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    usage();
    return 2;
}
