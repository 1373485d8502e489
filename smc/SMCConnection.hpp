#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "smc/SMCReading.hpp"
#include "smc/SMCUserClient.hpp"

namespace tw::smc {

// One open SMC user client. Every exchange with the controller (key info; key info and read;
// a write; the whole key walk) holds the connection's lock from its first request to its last
// answer, so a connection can be shared between threads.
class SMCConnection final : public SMCReading {
  public:
    struct KeyInfo {
        std::size_t size = 0;
        std::string type;  // four characters, trailing spaces kept
        bool operator==(const KeyInfo&) const = default;
    };

    // Opens the user client; throws SMCError::openFailed with the platform's code.
    SMCConnection();
    ~SMCConnection() override;
    SMCConnection(const SMCConnection&) = delete;
    SMCConnection& operator=(const SMCConnection&) = delete;

    KeyInfo keyInfo(std::string_view key) const;
    bool hasKey(std::string_view key) const override;
    SMCValue read(std::string_view key) const override;

    // Checks the key's size first (its own exchange) and refuses a different number of bytes
    // with sizeMismatch before anything is written.
    void write(std::string_view key, std::span<const std::uint8_t> bytes);

    // Every key of the SMC's key table in index order; empty when "#KEY" cannot be read or is
    // outside 1...9999. Indexes that fail are skipped. Never throws.
    std::vector<std::string> allKeys() const;

    Port connection() const { return connection_; }

  private:
    Port connection_ = 0;
    mutable std::mutex lock_;
};

}  // namespace tw::smc
