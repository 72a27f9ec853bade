// Running an outside tool without a shell: its arguments are passed as they are, its outputs
// captured, its time bounded.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/outcome.hpp"

struct ToolRun {
    int exit_status = 0;
    std::string out;
    std::string err;
};

// Both tools the suite runs take well under a second on one function; a hung one must not hang
// the suite.
inline constexpr std::chrono::seconds TOOL_TIMEOUT{30};

// Runs args[0] (a path) with args, stdin from /dev/null, both outputs captured, in the C locale.
// Fails, with the reason, if the tool cannot start, runs past `timeout` (it is then killed, with
// whatever it started), writes more than the suite would ever read or dies from a signal; its exit
// status is the caller's to judge. A tool that ran past its time once is not run again in this process,
// and a deferred interrupt (support/interrupts.hpp) stops the tool.
Outcome<ToolRun> run_tool(const std::vector<std::string>& args, std::chrono::milliseconds timeout = TOOL_TIMEOUT);

// What the first tool to run past its time in this run was ("objdump did not finish within 30 s
// and was killed"), or empty; run_tool refuses to run such a tool again.
const std::string& tool_timeout();

// One line from a tool's stderr that says what went wrong: its first error, with the offending
// source line or instruction llvm-mca prints under it; else its first line; else its exit status.
std::string first_error(const ToolRun& run);
