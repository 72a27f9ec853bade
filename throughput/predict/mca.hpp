// Static throughput predictions from llvm-mca for the kernels' loops as they were actually built:
// the loop is read back from the binary with GNU objdump, so the prediction is for the machine code
// that runs, not for the source.
//
// Every function that can fail returns its value or a one-line reason. The tools run without a
// shell, each bounded by a timeout.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/outcome.hpp"

struct McaSummary {
    unsigned long iterations = 0;
    unsigned long total_cycles = 0;
    double cycles_per_iteration = 0;  // total_cycles / iterations: the simulated steady state
};

struct McaModel {
    std::string cpu;    // for -mcpu=
    std::string label;  // as the results record it: cpu, with "(nearest: ...)" when it is not this CPU's own
    std::string note;   // empty for this CPU's own model; else that LLVM does not know the CPU, and what is used
};

// The llvm-mca to use: the highest-numbered llvm-mca-N in the directories of PATH, else
// llvm-mca on PATH, else the newest /usr/lib/llvm-*/bin/llvm-mca.
Outcome<std::string> find_llvm_mca();

// The llvm-mca CPU model for this machine: LLVM's own host detection ("Host CPU:" in
// `llvm-mca --version`) if `llvm-mca -mcpu=help` lists it, else the nearest model of this CPU's
// vendor that it lists (see mca_model_from_tool_output).
Outcome<McaModel> mca_model();

// The same for a CPU of `vendor` (CPUID's vendor string).
Outcome<McaModel> mca_model_for_vendor(const std::string& vendor);

// Cycles per iteration of the main loop of `symbol` in `binary` on `model`.
Outcome<double> predict_cycles_per_iteration(const std::string& binary, const std::string& symbol,
                                             const std::string& model);

// The same, with the rest of llvm-mca's summary.
Outcome<McaSummary> predict_main_loop(const std::string& binary, const std::string& symbol, const std::string& model);

// The pieces, pure where they can be.

// Of the llvm-mca programs found, the one to use: the highest-numbered llvm-mca-N of `on_path`
// (paths in PATH order; of equal numbers, the first), else the first plain llvm-mca there, else the
// highest-numbered .../llvm-N/bin/llvm-mca of `in_lib`. Other names are ignored.
std::optional<std::string> choose_llvm_mca(const std::vector<std::string>& on_path,
                                           const std::vector<std::string>& in_lib);

// The model named by `version_text` (output of `llvm-mca --version`) if `cpu_help_text` (output of
// `llvm-mca -mcpu=help`, stdout and stderr) lists it among the CPUs. Where it names none, "generic",
// "(unknown)" or a CPU the list lacks, the nearest the list has for `vendor` (CPUID's vendor
// string): for "AuthenticAMD" the highest znverN, for "GenuineIntel" the newest of the Intel cores
// in mca.cpp's list; labelled and noted as such. Nothing for another vendor.
Outcome<McaModel> mca_model_from_tool_output(std::string_view version_text, std::string_view cpu_help_text,
                                             std::string_view vendor);

// llvm-mca input for the main loop of `symbol` in `objdump_text` (`objdump -d --no-show-raw-insn`,
// AT&T syntax): of the loops closed by a backward direct jump to an instruction of the function, the
// one with the most instructions. Addresses, objdump's annotations and padding NOPs are dropped;
// branch targets become labels.
Outcome<std::string> mca_loop_source(std::string_view objdump_text, std::string_view symbol);

// The summary at the top of llvm-mca's report.
Outcome<McaSummary> mca_summary_from_output(std::string_view mca_output);

// Runs llvm-mca on `source` (through a temporary file) for `model` and reads its summary.
Outcome<McaSummary> run_llvm_mca(const std::string& source, const std::string& model);
