// Finding outside tools the way a shell would, without running one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/outcome.hpp"

bool is_executable_file(const std::string& path);

// The directories of PATH in order (an empty entry is the working directory, "."; without PATH,
// /usr/local/bin:/usr/bin:/bin).
std::vector<std::string> path_directories();

// The first executable `name` in the directories of PATH.
std::optional<std::string> find_on_path(const std::string& name);

// objdump or x86_64-linux-gnu-objdump on PATH that says it is GNU objdump, whose AT&T listing the
// listing reader knows; else why there is none.
Outcome<std::string> find_gnu_objdump();
