#include "throughput/predict/predictions.hpp"

#include <cstdio>
#include <utility>

#include "support/child_process.hpp"
#include "support/interrupts.hpp"
#include "support/outcome.hpp"

Predictions predict_kernels(const std::vector<const KernelInfo*>& kernels) {
    // An interrupt stops the tool running and comes back once its temporary file is gone.
    const InterruptDeferral deferral;
    Predictions out;
    Outcome<McaModel> model = mca_model();
    if (!model) {
        out.note = model.error();
        std::fprintf(stderr, "bswap-throughput: no llvm-mca predictions: %s\n", out.note.c_str());
        return out;
    }
    out.model = std::move(*model);
    if (!out.model->note.empty()) {
        out.note = out.model->note;
        std::fprintf(stderr, "bswap-throughput: note: %s\n", out.note.c_str());
    }
    bool timeout_said = false;
    for (const KernelInfo* kernel : kernels) {
        if (interrupt_pending()) {
            break;
        }
        if (out.cycles.count(kernel->name) != 0) {
            continue;
        }
        if (const Outcome<double> cycles =
                predict_cycles_per_iteration("/proc/self/exe", kernel->name, out.model->cpu)) {
            out.cycles[kernel->name] = *cycles / kernel->elements_per_iteration;
        } else {
            std::fprintf(stderr, "bswap-throughput: no llvm-mca prediction for %s: %s\n", kernel->name,
                         cycles.error().c_str());
            // A tool that hung once would cost each later kernel the same wait, or fail them all.
            if (!tool_timeout().empty()) {
                std::fprintf(stderr, "bswap-throughput: no llvm-mca predictions for the other kernels either\n");
                timeout_said = true;
                break;
            }
        }
    }
    // Said also where another tool took over (a second objdump) and every prediction came.
    if (!tool_timeout().empty() && !timeout_said) {
        std::fprintf(stderr, "bswap-throughput: note: %s; it was not run again\n", tool_timeout().c_str());
    }
    return out;
}
