#include "throughput/report/options.hpp"

#include <algorithm>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include "kernels/choice.hpp"
#include "kernels/cpu_features.hpp"
#include "throughput/report/context_keys.hpp"

namespace {

// "--name=value" gives value; "--name" alone gives an empty value; anything else nothing.
std::optional<std::string> flag_value(std::string_view arg, std::string_view name) {
    // The test for the dashes comes first, so the second substr never starts past the end of a
    // short argument.
    if (arg.substr(0, 2) != "--" || arg.substr(2, name.size()) != name) {
        return std::nullopt;
    }
    const std::string_view rest = arg.substr(2 + name.size());
    if (rest.empty()) {
        return std::string();
    }
    // Stops a name from matching a longer one: "--benchmark_out_format=json" tested for
    // benchmark_out leaves "_format=json", which is not a value. The order in which parse_options
    // tries the names therefore does not matter.
    if (rest[0] != '=') {
        return std::nullopt;
    }
    return std::string(rest.substr(1));
}

// Puts the flag as given before what it accepts, as in "--pin_cpu=x: a processor number from 0 to
// 1023, or none".
Failure bad(std::string_view name, const std::string& value, const std::string& accepted) {
    return Failure{"--" + std::string(name) + "=" + value + ": " + accepted};
}

std::optional<long> whole_number(const std::string& text) {
    // Digits only, so signs and spaces, which strtol would take, are refused. Eighteen digits stay
    // below 2^63, about 9.22e18, so a 64-bit long cannot overflow.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::strtol(text.c_str(), nullptr, 10);
}

// A finite number of seconds, with an optional "s" as later Google Benchmark releases write it.
std::optional<double> seconds(std::string text) {
    // Takes off a single "s": "0.005s" becomes "0.005", while "5ss" becomes "5s" and fails the
    // character check below.
    if (!text.empty() && text.back() == 's') {
        text.pop_back();
    }
    // Keeps out forms that strtod would read, such as "inf", "nan", hexadecimal numbers and
    // leading spaces.
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Text left over means the number was malformed: "1e" is read as 1 with "e" remaining. "1e999"
    // overflows to infinity and is refused too. A negative number passes, so the caller has to
    // check the range.
    if (*end != '\0' || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The spellings of a boolean that Google Benchmark reads as this suite does. The library takes any
// other value as true ("ture", "2"), so the suite refuses those rather than read them differently.
std::optional<bool> boolean(const std::string& value) {
    std::string lower;
    for (char c : value) {
        // tolower is undefined for a negative char other than EOF, hence the cast to unsigned
        // char.
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The empty string belongs here because flag_value returns it for a flag given without a
    // value.
    for (const char* yes : {"", "1", "t", "true", "y", "yes", "on"}) {
        if (lower == yes) {
            return true;
        }
    }
    for (const char* no : {"0", "f", "false", "n", "no", "off"}) {
        if (lower == no) {
            return false;
        }
    }
    return std::nullopt;
}

constexpr const char* BOOLEAN_SPELLINGS = "true or false (also yes, no, on, off, 1, 0; no value is true)";

// Google Benchmark's boolean flags that the suite passes on or reads.
constexpr const char* LIBRARY_BOOLEANS[] = {"benchmark_list_tests", "benchmark_display_aggregates_only",
                                            "benchmark_report_aggregates_only", "benchmark_counters_tabular"};

// Every flag of the library, which also takes each from an environment variable of its name in
// upper case.
constexpr const char* LIBRARY_FLAGS[] = {
    "benchmark_list_tests",
    "benchmark_filter",
    "benchmark_min_time",
    "benchmark_min_warmup_time",
    "benchmark_repetitions",
    "benchmark_enable_random_interleaving",
    "benchmark_report_aggregates_only",
    "benchmark_display_aggregates_only",
    "benchmark_format",
    "benchmark_out_format",
    "benchmark_out",
    "benchmark_color",
    "benchmark_counters_tabular",
    "benchmark_perf_counters",
    "benchmark_context",
    "benchmark_time_unit",
    "benchmark_dry_run",
};

// "key=value,key=value" as --benchmark_context takes it: no key twice, none of the facts the
// library or the suite records, and nothing the results file would have to escape.
Status check_context(const std::string& text) {
    std::set<std::string> seen;
    std::size_t start = 0;
    // The bound is inclusive so that an empty entry at the end is still seen: "a=1," has size 4,
    // the next start is 4, and the empty entry is refused. For "a=1,b=2" the starts are 0 and 4,
    // and 8 ends the loop. Empty text goes round once and is refused.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string entry = text.substr(start, comma - start);
        const std::size_t equals = entry.find('=');
        // The key ends at the first equals sign; an entry without one, or with nothing before it,
        // has no key.
        if (equals == std::string::npos || equals == 0) {
            return Failure{"key=value pairs separated by commas"};
        }
        const std::string key = entry.substr(0, equals);
        // As unsigned char, bytes from 0x80 up, such as those of UTF-8 text, are not negative and
        // so do not count as control characters.
        for (unsigned char c : entry) {
            if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
                return Failure{"no quotes, backslashes or control characters"};
            }
        }
        for (const char* reserved : RESERVED_CONTEXT_KEYS) {
            if (key == reserved) {
                return Failure{"\"" + key + "\" is a fact the run records itself"};
            }
        }
        // insert reports false in second when the key was already in the set.
        if (!seen.insert(key).second) {
            return Failure{"\"" + key + "\" given twice"};
        }
        start = comma + 1;
    }
    return ok();
}

// The comparison is exact, so "JSON" does not match "json".
bool one_of(const std::string& value, std::initializer_list<const char*> accepted) {
    for (const char* a : accepted) {
        if (value == a) {
            return true;
        }
    }
    return false;
}

// The suite's own boolean flags, each with the option it sets.
struct BooleanFlag {
    const char* name;
    bool SuiteOptions::*option;
};
constexpr BooleanFlag SUITE_BOOLEANS[] = {
    {"benchmark_display_aggregates_only", &SuiteOptions::display_aggregates_only},
    {"benchmark_report_aggregates_only", &SuiteOptions::report_aggregates_only},
    {"whole_matrix", &SuiteOptions::whole_matrix},
};

// The environment would set the library's flags behind the suite's checks and writers, and the
// library reads BSWAP_KERNEL itself.
Status check_environment() {
    for (const char* flag : LIBRARY_FLAGS) {
        std::string variable;
        for (const char* c = flag; *c != '\0'; ++c) {
            variable += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        }
        if (std::getenv(variable.c_str()) != nullptr) {
            return Failure{variable +
                           " is set in the environment: this suite takes its flags from the command line "
                           "only; unset it and give --" +
                           std::string(flag) + "=... instead"};
        }
    }
    // The library keeps its own choice for a name it cannot use; a run that measures the entry
    // point under a name it ignores would be mislabelled. Said in the library's own words.
    if (const char* name = std::getenv(KERNEL_OVERRIDE_VARIABLE); name != nullptr && *name != '\0') {
        if (!check_override(name, cpu_features())) {
            return Failure{override_refusal(name, cpu_features())};
        }
    }
    return ok();
}

// A flag with a value the suite takes itself, read into `options`; nothing when `arg` is none of them.
std::optional<Status> take_valued_flag(std::string_view arg, SuiteOptions& options) {
    if (auto v = flag_value(arg, "benchmark_repetitions")) {
        const auto n = whole_number(*v);
        if (!n || *n < 1 || *n > static_cast<long>(MAX_REPETITIONS)) {
            return bad("benchmark_repetitions", *v, "a whole number from 1 to " + std::to_string(MAX_REPETITIONS));
        }
        options.repetitions = static_cast<unsigned>(*n);
    } else if (auto v = flag_value(arg, "benchmark_min_time")) {
        const auto t = seconds(*v);
        if (!t || *t <= 0 || *t > MAX_MIN_TIME) {
            return bad("benchmark_min_time", *v, "seconds, finite, above 0 and at most 10 (e.g. 0.005 or 0.005s)");
        }
        options.min_time = *t;
        options.min_time_given = true;
    } else if (auto v = flag_value(arg, "benchmark_out_format")) {
        if (!one_of(*v, {"json", "console"})) {
            return bad("benchmark_out_format", *v, "one of json, console");
        }
        options.out_format = *v;
    } else if (auto v = flag_value(arg, "benchmark_out")) {
        if (v->empty()) {
            return bad("benchmark_out", *v, "a file name");
        }
        options.out_path = *v;
    } else if (auto v = flag_value(arg, "pin_cpu")) {
        const auto n = whole_number(*v);
        // The last --pin_cpu counts, as with every other flag: each one undoes what an earlier said.
        if (*v == "none") {
            options.pin = false;
            options.pin_cpu.reset();
        } else if (n && *n < 1024) {
            options.pin = true;
            options.pin_cpu = static_cast<int>(*n);
        } else {
            return bad("pin_cpu", *v, "a processor number from 0 to 1023, or none");
        }
    } else {
        return std::nullopt;
    }
    return ok();
}

// A flag the suite takes itself (and so out of argv), read into `options`; nothing when `arg` is
// none of them.
std::optional<Status> take_suite_flag(std::string_view arg, SuiteOptions& options) {
    for (const BooleanFlag& flag : SUITE_BOOLEANS) {
        if (auto v = flag_value(arg, flag.name)) {
            const auto b = boolean(*v);
            if (!b) {
                return bad(flag.name, *v, BOOLEAN_SPELLINGS);
            }
            options.*flag.option = *b;
            return ok();
        }
    }
    return take_valued_flag(arg, options);
}

// A flag passed on to Google Benchmark, checked here where the library would only print its usage.
Status check_library_flag(std::string_view arg, SuiteOptions& options) {
    if (auto v = flag_value(arg, "benchmark_format"); v && !one_of(*v, {"console", "json", "csv"})) {
        return bad("benchmark_format", *v, "one of console, json, csv");
    }
    if (auto v = flag_value(arg, "benchmark_time_unit"); v && !one_of(*v, {"ns", "us", "ms", "s"})) {
        return bad("benchmark_time_unit", *v, "one of ns, us, ms, s");
    }
    for (const char* name : LIBRARY_BOOLEANS) {
        if (auto v = flag_value(arg, name); v && !boolean(*v)) {
            return bad(name, *v, BOOLEAN_SPELLINGS);
        }
    }
    if (auto v = flag_value(arg, "benchmark_list_tests")) {
        options.list_tests = *boolean(*v);
    }
    if (auto v = flag_value(arg, "benchmark_context")) {
        if (const Status checked = check_context(*v); !checked) {
            return bad("benchmark_context", *v, checked.error());
        }
    }
    for (const char* own :
         {"benchmark_min_warmup_time", "benchmark_enable_random_interleaving", "benchmark_perf_counters"}) {
        if (auto v = flag_value(arg, own)) {
            return bad(own, *v, "not used by this suite: it warms up, interleaves and counts cycles by itself");
        }
    }
    return ok();
}

}  // namespace

Status parse_options(int& argc, char** argv, SuiteOptions& options) {
    if (const Status clean = check_environment(); !clean) {
        return clean;
    }
    std::vector<char*> kept;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i == 0) {
            kept.push_back(argv[i]);
        } else if (const std::optional<Status> taken = take_suite_flag(arg, options)) {
            if (!*taken) {
                return *taken;
            }
        } else if (const Status checked = check_library_flag(arg, options); !checked) {
            return checked;
        } else {
            kept.push_back(argv[i]);
        }
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        argv[i] = kept[i];
    }
    argc = static_cast<int>(kept.size());
    argv[argc] = nullptr;
    return ok();
}

