/*
 * Runs passes through check_pass on the buffers they are to be timed on and turns the first wrong
 * result into a Failure that names the pass. check_sweep takes the thread sweep's rows and checks
 * each thread's part of the data; check_passes takes the limit and the copies over all buffers
 * first, then the passes of the one-thread rows. Both return at the first failure, so an ok status
 * means that every check they made passed.
 */
#include "throughput/measure/pass_checks.hpp"

#include <cstdint>
#include <string>

#include "throughput/measure/correctness.hpp"
#include "throughput/measure/row_sets.hpp"

namespace {

// Handed to both gates' calls of check_pass, so a pass meets the same seed whichever gate checks
// it.
constexpr std::uint32_t FILL_SEED = 0x5EED5EED;

}  // namespace

Status check_sweep(const std::vector<Row>& rows, const SweepBuffers& buffers) {
    for (const Row& row : rows) {
        if (row.phase != Phase::ThreadSweep) {
            continue;
        }
        const std::vector<std::uint64_t*> parts = buffers.parts(row);
        // The parts are checked one after another in this loop; the index serves as the thread
        // number in the message.
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (const Status right = check_pass(*row.pass, parts[i], elements_per_thread(row), FILL_SEED); !right) {
                return Failure{row.pass->name + " gave a wrong result on thread " + std::to_string(i) + "'s part of " +
                               row.name + ": " + right.error()};
            }
        }
    }
    return ok();
}

Status check_passes(const std::vector<Row>& rows, const Buffers& buffers, const Pass& limit,
                    const std::vector<Pass>& copies, const std::vector<Pass>& outofplace_copies) {
    const auto check = [](const Pass& pass, std::uint64_t* elements, std::size_t bytes) -> Status {
        if (const Status right = check_pass(pass, elements, element_count(bytes), FILL_SEED); !right) {
            return Failure{pass.name + " gave a wrong result on " + std::to_string(bytes) + " bytes: " + right.error()};
        }
        return ok();
    };
    for (const auto& [bytes, of_size] : buffers) {
        for (const AlignedBuffer& buffer : of_size) {
            if (Status s = check(limit, buffer.data(), bytes); !s) {
                return s;
            }
            for (const Pass& copy : copies) {
                if (Status s = check(copy, buffer.data(), bytes); !s) {
                    return s;
                }
            }
        }
    }
    for (const Row& row : rows) {
        // A row that runs the limit's function is left out, since the loop above ran that function
        // on every buffer. The comparison is by function pointer, so the row's pass may have
        // another name.
        if (row.phase == Phase::OneThread && row.pass->run != limit.run) {
            // The buffers are looked up by buffer_bytes(row), while the check covers row.bytes,
            // the row's own size.
            for (const AlignedBuffer& buffer : buffers.at(buffer_bytes(row))) {
                if (Status s = check(*row.pass, buffer.data(), row.bytes); !s) {
                    return s;
                }
                // The out-of-place limit's row times whichever of these is chosen at its size.
                if (row.in_place || !is_limit_row(row)) {
                    continue;
                }
                for (const Pass& copy : outofplace_copies) {
                    if (Status s = check(copy, buffer.data(), row.bytes); !s) {
                        return s;
                    }
                }
            }
        }
    }
    return ok();
}
