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

// The target of the process's exe link without the " (deleted)" the kernel adds for a file that
// has been removed; none when the link cannot be read.
std::optional<std::string> readExecutable(const std::string& root, std::int32_t pid);

// The part of a path after its last slash.
std::string_view baseName(std::string_view path);

}  // namespace tw::platform::proc::files
