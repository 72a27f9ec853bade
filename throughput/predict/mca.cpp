#include "throughput/predict/mca.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "kernels/cpu_identity.hpp"
#include "support/child_process.hpp"
#include "support/objdump_listing.hpp"
#include "support/outcome.hpp"
#include "support/text.hpp"
#include "support/tool_path.hpp"

namespace {

// Enough that the ramp-up at the start of the simulation is a small part of the average.
constexpr const char* ITERATIONS_FLAG = "-iterations=500";
// The kernels are x86-64 code whatever target this llvm-mca builds for by default.
constexpr const char* TRIPLE_FLAG = "-mtriple=x86_64-unknown-linux-gnu";

// Owns a descriptor for the temporary llvm-mca input.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace

// ---- The pure parts ----

namespace {

// Intel's performance cores as LLVM names them, oldest first: by core generation (in the comments),
// and within one the client part before the server part, as they came out. An Intel CPU that an LLVM
// does not know is most likely newer than that LLVM, so the last of these it lists is the nearest.
// Atom-class cores (silvermont to sierraforest) are left out: a core of this line is the likelier
// guess.
constexpr std::string_view INTEL_CORES[] = {
    "nehalem",        "westmere",                                     // Nehalem
    "sandybridge",    "ivybridge",                                    // Sandy Bridge
    "haswell",        "broadwell",                                    // Haswell
    "skylake",        "skylake-avx512", "cascadelake", "cooperlake",  // Skylake
    "cannonlake",                                                     // Palm Cove
    "icelake-client", "icelake-server",                               // Sunny Cove
    "rocketlake",                                                     // Cypress Cove
    "tigerlake",                                                      // Willow Cove
    "alderlake",      "sapphirerapids",                               // Golden Cove
    "raptorlake",     "emeraldrapids",                                // Raptor Cove
    "meteorlake",     "graniterapids",                                // Redwood Cove
    "arrowlake",      "lunarlake",                                    // Lion Cove
    "pantherlake",                                                    // Cougar Cove
};

// The number that is all of `text` after `prefix`, if it is one.
std::optional<unsigned long> number_after(std::string_view text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix || text.size() == prefix.size()) {
        return std::nullopt;
    }
    unsigned long n = 0;
    const char* const first = text.data() + prefix.size();
    const char* const last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, n);
    if (error != std::errc() || end != last) {
        return std::nullopt;
    }
    return n;
}

std::string_view base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The CPUs of `llvm-mca -mcpu=help`, or nullopt where it printed no list of them.
std::optional<std::vector<std::string>> listed_cpus(std::string_view cpu_help_text) {
    bool in_cpus = false;
    bool saw_cpu_list = false;
    std::vector<std::string> cpus;
    for (std::string_view line : split_lines(cpu_help_text)) {
        if (line.find("Available CPUs for this target:") != std::string_view::npos) {
            in_cpus = saw_cpu_list = true;
            continue;
        }
        if (line.find("Available features for this target:") != std::string_view::npos) {
            in_cpus = false;  // feature names are not models
            continue;
        }
        const std::vector<std::string> words = split_words(line);
        if (in_cpus && words.size() >= 2 && words[1] == "-") {
            cpus.push_back(words[0]);
        }
    }
    if (!saw_cpu_list) {
        return std::nullopt;
    }
    return cpus;
}

struct Nearest {
    std::string cpu;
    const char* vendor_name = "";
};

