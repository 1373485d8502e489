#pragma once

#include <cstddef>
#include <string_view>

// The one declaration of how our programs talk to the simulated Mac's daemon. Both ends (the
// stand-ins in platform/ and the daemon in macsim/) use these constants; nothing is typed twice.
//
// Every message is a frame (platform/mac/Wire.hpp) holding one JSON object. A request names its
// operation under "op"; the reply carries "ok" (true or false) and, on failure, "error" with a
// sentence. Events pushed to subscribers carry "event" instead of "ok".
namespace tw::platform::mac::protocol {

// Where the sockets live. The client socket is a path on the Mac's disk (any local program of
// the Mac may connect; privileged operations are judged by the peer's uid). The control socket
// and the daemon's own files live in a host-side folder of the root, outside the Mac's paths.
constexpr std::string_view kClientSocketMacPath = "/var/run/macsim.sock";
constexpr std::string_view kStateFolder = ".macsim";
constexpr std::string_view kControlSocketName = "control.sock";
constexpr std::string_view kMachineFileName = "machine.json";
constexpr std::string_view kPidFileName = "daemon.pid";
constexpr std::string_view kLogFileName = "daemon.log";
constexpr std::string_view kStateFileName = "state.json";

// The SMC's records travel in frames of their own, without JSON, as the busiest exchange of all:
// a request is this byte, the struct method's selector (4 bytes, big-endian) and the input
// record; the reply is this byte, the call's result (4 bytes, big-endian, signed) and the output
// record. No JSON text starts with this byte.
constexpr char kSMCFrameTag = '\x01';
constexpr std::size_t kSMCFrameHeaderBytes = 5;

// Message fields.
constexpr std::string_view kOp = "op";
constexpr std::string_view kOk = "ok";
constexpr std::string_view kError = "error";
constexpr std::string_view kEvent = "event";

// Operations of the client socket.
namespace op {
constexpr std::string_view hello = "hello";                      // -> rootUid, peerUid, profile
constexpr std::string_view smcCall = "smc.call";                  // record (hex) -> result, record
constexpr std::string_view registryCopy = "registry.copy";        // class -> properties | found=false
constexpr std::string_view powerSources = "ps.copy";              // -> sources (list of dictionaries)
constexpr std::string_view notifyPost = "notify.post";            // name -> status
constexpr std::string_view subscribe = "subscribe";               // names, powerSources -> events
constexpr std::string_view prefsCopy = "prefs.copy";              // domain, key, user, host -> value?
constexpr std::string_view prefsSync = "prefs.sync";              // domain, user, host, set, remove
constexpr std::string_view objcClass = "objc.class";              // name -> methods | found=false
constexpr std::string_view objcAlloc = "objc.alloc";              // class -> object
constexpr std::string_view objcSend = "objc.send";                // object, selector, args -> value
constexpr std::string_view sysctl = "sysctl";                     // name -> value | found=false
constexpr std::string_view powerSetting = "pm.setting";           // name, value (root)
// A tool of the Mac's disk named NAME is answered by the operation "tool." NAME: args ->
// stdout, stderr, status and the delay before the tool answers.
constexpr std::string_view toolPrefix = "tool.";
// A tool answer may instead ask to be called again with other args after the delay: a daemon
// that must not block (launchctl waiting for a job to end) answers in steps.
constexpr std::string_view toolAgain = "again";
constexpr std::string_view toolSystemProfiler = "tool.system_profiler";
constexpr std::string_view toolPmset = "tool.pmset";
constexpr std::string_view launchdDemand = "launchd.demand";  // service -> offered
// A shell script run as the Mac's root after the administrator password: script, password ->
// authorized and, when it is, the job whose outcome adminResult answers once it has ended.
constexpr std::string_view adminRun = "admin.run";
constexpr std::string_view adminResult = "admin.result";  // job -> done, status, stdout, stderr
}  // namespace op

// Fields of the launchd operations.
namespace launchdField {
constexpr std::string_view service = "service";
constexpr std::string_view offered = "offered";
}  // namespace launchdField

// Operations of the control socket (macsim ctl).
namespace ctl {
constexpr std::string_view status = "status";
constexpr std::string_view stop = "stop";
constexpr std::string_view plug = "plug";
constexpr std::string_view unplug = "unplug";
constexpr std::string_view adapter = "adapter";
constexpr std::string_view level = "level";
constexpr std::string_view temperature = "temperature";
constexpr std::string_view lid = "lid";
constexpr std::string_view load = "load";
constexpr std::string_view health = "health";
constexpr std::string_view cycles = "cycles";
constexpr std::string_view speed = "speed";
constexpr std::string_view advance = "advance";
constexpr std::string_view fault = "fault";
constexpr std::string_view macOSLimit = "macos-limit";
}  // namespace ctl

// Events pushed on a subscribed connection.
namespace event {
constexpr std::string_view notify = "notify";              // name
constexpr std::string_view powerSources = "powersources";  // the power-source information changed
}  // namespace event

// notify(3) names the simulated Mac posts by itself.
namespace notifyName {
constexpr std::string_view powerSourcesAny = "com.apple.system.powersources";
constexpr std::string_view powerSourcesSource = "com.apple.system.powersources.source";
constexpr std::string_view powerSourcesPercent = "com.apple.system.powersources.percent";
constexpr std::string_view powerSourcesTimeRemaining = "com.apple.system.powersources.timeremaining";
}  // namespace notifyName

}  // namespace tw::platform::mac::protocol
