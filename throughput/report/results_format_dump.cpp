// Prints the results format's vocabulary as the suite writes it (the generated
// results_format.hpp) and the kernels in the table's order, as one JSON object, for the test that
// compares them with the scripts' scripts/results_format.json. Built with the tests only; it reads
// nothing and takes no arguments.
#include <cstdio>
#include <initializer_list>
#include <string>

#include "kernels/kernel_table.hpp"
#include "throughput/report/results_format.hpp"

namespace {

// Every name here is an identifier, but a quote or a backslash must not make the output invalid
// JSON should one ever slip in: the test would then report the name, not a parse error.
std::string quoted(const char* text) {
    // Text must be a null-terminated string: the loop reads up to the terminator and has no check
    // for a null pointer. An empty text gives a pair of quotes.
    std::string out = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        // The backslash goes in ahead of the character it escapes, so a"b comes out as "a\"b".
        // Other characters, control characters among them, are copied as they are.
        if (*c == '"' || *c == '\\') {
            out += '\\';
        }
        out += *c;
    }
    return out + "\"";
}

// Serves the lists written out in braces at the call, where the caller's order is the order
// printed.
std::string list(std::initializer_list<const char*> names) {
    std::string out = "[";
    for (const char* name : names) {
        // The opening bracket alone makes the size 1, so the first name gets no comma and each
        // later one does. An empty name still adds its two quotes, so the test holds after it too.
        // No names at all give [].
        out += (out.size() > 1 ? ", " : "") + quoted(name);
    }
    return out + "]";
}

// A named array does not convert to an initializer_list, so it needs this overload. N is deduced
// from the array's type, which means a pointer to names will not compile here.
template <std::size_t N>
std::string list(const char* const (&names)[N]) {
    std::string out = "[";
    for (const char* name : names) {
        out += (out.size() > 1 ? ", " : "") + quoted(name);
    }
    return out + "]";
}

// Prints three members of the object main() has opened, each ending in a comma, so another member
// has to follow.
void print_rows() {
    namespace f = results_format;
    namespace field = results_format::row_field;
    // The temporary string lives until the end of the whole printf statement, so its c_str() stays
    // valid while it is printed. The calls below rely on the same rule.
    std::printf("  \"row_key\": %s,\n", quoted(f::ROW_KEY).c_str());
    std::printf("  \"row_fields\": %s,\n",
                list({field::PASS, field::BYTES, field::THREADS, field::PHASE, field::BUFFERS, field::ELEMENT_BITS,
                      field::PLACEMENT, field::SIZE_CLASS, field::CALL_BYTES})
                    .c_str());
    // Each field's values the suite writes, by the field they are values of.
    std::printf(
        "  \"values\": {%s: %s, %s: %s, %s: %s, %s: %s},\n", quoted(field::PHASE).c_str(),
        list({f::PHASE_ONE_THREAD, f::PHASE_THREAD_SWEEP}).c_str(), quoted(field::BUFFERS).c_str(),
        list({f::BUFFERS_OWN, f::BUFFERS_SHARED}).c_str(), quoted(field::PLACEMENT).c_str(),
        list({f::PLACEMENT_IN_PLACE, f::PLACEMENT_OUT_OF_PLACE}).c_str(), quoted(field::SIZE_CLASS).c_str(),
        list({f::SIZE_CLASS_L1, f::SIZE_CLASS_L2, f::SIZE_CLASS_L3, f::SIZE_CLASS_BEYOND, f::SIZE_CLASS_NONE}).c_str());
}

// A counter added to the vocabulary appears in the output only once it is named in this list too.
void print_counters() {
    namespace counter = results_format::counter;
    std::printf(
        "  \"counters\": %s,\n",
        list({counter::TICKS_PER_ELEMENT, counter::CYCLES_PER_ELEMENT, counter::BYTES_PER_TICK, counter::VS_LIMIT,
              counter::TYPICAL_VS_FIGURE, counter::PREDICTED_CYCLES_PER_ELEMENT, counter::MIGRATIONS, counter::THREADS,
              counter::IMBALANCE, counter::EFFICIENCY, counter::BEATS_LIMIT, counter::SHARED_CORE,
              counter::CYCLES_PER_ELEMENT_LOW, counter::CYCLES_PER_ELEMENT_HIGH, counter::CLUSTERS,
              counter::TICKS_PER_CALL, counter::CYCLES_PER_CALL})
            .c_str());
    std::printf("  \"findings\": %s,\n", list(results_format::FINDINGS).c_str());
    // Cluster counters carry a number in the middle, so they are printed as parts, not as whole
    // names: prefix, 2 and share suffix make cluster2_share.
    std::printf("  \"cluster_counters\": {\"prefix\": %s, \"share_suffix\": %s, \"cycles_suffix\": %s},\n",
                quoted(counter::CLUSTER_PREFIX).c_str(), quoted(counter::CLUSTER_SHARE_SUFFIX).c_str(),
                quoted(counter::CLUSTER_CYCLES_SUFFIX).c_str());
}

