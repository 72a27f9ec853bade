/*
 * Searches the PATH directories in order for a program and, for objdump, runs the file found with
 * --version before accepting it. PATH is read again on every search, so a changed environment
 * counts from the next call. Only the first match for each name is tried.
 */
#include "support/tool_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "support/child_process.hpp"

bool is_executable_file(const std::string& path) {
    struct stat st;
    // The regular-file test is needed because a directory can pass X_OK too; stat follows symbolic
    // links, so a link to a program counts.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> path_directories() {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> out;
    while (true) {
        const std::size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        out.emplace_back(dir.empty() ? "." : dir);  // an empty entry is the working directory
        // Tested after the entry is stored, so the last one is kept: "/a::/b" gives "/a", "." and
        // "/b".
        if (colon == std::string_view::npos) {
            return out;
        }
        dirs.remove_prefix(colon + 1);
    }
}

std::optional<std::string> find_on_path(const std::string& name) {
    for (const std::string& dir : path_directories()) {
        std::string candidate = dir + "/" + name;
        if (is_executable_file(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

Outcome<std::string> find_gnu_objdump() {
    std::string not_gnu;
    for (const char* name : {"objdump", "x86_64-linux-gnu-objdump"}) {
        const auto path = find_on_path(name);
        if (!path) {
            continue;
        }
        const Outcome<ToolRun> version = run_tool({*path, "--version"});
        if (version && version->exit_status == 0 && version->out.find("GNU objdump") != std::string::npos) {
            return *path;
        }
        // Kept so that the final message can tell a rejected objdump from none found.
        not_gnu = *path;
    }
    if (!not_gnu.empty()) {
        return Failure{not_gnu + " is not GNU objdump (Debian: binutils)"};
    }
    return Failure{"objdump not found (Debian: binutils)"};
}
