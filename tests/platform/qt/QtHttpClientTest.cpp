/*
 * Runs the Qt HTTP client against a server on the loopback interface and checks which addresses it
 * agrees to fetch and how it words each failure. The fixture turns the callback-style request into
 * a blocking call by running the event loop until an answer is in. The address rule is tested as a
 * plain function over a table, then through requests, one of which meets a forbidden address by
 * way of a redirect.
 */
#include <gtest/gtest.h>

#include <QUrl>
#include <optional>

#include "platform/qt/QtHttpClient.hpp"
#include "support/qt/LoopbackHttpServer.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::platform::qt {
namespace {

using Response = update::HttpClient::Response;

class QtHttpClientTest : public ::testing::Test {
  protected:
    Response fetch(const std::string& url, std::size_t maxBytes = 1 << 20) {
        std::optional<Response> response;
        int calls = 0;
        client.get(url, maxBytes, [&](Response r) {
            ++calls;
            response = std::move(r);
        });
        EXPECT_TRUE(testing::runUntil([&] { return response.has_value(); }));
        testing::processEventsUntil([] { return false; }, 50);  // a second answer would show
        EXPECT_EQ(calls, 1);
        // The expectation above does not end the function, so a missing answer becomes an error
        // text that fails the caller's comparison instead of reading an empty optional.
        return response.value_or(Response{{}, "(no answer)"});
    }

    // Members are built in this order and destroyed in reverse, so the client goes before the
    // server it talks to.
    QCoreApplication& app = testing::qtApplication();  // before the sockets
    testing::LoopbackHttpServer server;
    QtHttpClient client;
};

TEST_F(QtHttpClientTest, FetchesOnlyHttpsOrPlainHttpFromThisMachine) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://updates.example.org/feed.json", true},
        {"http://127.0.0.1:8080/feed.json", true},
        {"http://127.3.4.5/feed.json", true},
        {"http://[::1]:8080/feed.json", true},
        {"http://localhost/feed.json", true},
        {"http://updates.example.org/feed.json", false},
        {"http://10.0.0.1/feed.json", false},
        {"ftp://127.0.0.1/feed.json", false},
        {"file:///etc/passwd", false},
        {"https:///feed.json", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QtHttpClient::isAllowed(QUrl(c.url, QUrl::StrictMode)), c.allowed) << c.url;
    }
    EXPECT_EQ(fetch("http://updates.example.org/feed.json").error,
              "The address http://updates.example.org/feed.json is not an HTTPS address.");
}

TEST_F(QtHttpClientTest, ReturnsTheBodyOrSaysWhatWentWrong) {
    server.put("/feed.json", "{\"items\": []}");
    server.put("/big", std::string(2048, 'x'));
    server.redirect("/moved", server.url("/feed.json"));
    server.redirect("/away", "http://updates.example.org/feed.json");

    auto ok = fetch(server.url("/feed.json"));
    EXPECT_EQ(ok.error, "");
    EXPECT_EQ(std::string(ok.body.begin(), ok.body.end()), "{\"items\": []}");

    auto moved = fetch(server.url("/moved"));
    EXPECT_EQ(std::string(moved.body.begin(), moved.body.end()), "{\"items\": []}");

    EXPECT_EQ(fetch(server.url("/missing")).error,
              "The server answered 404 for " + server.url("/missing") + ".");
    EXPECT_EQ(fetch(server.url("/big"), 1024).error, "The download is larger than 1024 bytes.");
    EXPECT_EQ(fetch(server.url("/away")).error,
              "The server sent the download on to http://updates.example.org/feed.json, which is "
              "not an HTTPS address.");
    // The redirect to /feed.json shows up as a second request, while /away is followed by nothing.
    EXPECT_EQ(server.requested, (std::vector<std::string>{"/feed.json", "/moved", "/feed.json",
                                                          "/missing", "/big", "/away"}));
}

}  // namespace
}  // namespace tw::platform::qt
