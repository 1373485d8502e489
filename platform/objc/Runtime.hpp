#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/mac/Transport.hpp"

// Stand-in for the object runtime as the system uses it for a private framework's class: open
// the framework's binary, look up a class by name, ask an instance method's type encoding, make
// an instance and send it messages. Classes are found only after their framework was opened by
// this process, as with the real loader.
namespace tw::platform::objc {

struct ClassRef {
    std::uint64_t id = 0;
    std::string name;
    bool operator==(const ClassRef&) const = default;
};

struct ObjectRef {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
    bool operator==(const ObjectRef&) const = default;
};

using Argument = std::variant<std::int64_t, std::string>;

// What a message answered: the return value as raw bits ("B", "C", "Q" returns; an object's id
// for "@"), and the localised description of the error the method reported through its
// error out-parameter, when it reported one.
struct MessageResult {
    std::uint64_t value = 0;
    std::optional<std::string> errorDescription;
    bool operator==(const MessageResult&) const = default;
};

class ObjectRuntime {
  public:
    virtual ~ObjectRuntime() = default;
    // Loads the binary at a Mac path with local, immediate binding; false when it cannot.
    virtual bool openFramework(std::string_view macPath) = 0;
    virtual std::optional<ClassRef> lookUpClass(std::string_view name) = 0;
    // The type encoding of the class's instance method; none when it has no such method.
    virtual std::optional<std::string> instanceMethodTypeEncoding(const ClassRef& cls,
                                                                  std::string_view selector) = 0;
    virtual ObjectRef alloc(const ClassRef& cls) = 0;
    // Sends a message through the implementation found on the receiver's class. A nil receiver
    // answers zero, as in the real runtime.
    virtual MessageResult send(ObjectRef receiver, std::string_view selector,
                               std::vector<Argument> arguments = {}) = 0;
};

class MacObjectRuntime : public ObjectRuntime {
  public:
    explicit MacObjectRuntime(std::shared_ptr<mac::Transport> transport = nullptr);
    bool openFramework(std::string_view macPath) override;
    std::optional<ClassRef> lookUpClass(std::string_view name) override;
    std::optional<std::string> instanceMethodTypeEncoding(const ClassRef& cls,
                                                          std::string_view selector) override;
    ObjectRef alloc(const ClassRef& cls) override;
    MessageResult send(ObjectRef receiver, std::string_view selector,
                       std::vector<Argument> arguments) override;

  private:
    std::shared_ptr<mac::Transport> transport_;
    std::mutex mutex_;
    std::set<std::string> openedFrameworks_;
};

ObjectRuntime& systemObjectRuntime();

}  // namespace tw::platform::objc
