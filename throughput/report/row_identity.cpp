/*
 * Works on the JSON as text, one line at a time, and does not parse it. A map from run name to
 * identity is built first; then each line is copied unchanged, and a line holding a run_name is
 * followed by the identity found under that name. This relies on the library writing each field on
 * its own line.
 */
#include "throughput/report/row_identity.hpp"

#include <map>
#include <sstream>

#include "throughput/report/results_format.hpp"

namespace {

// The library's run name of a row: its name and the time it reports.
std::string run_name_of(const Row& row) {
    // Statistics carry their suffix, such as _median, in "name" only, so this one key finds all
    // the entries of a row.
    return row.name + "/manual_time";
}

// Nothing is escaped, so the text must hold no quote or backslash.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

std::string row_identity_json(const Row& row) {
    using namespace results_format;
    std::ostringstream out;
    out << "{" << quoted(row_field::PASS) << ": " << quoted(row.pass->name) << ", " << quoted(row_field::BYTES) << ": "
        << row.bytes << ", " << quoted(row_field::THREADS) << ": " << row.threads << ", " << quoted(row_field::PHASE)
        << ": " << quoted(row.phase == Phase::OneThread ? PHASE_ONE_THREAD : PHASE_THREAD_SWEEP) << ", "
        << quoted(row_field::BUFFERS) << ": " << quoted(row.shared ? BUFFERS_SHARED : BUFFERS_OWN) << ", "
        << quoted(row_field::ELEMENT_BITS) << ": " << row.element_bits << ", " << quoted(row_field::PLACEMENT) << ": "
        << quoted(row.in_place ? PLACEMENT_IN_PLACE : PLACEMENT_OUT_OF_PLACE) << "}";
    return out.str();
}

Outcome<std::string> with_row_identities(const std::string& json, const std::vector<MeasuredRow>& rows) {
    std::map<std::string, std::string> identity;
    for (const MeasuredRow& m : rows) {
        // If two rows share a name, emplace keeps the first one's identity.
        identity.emplace(run_name_of(m.row), row_identity_json(m.row));
    }
    static const std::string key = "\"run_name\": \"";
    std::string out;
    out.reserve(json.size() + json.size() / 4);
    std::size_t at = 0;
    while (at < json.size()) {
        std::size_t end = json.find('\n', at);
        // The newline belongs to its line, and a last line without one ends at the text's end, so
        // the copied lines add up to the input.
        end = end == std::string::npos ? json.size() : end + 1;
        const std::string_view line(json.data() + at, end - at);
        out.append(line);
        // Also the width of the indentation: with "run_name" after six spaces this is 6, and the
        // added line starts with the same six.
        const std::size_t name_at = line.find(key);
        if (name_at != std::string_view::npos) {
            const std::size_t name_start = name_at + key.size();
            const std::size_t name_end = line.find('"', name_start);
            const std::string name(line.substr(name_start, name_end - name_start));
            const auto found = identity.find(name);
            if (found == identity.end()) {
                return Failure{"the results hold a row the suite did not measure: " + name};
            }
            // Every entry goes on after its run_name, so the added field takes a comma.
            out.append(std::string(line.substr(0, name_at)) + quoted(results_format::ROW_KEY) + ": " + found->second +
                       ",\n");
        }
        at = end;
    }
    return out;
}
