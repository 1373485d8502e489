#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small readers of proc files, shared by the process table and the process-information calls.
namespace tw::platform::proc::files {

// The process id a folder name stands for; false for any other name.
bool parsePid(const char* text, std::int32_t& pid);

// Reads a proc file whole with as few reads as it takes. The kernel hands such a file over in one
// read when the buffer holds it, so a read that comes back short is the end and no further read
// is needed to see it. The first read goes into `first`; only a file that fills it continues into
// `more`. Answers the text (in `first` or `more`), or none when the file cannot be read.
std::optional<std::string_view> readWholeFile(const char* path, char* first, std::size_t size,
                                              std::string& more);

// The same for a file held open: read again from its start (the kernel writes a proc file anew
// for every read from the start).
std::optional<std::string_view> rereadWholeFile(int fd, char* first, std::size_t size,
                                                std::string& more);

// The file `<root>/<pid>/<leaf>` whole, or none.
std::optional<std::string> readProcessFile(const std::string& root, std::int32_t pid,
                                           const char* leaf);

// At most the first `limit` bytes of the file `<root>/<pid>/<leaf>`, or none. For a file whose
// length its process chooses (its command line may run to megabytes), so that what is kept of it
// costs no more than what is used.
std::optional<std::string> readProcessFileHead(const std::string& root, std::int32_t pid,
                                               const char* leaf, std::size_t limit);

// The value of the field `name` ("Uid", "Tgid", "TracerPid", "VmSize", ...) in the text of a
// process's status file: what follows the colon on the line that starts with it, the blanks
// before it taken off. None when no line starts with it.
std::optional<std::string_view> statusField(std::string_view status, std::string_view name);

// The field `name` of the status file `<root>/<pid>/status` (statusField), or none.
std::optional<std::string> readStatusField(const std::string& root, std::int64_t pid,
                                           std::string_view name);

// Who a process runs as: its real and its effective user.
struct ProcessUsers {
    std::uint32_t real = 0;
    std::uint32_t effective = 0;

    bool operator==(const ProcessUsers&) const = default;
};

// The users of the "Uid:" line of the process's status file; none when the process is gone or
// the line cannot be read. Unlike the owner of the process's folder, which the kernel shows as
// root for any process that made itself undumpable, these are the process's own.
std::optional<ProcessUsers> readProcessUsers(const std::string& root, std::int32_t pid);

// The target of the process's exe link without the " (deleted)" the kernel adds for a file that
// has been removed; none when the link cannot be read.
std::optional<std::string> readExecutable(const std::string& root, std::int32_t pid);

// What tells whether the processes of a proc folder may have changed: the number of processes
// (the folder's link count, which counts processes and not threads) and the last process id given
// out (from "loadavg"). The count moves with every exit and the id with every start, so both stay
// the same only while no process starts or ends.
struct ProcessStamp {
    std::uint64_t processes = 0;
    std::int64_t lastPid = 0;

    bool operator==(const ProcessStamp&) const = default;
};

// The stamp of the proc folder `root`; none when it has no such count or no "loadavg".
std::optional<ProcessStamp> readProcessStamp(const std::string& root);

// The part of a path after its last slash.
std::string_view baseName(std::string_view path);

}  // namespace tw::platform::proc::files
