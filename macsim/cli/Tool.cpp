#include <ostream>
#include <thread>

#include "macsim/cli/Control.hpp"
#include "platform/Error.hpp"
#include "platform/mac/MacClock.hpp"
#include "platform/mac/Protocol.hpp"
#include "platform/mac/Transport.hpp"

namespace tw::macsim {

namespace proto = platform::mac::protocol;
namespace clientField = platform::mac::protocol::clientField;

// A tool of the Mac: the daemon computes the answer (as the caller's uid), the tool waits the
// delay a fault may ask for, prints and exits with the status.
int runTool(const std::string& name, const std::vector<std::string>& args,
            const CliContext& context) {
    // Every tool is an operation of the daemon; services added to it bring their own tools.
    const std::string op = std::string(proto::op::toolPrefix) + name;
    // A program of the Mac tells the Mac's time. The waits below are not the Mac's: they are
    // how long the daemon asks this stand-in to hold its answer, in this machine's time, and
    // launchctl's steps must go on under manual time.
    platform::mac::useMacClock();
    try {
        platform::mac::SocketTransport transport;
        OrderedJson reply = platform::mac::callChecked(
            transport, {{std::string(proto::kOp), op}, {clientField::args, args}});
        double delay = reply.value(clientField::delay, 0.0);
        while (reply.contains(proto::op::toolAgain)) {
            if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
            OrderedJson again = reply[std::string(proto::op::toolAgain)];
            reply = platform::mac::callChecked(
                transport, {{std::string(proto::kOp), op}, {clientField::args, again}});
            delay = reply.value(clientField::delay, 0.0);
        }
        if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        context.out << reply.value(clientField::standardOutput, std::string()) << std::flush;
        context.err << reply.value(clientField::standardError, std::string()) << std::flush;
        return reply.value(clientField::status, 1);
    } catch (const tw::Error& e) {
        context.err << name << ": " << e.what() << "\n";
        return 1;
    }
}

}  // namespace tw::macsim