const char* suite_help() {
    // Only what the suite takes: the library's own help lists flags the suite refuses.
    return "usage: bswap-throughput [options]\n"
           "  --benchmark_filter=REGEX    the rows to measure (their names: --benchmark_list_tests; the small\n"
           "                              calls alone: '/(16|64|256|1024|2048)/')\n"
           "  --benchmark_list_tests={true|false}  list the rows and measure nothing\n"
           "  --benchmark_repetitions=N   repetitions of every row, 1 to 1000 (default 10)\n"
           "  --benchmark_min_time=S      timed seconds per repetition of a row, at least (default 0.005)\n"
           "  --benchmark_report_aggregates_only={true|false}, --benchmark_display_aggregates_only={true|false}\n"
           "                              only the median, mean, stddev and cv rows in the file, on the console\n"
           "  --benchmark_format={console|json|csv}  the console's format (default console)\n"
           "  --benchmark_out=FILE        the results file, written whole or not at all\n"
           "  --benchmark_out_format={json|console}  its format (default json)\n"
           "  --benchmark_color={auto|true|false}, --benchmark_counters_tabular={true|false}\n"
           "  --benchmark_context=KEY=VALUE,...  more facts for the results' context\n"
           "  --benchmark_time_unit={ns|us|ms|s}  the console's time unit\n"
           "  --pin_cpu=N|none            run on processor N (default: the one it starts on), or unpinned\n"
           "  --whole_matrix={true|false} the 16- and 32-bit and out-of-place kernels and the compiler's loops at\n"
           "                              every size too (default: at the verdict's sizes; the entry points and\n"
           "                              the limits are at every size either way)\n";
}