// The newest model of `vendor` among `cpus`.
std::optional<Nearest> nearest_model(const std::vector<std::string>& cpus, std::string_view vendor) {
    if (vendor == "AuthenticAMD") {
        std::optional<unsigned long> best;
        for (const std::string& cpu : cpus) {
            const auto generation = number_after(cpu, "znver");
            if (generation && (!best || *generation > *best)) {
                best = generation;
            }
        }
        if (best) {
            return Nearest{"znver" + std::to_string(*best), "AMD"};
        }
    } else if (vendor == "GenuineIntel") {
        for (auto core = std::rbegin(INTEL_CORES); core != std::rend(INTEL_CORES); ++core) {
            if (std::find(cpus.begin(), cpus.end(), *core) != cpus.end()) {
                return Nearest{std::string(*core), "Intel"};
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> choose_llvm_mca(const std::vector<std::string>& on_path,
                                           const std::vector<std::string>& in_lib) {
    std::optional<std::pair<unsigned long, std::string>> numbered;
    std::optional<std::string> plain;
    for (const std::string& path : on_path) {
        const std::string_view name = base_name(path);
        if (const auto version = number_after(name, "llvm-mca-")) {
            if (!numbered || *version > numbered->first) {
                numbered.emplace(*version, path);
            }
        } else if (name == "llvm-mca" && !plain) {
            plain = path;
        }
    }
    if (numbered) {
        return numbered->second;
    }
    if (plain) {
        return plain;
    }
    std::optional<std::pair<unsigned long, std::string>> newest;
    const std::string_view tail = "/bin/llvm-mca";
    for (const std::string& path : in_lib) {
        const std::string_view p = path;
        if (p.size() <= tail.size() || p.substr(p.size() - tail.size()) != tail) {
            continue;
        }
        const auto version = number_after(base_name(p.substr(0, p.size() - tail.size())), "llvm-");
        if (version && (!newest || *version > newest->first)) {
            newest.emplace(*version, path);
        }
    }
    if (newest) {
        return newest->second;
    }
    return std::nullopt;
}

Outcome<McaModel> mca_model_from_tool_output(std::string_view version_text, std::string_view cpu_help_text,
                                             std::string_view vendor) {
    std::string host;
    std::string llvm_version;
    for (std::string_view line : split_lines(version_text)) {
        line = trim(line);
        const std::string_view host_key = "Host CPU:";
        if (line.substr(0, host_key.size()) == host_key) {
            host = std::string(trim(line.substr(host_key.size())));
        }
        const std::size_t at = line.find("LLVM version ");
        if (at != std::string_view::npos && llvm_version.empty()) {
            llvm_version = "LLVM " + std::string(trim(line.substr(at + 13)));
        }
    }
    if (llvm_version.empty()) {
        llvm_version = "this LLVM";
    }
    const auto cpus = listed_cpus(cpu_help_text);
    if (!cpus) {
        return Failure{"llvm-mca -mcpu=help printed no list of CPUs"};
    }

    // Why the host's own model is not used: in full for the note, and short for the label.
    std::string reason, short_reason;
    if (host.empty()) {
        reason = short_reason = "names no host CPU";
    } else if (host == "generic" || host == "(unknown)") {
        // "generic" is listed, but it is no processor's model.
        reason = "does not know this CPU (Host CPU: " + host + ")";
        short_reason = "does not know this CPU";
    } else if (std::find(cpus->begin(), cpus->end(), host) != cpus->end()) {
        return McaModel{host, host, ""};
    } else {
        reason = "has no model for this CPU (Host CPU: " + host + ")";
        short_reason = "has no model for " + host;
    }
    reason = llvm_version + "'s llvm-mca " + reason;

    const auto nearest = nearest_model(*cpus, vendor);
    if (!nearest) {
        const std::string whose = vendor.empty()
                                      ? "CPUID named no vendor"
                                      : "no model is known for this CPU's vendor (" + std::string(vendor) + ")";
        return Failure{reason + ", and " + whose + " to predict with instead"};
    }
    McaModel model;
    model.cpu = nearest->cpu;
    model.label = nearest->cpu + " (nearest: " + llvm_version + " " + short_reason + ")";
    model.note =
        reason + "; the predictions are for " + nearest->cpu + ", the newest " + nearest->vendor_name + " model it has";
    return model;
}

namespace {

// The main loop of a function: the one that holds the most (non-padding) instructions; `size`
// 0 where it has none.
struct MainLoop {
    LoopSpan span;
    std::size_t size = 0;
};

MainLoop main_loop(const FunctionListing& body) {
    MainLoop best;
    for (const LoopSpan& loop : loops_in(body)) {
        const auto size = static_cast<std::size_t>(std::count_if(
            body.begin() + static_cast<std::ptrdiff_t>(loop.head),
            body.begin() + static_cast<std::ptrdiff_t>(loop.end) + 1, [](const Instruction& i) { return !i.padding; }));
        if (size > best.size) {
            best = {loop, size};
        }
    }
    return best;
}

// The loop as llvm-mca's input. Branch targets become labels: llvm-mca reads a bare number as an
// absolute address. RIP-relative operands stay as objdump prints them, "0xaf5(%rip)", which
// llvm-mca accepts as they are; the simulation does not depend on addresses.
std::string loop_source(const std::string& name, const FunctionListing& body, const MainLoop& loop) {
    const std::size_t best_head = loop.span.head;
    const std::size_t best_end = loop.span.end;
    const std::uint64_t head_address = body[best_head].address;
    const std::uint64_t end_address = body[best_end].address;
    const auto first = body.begin() + static_cast<std::ptrdiff_t>(best_head);
    const auto last = body.begin() + static_cast<std::ptrdiff_t>(best_end) + 1;
    const auto in_loop = [&](std::uint64_t address) {
        return std::any_of(first, last, [address](const Instruction& i) { return i.address == address; });
    };
    std::map<std::uint64_t, std::string> labels{{head_address, ".Lloop"}};
    bool exits = false;
    for (std::size_t i = best_head; i <= best_end; ++i) {
        const auto& target = body[i].target;
        if (target && in_loop(*target)) {
            labels.emplace(*target, ".L" + hex(*target));
        } else if (target) {
            exits = true;
        }
    }
    std::string source = "# " + name + ": main loop, 0x" + hex(head_address) + " to 0x" + hex(end_address) + ", " +
                         std::to_string(loop.size) + " instructions\n";
    for (std::size_t i = best_head; i <= best_end; ++i) {
        const Instruction& insn = body[i];
        const auto label = labels.find(insn.address);
        if (label != labels.end()) {
            source += label->second + ":\n";
        }
        if (insn.padding) {
            continue;
        }
        std::string operands = insn.operands;
        if (insn.target) {
            const auto to = labels.find(*insn.target);
            operands = to != labels.end() ? to->second : ".Lexit";
        }
        source += '\t';
        source += insn.text_with(operands);
        source += '\n';
    }
    if (exits) {
        source += ".Lexit:\n";
    }
    return source;
}

}  // namespace

Outcome<std::string> mca_loop_source(std::string_view objdump_text, std::string_view symbol) {
    const std::string name(symbol);
    const auto function = function_in_listing(objdump_text, symbol);
    if (!function) {
        return Failure{"no function " + name + " in the disassembly"};
    }
    const FunctionListing& body = *function;
    if (body.empty()) {
        return Failure{name + " has no instructions in the disassembly"};
    }
    const MainLoop loop = main_loop(body);
    if (loop.size == 0) {
        return Failure{name + " has no loop (no backward jump to one of its instructions)"};
    }
    return loop_source(name, body, loop);
}

Outcome<McaSummary> mca_summary_from_output(std::string_view mca_output) {
    std::optional<unsigned long> iterations, total_cycles;
    for (std::string_view line : split_lines(mca_output)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view key = trim(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        const char* const first = value.data();
        const char* const last = value.data() + value.size();
        // The first of each: a report with several code regions starts with the first region's.
        if (key == "Iterations" && !iterations) {
            unsigned long v = 0;
            if (std::from_chars(first, last, v).ptr == last && !value.empty()) {
                iterations = v;
            }
        } else if (key == "Total Cycles" && !total_cycles) {
            unsigned long v = 0;
            if (std::from_chars(first, last, v).ptr == last && !value.empty()) {
                total_cycles = v;
            }
        }
    }
    if (!iterations || !total_cycles) {
        return Failure{"llvm-mca printed no summary (Iterations, Total Cycles)"};
    }
    if (*iterations == 0 || *total_cycles == 0) {
        return Failure{"llvm-mca simulated nothing (Iterations " + std::to_string(*iterations) + ", Total Cycles " +
                       std::to_string(*total_cycles) + ")"};
    }
    McaSummary summary;
    summary.iterations = *iterations;
    summary.total_cycles = *total_cycles;
    summary.cycles_per_iteration = static_cast<double>(*total_cycles) / static_cast<double>(*iterations);
    return summary;
}

// ---- Running the tools ----

Outcome<std::string> find_llvm_mca() {
    std::vector<std::string> on_path;
    for (const std::string& dir : path_directories()) {
        DIR* const listing = ::opendir(dir.c_str());
        if (listing == nullptr) {
            continue;  // as a shell does with a PATH entry that is not there
        }
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name.substr(0, 8) == "llvm-mca" && is_executable_file(dir + "/" + entry->d_name)) {
                on_path.push_back(dir + "/" + entry->d_name);
            }
        }
        ::closedir(listing);
    }
    std::vector<std::string> in_lib;
    glob_t found;
    if (::glob("/usr/lib/llvm-*/bin/llvm-mca", 0, nullptr, &found) == 0) {
        for (std::size_t i = 0; i < found.gl_pathc; ++i) {
            if (is_executable_file(found.gl_pathv[i])) {
                in_lib.emplace_back(found.gl_pathv[i]);
            }
        }
    }
    ::globfree(&found);
    if (auto chosen = choose_llvm_mca(on_path, in_lib)) {
        return *std::move(chosen);
    }
    return Failure{"llvm-mca not found (Debian: llvm-19, or llvm)"};
}

Outcome<McaModel> mca_model() {
    return mca_model_for_vendor(cpu_identity().vendor_id);
}

Outcome<McaModel> mca_model_for_vendor(const std::string& vendor) {
    const Outcome<std::string> mca = find_llvm_mca();
    if (!mca) {
        return Failure{mca.error()};
    }
    const Outcome<ToolRun> version = run_tool({*mca, "--version"});
    if (!version) {
        return Failure{version.error()};
    }
    if (version->exit_status != 0) {
        return Failure{"llvm-mca --version failed: " + first_error(*version)};
    }
    // Its exit status says nothing here: with no input to analyse after the list, it is 1.
    const Outcome<ToolRun> help = run_tool({*mca, TRIPLE_FLAG, "-mcpu=help"});
    if (!help) {
        return Failure{help.error()};
    }
    return mca_model_from_tool_output(version->out + version->err, help->out + "\n" + help->err, vendor);
}

Outcome<McaSummary> run_llvm_mca(const std::string& source, const std::string& model) {
    const Outcome<std::string> mca = find_llvm_mca();
    if (!mca) {
        return Failure{mca.error()};
    }
    const char* tmpdir = std::getenv("TMPDIR");
    std::string path = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/bswap-mca-XXXXXX";
    Fd file(::mkstemp(path.data()));
    if (file.get() < 0) {
        return Failure{"cannot create a temporary file " + path + ": " + std::strerror(errno)};
    }
    struct Unlink {
        const std::string& path;
        ~Unlink() { ::unlink(path.c_str()); }
    } unlink_on_return{path};
    for (std::size_t written = 0; written < source.size();) {
        const ssize_t n = ::write(file.get(), source.data() + written, source.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return Failure{"cannot write " + path + ": " + std::strerror(errno)};
        }
        written += static_cast<std::size_t>(n);
    }
    file.reset();

    const Outcome<ToolRun> run = run_tool({*mca, TRIPLE_FLAG, "-mcpu=" + model, ITERATIONS_FLAG,
                                           "-instruction-info=false", "-resource-pressure=false", path});
    if (!run) {
        return Failure{run.error()};
    }
    if (run->exit_status != 0) {
        return Failure{"llvm-mca -mcpu=" + model + ": " + first_error(*run)};
    }
    // It carries on with a generic model after this warning; that figure would not be for `model`.
    if (run->err.find("is not a recognized processor") != std::string::npos) {
        return Failure{"llvm-mca does not know the model " + model};
    }
    return mca_summary_from_output(run->out);
}

Outcome<McaSummary> predict_main_loop(const std::string& binary, const std::string& symbol, const std::string& model) {
    if (symbol.empty()) {
        return Failure{"no symbol to disassemble"};
    }
    const Outcome<std::string> listing = disassemble(binary, symbol);
    if (!listing) {
        return Failure{listing.error()};
    }
    const Outcome<std::string> source = mca_loop_source(*listing, symbol);
    if (!source) {
        return Failure{source.error() + " (" + binary + ")"};
    }
    return run_llvm_mca(*source, model);
}

Outcome<double> predict_cycles_per_iteration(const std::string& binary, const std::string& symbol,
                                             const std::string& model) {
    const Outcome<McaSummary> summary = predict_main_loop(binary, symbol, model);
    if (!summary) {
        return Failure{summary.error()};
    }
    return summary->cycles_per_iteration;
}
