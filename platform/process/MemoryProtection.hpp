#pragma once

// Keeps other processes of the same user out of this one: no debugger can attach to it, nobody
// can read or write its memory through /proc, and it leaves no core file. The application does
// this first thing at start, before it connects to the helper, so that what the helper admitted
// stays the code that talks to it. (Root can still do all of this; root needs no helper.)
namespace tw::platform::process {

// Throws tw::Error when the kernel refuses.
void protectProcessMemory();

}  // namespace tw::platform::process