// The format strings and their arguments are matched by position alone, so a new key needs its
// argument at the same place in the list.
void print_passes_and_numbers() {
    namespace pass = results_format::pass;
    namespace affix = results_format::affix;
    namespace threshold = results_format::threshold;
    std::printf(
        "  \"passes\": {\"kernels\": %s, \"after_zmm\": %s, \"after_zmm_kernel\": %s, \"reference\": %s, "
        "\"sse2\": %s, \"entry_point\": %s, \"compiler\": %s, \"limit\": %s, \"outofplace_limit\": %s},\n",
        list(pass::KERNELS).c_str(), quoted(pass::AFTER_ZMM).c_str(), quoted(pass::AFTER_ZMM_KERNEL).c_str(),
        quoted(pass::REFERENCE).c_str(), quoted(pass::SSE2).c_str(), quoted(pass::ENTRY_POINT).c_str(),
        quoted(pass::COMPILER).c_str(), quoted(pass::LIMIT).c_str(), quoted(pass::OUTOFPLACE_LIMIT).c_str());
    // The offset is printed as a bare number, and %u requires it to be an unsigned int, since
    // printf converts nothing to fit its format.
    std::printf(
        "  \"affixes\": {\"unaligned_suffix\": %s, \"unaligned_offset\": %u, \"library_prefix\": %s, "
        "\"compiler_prefix\": %s, \"highway_prefix\": %s, \"clang_infix\": %s, \"inlined_infix\": %s},\n",
        quoted(affix::UNALIGNED_SUFFIX).c_str(), affix::UNALIGNED_OFFSET, quoted(affix::LIBRARY_PREFIX).c_str(),
        quoted(affix::COMPILER_PREFIX).c_str(), quoted(affix::HIGHWAY_PREFIX).c_str(),
        quoted(affix::CLANG_INFIX).c_str(), quoted(affix::INLINED_INFIX).c_str());
    // Seventeen significant digits are enough for a double to be read back as exactly the same
    // value: 0.1 prints as 0.10000000000000001. With the default six, a threshold could come back
    // changed.
    std::printf("  \"thresholds\": {\"shared_core_typical\": %.17g, \"beats_limit_vs_limit\": %.17g},\n",
                threshold::SHARED_CORE_TYPICAL, threshold::BEATS_LIMIT_VS_LIMIT);
}

}  // namespace

int main() {
    namespace f = results_format;
    // The names sit inside the table's entries, not in an array list() could take, so the array is
    // joined here by the same size rule. The loop keeps the table's order.
    std::string kernels = "[";
    for (const KernelLevel& level : kernel_levels()) {
        kernels += (kernels.size() > 1 ? ", " : "") + quoted(level.swap_bytes.name);
    }
    kernels += "]";
    std::printf("{\n");
    std::printf("  \"version\": %d,\n", f::VERSION);
    std::printf("  \"context_key\": %s,\n", quoted(f::CONTEXT_KEY).c_str());
    print_rows();
    print_counters();
    print_passes_and_numbers();
    std::printf("  \"context_keys\": %s,\n", list(f::SUITE_CONTEXT_KEYS).c_str());
    std::printf("  \"library_context_keys\": %s,\n", list(f::LIBRARY_CONTEXT_KEYS).c_str());
    std::printf("  \"reserved_context_keys\": %s,\n", list(f::RESERVED_CONTEXT_KEYS).c_str());
    // The last member has no comma after it, as JSON allows none before the closing brace.
    // Anything added to the object belongs above this line.
    std::printf("  \"kernels\": %s\n", kernels.c_str());
    std::printf("}\n");
    return 0;
}
