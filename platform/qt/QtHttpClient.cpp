/*
 * Fetches a web address into memory up to a byte limit and hands the body or a sentence of error
 * to a callback from the Qt event loop. A request starts only if its address passes the
 * HTTPS-or-loopback check, and each redirect goes through the same check before it is followed.
 * The handlers on the reply share one state: the first failure is recorded there and aborts the
 * transfer, and the finished handler alone turns the state into the response.
 */
#include "platform/qt/QtHttpClient.hpp"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace tw::platform::qt {

namespace {

// Limits how long a transfer may stall, not how long it may take: arriving bytes start the wait
// again.
constexpr int kTransferTimeoutMs = 60000;
constexpr int kMaxRedirects = 5;

std::string shown(const QUrl& url) {
    return url.toDisplayString(QUrl::RemoveUserInfo).toStdString();
}

}  // namespace

QtHttpClient::QtHttpClient() = default;

QtHttpClient::~QtHttpClient() = default;

QNetworkAccessManager& QtHttpClient::manager() {
    // Made at the first request: until the update check asks for something, a manager made at
    // launch only holds memory.
    if (!manager_) manager_ = std::make_unique<QNetworkAccessManager>();
    return *manager_;
}

bool QtHttpClient::isAllowed(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    if (url.scheme() != QLatin1String("http")) return false;
    if (url.host() == QLatin1String("localhost")) return true;
    QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

void QtHttpClient::get(const std::string& text, std::size_t maxBytes,
                       std::function<void(Response)> done) {
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!isAllowed(url)) {
        Response refused;
        refused.error = "The address " + text + " is not an HTTPS address.";
        // Queued so that the callback never runs inside the caller's own call, just as with a real
        // request.
        QTimer::singleShot(0, &manager(), [done = std::move(done), refused] { done(refused); });
        return;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply* reply = manager().get(request);

    struct State {
        QByteArray body;
        std::string error;
        std::function<void(Response)> done;
    };
    auto state = std::make_shared<State>();
    state->done = std::move(done);
    // The error must be stored before the abort, because aborting emits finished at once, and that
    // handler reads it.
    auto fail = [reply, state](std::string sentence) {
        if (state->error.empty()) state->error = std::move(sentence);
        reply->abort();
    };

    // Under the user-verified policy Qt waits at each redirect until redirectAllowed is emitted.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, fail](const QUrl& to) {
        if (isAllowed(to)) {
            Q_EMIT reply->redirectAllowed();
        } else {
            fail("The server sent the download on to " + shown(to) +
                 ", which is not an HTTPS address.");
        }
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, fail, maxBytes] {
        bool known = false;
        // An early refusal only: without a declared length `known` stays false, and the count of
        // received bytes decides.
        auto length = reply->header(QNetworkRequest::ContentLengthHeader).toULongLong(&known);
        if (known && length > maxBytes) {
            fail("The download is larger than " + std::to_string(maxBytes) + " bytes.");
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state, fail, maxBytes] {
        state->body += reply->readAll();
        // With a limit of 1000, a body of 1000 bytes passes and one of 1001 fails.
        if (static_cast<std::size_t>(state->body.size()) > maxBytes) {
            fail("The download is larger than " + std::to_string(maxBytes) + " bytes.");
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, state, url, maxBytes] {
        // Deferred, since the reply is still emitting the signal that runs this handler.
        reply->deleteLater();
        Response response;
        // Reads as 0 when no HTTP answer came, which tells an unreachable server from one that
        // answered 404.
        int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!state->error.empty()) {
            response.error = state->error;
        } else if (reply->error() != QNetworkReply::NoError && status == 0) {
            response.error = "The server at " + shown(url) +
                             " could not be reached: " + reply->errorString().toStdString() + ".";
        } else if (status != 200) {
            response.error =
                "The server answered " + std::to_string(status) + " for " + shown(url) + ".";
        } else {
            state->body += reply->readAll();
            if (static_cast<std::size_t>(state->body.size()) > maxBytes) {
                response.error =
                    "The download is larger than " + std::to_string(maxBytes) + " bytes.";
            } else {
                response.body.assign(state->body.begin(), state->body.end());
            }
        }
        if (auto done = std::exchange(state->done, nullptr)) done(std::move(response));
    });
}

}  // namespace tw::platform::qt
