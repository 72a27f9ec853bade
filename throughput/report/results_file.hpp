// Writing the results file so that nothing is ever lost: a run that fails, is interrupted or
// measures nothing leaves an earlier file exactly as it was.
#pragma once

#include <string>
#include <string_view>

#include "support/outcome.hpp"

// Writes `contents` to a temporary file in the target's directory and renames it over the target
// only after a complete, flushed and closed write; a replaced file keeps its permissions. Links
// are followed to the file they name, which need not exist yet. A target that is not a regular
// file (a device, a pipe) is written in place, and one of this process's open descriptors
// (/dev/stdout, /proc/self/fd/N) through the descriptor. Fails with what went wrong.
Status write_file_atomically(const std::string& path, std::string_view contents);

// Whether write_file_atomically could write `path`, asked before minutes of measuring: its folder
// exists and takes a new file, and it is no folder itself. Writes nothing.
Status check_results_target(const std::string& path);

// Writes all of `contents` to the descriptor, retrying short and interrupted writes. Fails with
// "cannot write <what>: <the system's reason>".
Status write_all(int fd, std::string_view contents, const std::string& what);

// Descriptors 0, 1 and 2 that are closed at start get /dev/null, so that no file opened later can
// take their number. Returns which of them were closed (bit n for descriptor n).
unsigned reserve_standard_descriptors();
