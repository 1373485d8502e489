#pragma once

#include <functional>
#include <utility>

#include "platform/process/Process.hpp"

namespace tw::platform::process {

// A runner that answers from a function, for tests.
class FakeProcessRunner : public ProcessRunner {
  public:
    explicit FakeProcessRunner(std::function<Result(const Request&)> answer)
        : answer_(std::move(answer)) {}
    Result run(const Request& request) override { return answer_(request); }

  private:
    std::function<Result(const Request&)> answer_;
};

}  // namespace tw::platform::process
