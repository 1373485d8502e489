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
// What our end of the link reads in the records: the size of a record, where its command and its
// result byte sit, and the command that asks for a key's information (its size and type, fixed
// while the machine runs, so each user client keeps the answers). The record itself is declared
// with the SMC code; the simulated Mac checks at compile time that these agree with it.
constexpr std::size_t kSMCRecordBytes = 80;
constexpr std::size_t kSMCRecordResultOffset = 40;
constexpr std::size_t kSMCRecordCommandOffset = 42;
constexpr unsigned char kSMCKeyInfoCommand = 9;

// Message fields.
constexpr std::string_view kOp = "op";
constexpr std::string_view kOk = "ok";
constexpr std::string_view kError = "error";
constexpr std::string_view kEvent = "event";

// Operations of the client socket.
namespace op {
constexpr std::string_view hello = "hello";                 // -> rootUid, peerUid, profile
constexpr std::string_view registryCopy = "registry.copy";  // class -> properties | found=false
constexpr std::string_view powerSources = "ps.copy";        // -> sources (list of dictionaries)
constexpr std::string_view notifyPost = "notify.post";      // name -> status
constexpr std::string_view subscribe = "subscribe";         // names, powerSources -> events
constexpr std::string_view prefsCopy = "prefs.copy";        // domain, key, user, host -> value?
constexpr std::string_view prefsSync = "prefs.sync";        // domain, user, host, set, remove
constexpr std::string_view objcClass = "objc.class";        // name -> methods | found=false
constexpr std::string_view objcAlloc = "objc.alloc";        // class -> object
constexpr std::string_view objcSend = "objc.send";          // object, selector, args -> value
constexpr std::string_view sysctl = "sysctl";               // name -> bytes | found=false
constexpr std::string_view powerSetting = "pm.setting";     // name, value (root)
// A tool of the Mac's disk named NAME is answered by the operation "tool." NAME: args ->
// stdout, stderr, status and the delay before the tool answers.
constexpr std::string_view toolPrefix = "tool.";
// A tool answer may instead ask to be called again with other args after the delay: a daemon
// that must not block (launchctl waiting for a job to end) answers in steps.
constexpr std::string_view toolAgain = "again";
constexpr std::string_view toolSystemProfiler = "tool.system_profiler";
constexpr std::string_view toolPmset = "tool.pmset";
constexpr std::string_view launchdDemand = "launchd.demand";  // service -> offered
// The loaded job that offers a service, as a client that may not look into root's processes
// judges the service by: service -> found and, when found, its program (a Mac path) and the
// process it runs now (pid, absent while none runs).
constexpr std::string_view launchdJob = "launchd.job";
// A shell script run as the Mac's root after the administrator password: script, password ->
// authorized and, when it is, the job whose outcome adminResult answers once it has ended.
constexpr std::string_view adminRun = "admin.run";
constexpr std::string_view adminResult = "admin.result";  // job -> done, status, stdout, stderr
}  // namespace op

// Fields of the client operations' requests and replies.
namespace clientField {
// hello
constexpr std::string_view rootUid = "rootUid";
constexpr std::string_view peerUid = "peerUid";
constexpr std::string_view profile = "profile";
// Shared by several operations.
constexpr std::string_view name = "name";    // notify.post, objc.class, sysctl, pm.setting; events
constexpr std::string_view found = "found";  // registry.copy, objc.class, sysctl
constexpr std::string_view value = "value";  // prefs.copy, objc.send, pm.setting
constexpr std::string_view status = "status";    // notify.post; tool replies
constexpr std::string_view args = "args";        // objc.send; tool requests
constexpr std::string_view className = "class";  // registry.copy, objc.class, objc.alloc
// registry.copy, ps.copy
constexpr std::string_view properties = "properties";
constexpr std::string_view sources = "sources";
// subscribe
constexpr std::string_view names = "names";
constexpr std::string_view powerSources = "powerSources";
// prefs.copy, prefs.sync; "user" and "host" take a prefsScope
constexpr std::string_view domain = "domain";
constexpr std::string_view key = "key";
constexpr std::string_view user = "user";
constexpr std::string_view host = "host";
constexpr std::string_view set = "set";
constexpr std::string_view remove = "remove";
// objc.class (each method has a selector and its types), objc.alloc, objc.send
constexpr std::string_view framework = "framework";
constexpr std::string_view methods = "methods";
constexpr std::string_view selector = "selector";
constexpr std::string_view types = "types";
constexpr std::string_view object = "object";
constexpr std::string_view errorDescription = "errorDescription";
// sysctl
constexpr std::string_view bytes = "bytes";
// tool replies (with "status")
constexpr std::string_view standardOutput = "stdout";
constexpr std::string_view standardError = "stderr";
constexpr std::string_view delay = "delay";
}  // namespace clientField

