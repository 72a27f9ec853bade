/*
 * Turns measured rows into a map from the library's run name to a JSON object of the row's fields.
 * The sizes of the one-thread rows are gathered first and made into size classes, and only then is
 * each row written against those classes.
 */
#include "throughput/report/row_identity.hpp"

#include <sstream>

#include "throughput/measure/small_calls.hpp"
#include "throughput/report/results_format.hpp"

namespace {

// The library's run name of a row: its name and the time it reports.
std::string run_name_of(const Row& row) {
    // For a sweep row this gives, for example, swap_bytes_avx2/16384/threads:2/manual_time. A
    // lookup by the library's name finds the row only if the two match exactly.
    return row.name + "/manual_time";
}

// Every name here is an identifier from the vocabulary or a pass's: nothing to escape.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string class_name(std::size_t bytes, const SizeClasses& classes) {
    using namespace results_format;
    const unsigned level = size_class_of(bytes, classes);
    // Both special values have to be caught before the level is used as a number in the name.
    if (level == BEYOND_CLASS) {
        return SIZE_CLASS_BEYOND;
    }
    if (level == NO_CLASS) {
        return SIZE_CLASS_NONE;
    }
    // Level 2 becomes L2. The name is built here, not taken from the vocabulary's constants, so
    // the two must agree.
    std::string name = "L";
    return name.append(std::to_string(level));
}

}  // namespace

std::string row_identity_json(const Row& row, const SizeClasses& classes) {
    using namespace results_format;
    std::ostringstream out;
    // Sizes, thread count and element bits are written as bare numbers, the rest as quoted
    // strings.
    out << "{" << quoted(row_field::PASS) << ": " << quoted(row.pass->name) << ", " << quoted(row_field::BYTES) << ": "
        << row.bytes << ", " << quoted(row_field::THREADS) << ": " << row.threads << ", " << quoted(row_field::PHASE)
        << ": " << quoted(row.phase == Phase::OneThread ? PHASE_ONE_THREAD : PHASE_THREAD_SWEEP) << ", "
        << quoted(row_field::BUFFERS) << ": " << quoted(row.shared ? BUFFERS_SHARED : BUFFERS_OWN) << ", "
        << quoted(row_field::ELEMENT_BITS) << ": " << row.element_bits << ", " << quoted(row_field::PLACEMENT) << ": "
        << quoted(row.in_place ? PLACEMENT_IN_PLACE : PLACEMENT_OUT_OF_PLACE) << ", " << quoted(row_field::SIZE_CLASS)
        << ": " << quoted(class_name(row.bytes, classes));
    if (is_small_call_row(row)) {
        out << ", " << quoted(row_field::CALL_BYTES) << ": " << row.bytes;
    }
    out << "}";
    return out.str();
}

std::map<std::string, std::string> row_identities(const std::vector<MeasuredRow>& rows,
                                                  const std::vector<CacheLevel>& caches) {
    std::vector<std::size_t> sizes;
    for (const MeasuredRow& m : rows) {
        // A small call stands for no cache level: its data is in the L1 whatever its size.
        if (m.row.phase == Phase::OneThread && !is_small_call_row(m.row)) {
            sizes.push_back(m.row.bytes);
        }
    }
    // Needs the sizes of all the rows, hence two loops.
    const SizeClasses classes = verdict_size_classes(sizes, caches);
    std::map<std::string, std::string> identities;
    for (const MeasuredRow& m : rows) {
        // If two rows share a run name, emplace keeps the first.
        identities.emplace(run_name_of(m.row), row_identity_json(m.row, classes));
    }
    return identities;
}
