#pragma once

// Keeps other processes of the same user out of this one: no debugger can attach to it, nobody
// can read or write its memory through /proc, and it leaves no core file. The application does
// this first thing at start, before it connects to the helper, so that what the helper admitted
// stays the code that talks to it. (Root can still do all of this; root needs no helper.)
//
// Where the simulated Mac's root user is an ordinary user, the helper runs as that user without
// any privilege and could no longer look at this process to admit it; that user plays root, so
// there is nobody to keep out, and the process stays as it is. Which user is the Mac's root is
// asked of the Mac (macRootUidFromTheMac: the owner of its disk), never of the environment.
namespace tw::platform::process {

// True when the process is protected now. Throws tw::Error when the kernel refuses.
bool protectProcessMemory();

}  // namespace tw::platform::process