// Whose preferences, on which host.
namespace prefsScope {
constexpr std::string_view current = "current";
constexpr std::string_view any = "any";
}  // namespace prefsScope

// Fields of the launchd operations.
namespace launchdField {
constexpr std::string_view service = "service";
constexpr std::string_view offered = "offered";
constexpr std::string_view program = "program";
constexpr std::string_view pid = "pid";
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
constexpr std::string_view screen = "screen";
constexpr std::string_view load = "load";
constexpr std::string_view health = "health";
constexpr std::string_view cycles = "cycles";
constexpr std::string_view speed = "speed";
constexpr std::string_view advance = "advance";
constexpr std::string_view date = "date";  // moves the date by "seconds"
constexpr std::string_view fault = "fault";
constexpr std::string_view macOSLimit = "macos-limit";
constexpr std::string_view condition = "condition";
}  // namespace ctl

// Fields of the control operations. Every reply carries the Mac's status under "status".
namespace ctlField {
constexpr std::string_view status = "status";    // also the notify fault's post status
constexpr std::string_view watts = "watts";      // plug, adapter, load
constexpr std::string_view voltage = "voltage";  // plug, adapter
constexpr std::string_view name = "name";        // plug, adapter
constexpr std::string_view percent = "percent";  // level, health
constexpr std::string_view celsius = "celsius";
constexpr std::string_view closed = "closed";
constexpr std::string_view locked = "locked";  // screen
constexpr std::string_view count = "count";
constexpr std::string_view text = "text";  // condition; none for the battery's own
constexpr std::string_view manual = "manual";
constexpr std::string_view factor = "factor";
constexpr std::string_view seconds = "seconds";
constexpr std::string_view enabled = "enabled";  // macos-limit
constexpr std::string_view limit = "limit";
// fault: its kind (a faultKind), then that kind's fields
constexpr std::string_view kind = "kind";
constexpr std::string_view key = "key";
constexpr std::string_view callResult = "callResult";
constexpr std::string_view resultByte = "resultByte";
constexpr std::string_view command = "command";
constexpr std::string_view exitStatus = "exitStatus";
constexpr std::string_view delay = "delay";
constexpr std::string_view output = "output";
constexpr std::string_view client = "client";
constexpr std::string_view selector = "selector";
constexpr std::string_view readError = "readError";
constexpr std::string_view refusal = "refusal";
constexpr std::string_view noBattery = "noBattery";
constexpr std::string_view noClamshell = "noClamshell";
constexpr std::string_view unavailable = "unavailable";
constexpr std::string_view noHealth = "noHealth";
constexpr std::string_view syncFails = "syncFails";
constexpr std::string_view unregistered = "unregistered";
}  // namespace ctlField

// The kinds of the fault operation.
namespace faultKind {
constexpr std::string_view clear = "clear";
constexpr std::string_view smc = "smc";
constexpr std::string_view systemProfiler = "system_profiler";
constexpr std::string_view smartCharge = "smart-charge";
constexpr std::string_view registry = "registry";
constexpr std::string_view powerSources = "power-sources";
constexpr std::string_view preferences = "preferences";
constexpr std::string_view notify = "notify";
constexpr std::string_view battlimit = "battlimit";
constexpr std::string_view pmset = "pmset";
}  // namespace faultKind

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
constexpr std::string_view powerSourcesTimeRemaining =
    "com.apple.system.powersources.timeremaining";
// Low Power Mode of the power source in use turned on or off (by pmset, or by a change of source
// whose setting differs).
constexpr std::string_view lowPowerMode = "com.apple.system.lowpowermode";
// The user's session locked its screen, or unlocked it again.
constexpr std::string_view screenIsLocked = "com.apple.screenIsLocked";
constexpr std::string_view screenIsUnlocked = "com.apple.screenIsUnlocked";
}  // namespace notifyName

}  // namespace tw::platform::mac::protocol
