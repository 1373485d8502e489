#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tw::platform::update {

// Fetches a document for the updater. Implementations fetch over HTTPS only (plain HTTP only
// from this machine's loopback address), stop a transfer that grows beyond `maxBytes`, and call
// `done` once, on the thread of the updater's executor.
class HttpClient {
  public:
    struct Response {
        std::vector<std::uint8_t> body;
        std::string error;  // a sentence, empty on success

        bool ok() const { return error.empty(); }
    };

    virtual ~HttpClient() = default;
    virtual void get(const std::string& url, std::size_t maxBytes,
                     std::function<void(Response)> done) = 0;
};

}  // namespace tw::platform::update
