// What a reader needs to interpret the figures: the machine, the counter's calibration, the cycle
// source, the build. Written into the console block and the JSON's context.
#pragma once

#include <string>
#include <vector>

#include "throughput/measure/cpu_info.hpp"
#include "throughput/measure/passes.hpp"
#include "throughput/measure/plan.hpp"
#include "throughput/predict/predictions.hpp"
#include "throughput/report/context_keys.hpp"
#include "timing/cycle_clock.hpp"

struct RunFacts {
    const CpuInfo* cpu = nullptr;
    const std::vector<Pass>* passes = nullptr;
    const Predictions* predictions = nullptr;
    Calibration calibration;
    double core_mhz = 0;
    std::string cycle_source;
    int pinned = -1;
    bool huge_pages = false;
    unsigned repetitions = 0;
    std::string copy_choice;             // how the limit's copy was chosen at each size
    std::string outofplace_copy_choice;  // the same for the copies from one buffer to another; empty: none
    std::string width_settle;            // how the rows of each vector width are kept apart, and why
};

void add_context(const RunFacts& facts);

// Notes on stderr about what the machine does to the figures.
void warn_about_machine(const CpuInfo& cpu, const CycleClock& clock, const std::string& no_hardware);
