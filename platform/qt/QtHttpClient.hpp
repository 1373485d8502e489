#pragma once

#include <memory>

#include "platform/update/HttpClient.hpp"

class QNetworkAccessManager;
class QUrl;

namespace tw::platform::qt {

// The updater's downloads over Qt's network access, on the thread that made the client (the
// main thread). Only HTTPS is fetched, or plain HTTP from this machine's loopback address (the
// tests' servers); a redirect must keep to the same rule, and a body larger than asked for is
// cut off and reported.
class QtHttpClient final : public update::HttpClient {
  public:
    QtHttpClient();
    ~QtHttpClient() override;

    void get(const std::string& url, std::size_t maxBytes,
             std::function<void(Response)> done) override;

    static bool isAllowed(const QUrl& url);

  private:
    QNetworkAccessManager& manager();

    std::unique_ptr<QNetworkAccessManager> manager_;
};

}  // namespace tw::platform::qt
