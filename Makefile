# Thin wrapper over CMake presets. PRESET picks the build (release, gcc, clang, debug, native,
# sanitize, aarch64); CMAKE_FLAGS adds cache settings, e.g. CMAKE_FLAGS=-DBSWAP_WERROR=ON.
PRESET ?= release
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD_DIR := build/$(PRESET)
# Debian's matplotlib is visible to the system interpreter, not necessarily to the first python3
# on PATH.
PYTHON ?= $(shell test -x /usr/bin/python3 && echo /usr/bin/python3 || echo python3)
THROUGHPUT_OUT ?= throughput-results
# make throughput BASELINE=name keeps the run as BASELINES/name.json; make compare BASELINE=name
# compares the latest run (THROUGHPUT_OUT) with it.
BASELINES ?= throughput-baselines
# Added to the suite's own defaults (10 repetitions of every row), e.g.
# THROUGHPUT_FLAGS=--benchmark_filter=avx2 (repetitions stay 10 unless it sets them)
THROUGHPUT_FLAGS ?=
THROUGHPUT := $(BUILD_DIR)/throughput/bswap-throughput
# The flags reach the suite as the words they are, through the environment: never pasted into the
# recipe's shell line, where "^(a|b)" is a syntax error and a "|" starts another command.
export THROUGHPUT_FLAGS
WITH_FLAGS = $(PYTHON) tools/run_with_flags.py THROUGHPUT_FLAGS

# The recipes quote every path they are given ("$(THROUGHPUT_OUT)/throughput.json"), so a space
# stays inside its path. A double quote, a backquote or a backslash would end or change that
# quoting, and make expands a "$" before the shell sees it: such a value (or an empty one) is
# refused before anything is built or run. Values are looked at with $(value), never expanded.
unquotable = $(strip $(foreach c,"  ` \ $$,$(findstring $c,$(value $1))))
unquotable_note := the recipes quote paths and cannot quote a double quote, a backquote, a backslash or a dollar sign
check_path = $(if $(call unquotable,$1),$(error $1 holds $(call unquotable,$1): $(unquotable_note)))$(if \
  $(strip $(value $1)),,$(error $1 is empty))
ifneq ($(filter throughput,$(MAKECMDGOALS)),)
$(call check_path,THROUGHPUT_OUT)
$(foreach v,BASELINE BASELINES,$(if $(strip $(value $v)),$(call check_path,$v)))
endif
ifneq ($(filter compare,$(MAKECMDGOALS)),)
$(foreach v,OLD NEW COMPARE_OUT FAIL_ON BASELINE BASELINES,$(if $(strip $(value $v)),$(call check_path,$v)))
endif
ifneq ($(filter compare-builds,$(MAKECMDGOALS)),)
$(foreach v,A B COMPARE_OUT FAIL_ON,$(if $(strip $(value $v)),$(call check_path,$v)))
endif
# Process runs of each build in make compare-builds.
RUNS ?= 10
# make install: where the programs, the bswap-* commands and the kernels library go.
PREFIX ?= /usr/local
# What each install put in each prefix, for make uninstall PREFIX=... (a record per prefix).
INSTALL_RECORDS ?= build/installed
# make install-library: the library alone, built apart from the presets' builds.
LIBRARY_BUILD_DIR ?= build/library
RECORD = $(PYTHON) tools/uninstall.py --record "$(INSTALL_RECORDS)" "$(PREFIX)"
# Checked once their defaults are set.
ifneq ($(filter install install-library uninstall,$(MAKECMDGOALS)),)
$(call check_path,PREFIX)
$(call check_path,INSTALL_RECORDS)
endif
ifneq ($(filter install-library,$(MAKECMDGOALS)),)
$(call check_path,LIBRARY_BUILD_DIR)
endif

.PHONY: all build run test test-aarch64 install install-library uninstall throughput throughput-prerequisites compare compare-builds clean

all: build

build:
	cmake --preset $(PRESET) $(CMAKE_FLAGS)
	cmake --build --preset $(PRESET) --parallel $(JOBS)

run: build
	./$(BUILD_DIR)/bench/bswap-bench

test: build
	ctest --preset $(PRESET) --parallel $(JOBS)

# The library cross-built for 64-bit Arm Linux, its tests run under qemu-aarch64 (Debian:
# g++-aarch64-linux-gnu qemu-user).
test-aarch64:
	$(MAKE) test PRESET=aarch64

# Recorded only once the install has succeeded: a manifest left by an earlier install elsewhere is
# never taken for this one's.
install: build
	rm -f -- "$(BUILD_DIR)/install_manifest.txt"
	cmake --install "$(BUILD_DIR)" --prefix "$(PREFIX)"
	$(RECORD) "$(BUILD_DIR)/install_manifest.txt"

# The header, libbswapkernels.a, the CMake package and the .pc file, and nothing else: a build of
# the library alone (no programs or tests, so neither GoogleTest nor Google Benchmark is needed).
# CMAKE_FLAGS=-DBSWAP_SHARED=ON adds libbswapkernels.so.
install-library:
	cmake -S . -B "$(LIBRARY_BUILD_DIR)" -DCMAKE_BUILD_TYPE=Release -DBSWAP_BUILD_TESTS=OFF -DBSWAP_BUILD_PROGRAMS=OFF $(CMAKE_FLAGS)
	cmake --build "$(LIBRARY_BUILD_DIR)" --target bswap_library --parallel $(JOBS)
	rm -f -- "$(LIBRARY_BUILD_DIR)/install_manifest_library.txt"
	cmake --install "$(LIBRARY_BUILD_DIR)" --prefix "$(PREFIX)" --component library
	$(RECORD) "$(LIBRARY_BUILD_DIR)/install_manifest_library.txt"

# Removes what make install and make install-library put in PREFIX, and nothing elsewhere.
uninstall:
	$(PYTHON) tools/uninstall.py --prefix "$(INSTALL_RECORDS)" "$(PREFIX)"

# Checked before anything is measured, so a missing package costs seconds, not a whole run.
throughput-prerequisites: build
	@test -x "$(THROUGHPUT)" || { echo "bswap-throughput was not built: install libbenchmark-dev (Debian) and run make again" >&2; exit 1; }
	@$(PYTHON) -c 'import matplotlib' 2>/dev/null || { echo "$(PYTHON) cannot import matplotlib: install python3-matplotlib (Debian)" >&2; exit 1; }
	$(if $(BASELINE),@PYTHONPATH=scripts $(PYTHON) tools/save_baseline.py --check "$(BASELINES)" "$(BASELINE)")

throughput: throughput-prerequisites
	mkdir -p -- "$(THROUGHPUT_OUT)"
	$(WITH_FLAGS) "./$(THROUGHPUT)" --benchmark_display_aggregates_only=true @FLAGS@ \
	  --benchmark_out="$(THROUGHPUT_OUT)/throughput.json" --benchmark_out_format=json
	$(PYTHON) scripts/plot_throughput.py "$(THROUGHPUT_OUT)/throughput.json" "$(THROUGHPUT_OUT)/throughput.png"
	$(PYTHON) scripts/summarize_throughput.py "$(THROUGHPUT_OUT)/throughput.json" "$(THROUGHPUT_OUT)/summary.md"
	$(PYTHON) scripts/report_html.py "$(THROUGHPUT_OUT)/throughput.json" "$(THROUGHPUT_OUT)/report.html"
	$(if $(BASELINE),PYTHONPATH=scripts $(PYTHON) tools/save_baseline.py "$(THROUGHPUT_OUT)/throughput.json" "$(BASELINES)" "$(BASELINE)")
	@echo "results: $(THROUGHPUT_OUT)/throughput.json, plots: $(THROUGHPUT_OUT)/throughput.png, throughput_predicted.png, throughput_threads.png and throughput_small_calls.png, verdict: $(THROUGHPUT_OUT)/summary.md, all in one page: $(THROUGHPUT_OUT)/report.html"

# make compare OLD=a.json NEW=b.json [COMPARE_OUT=folder], or BASELINE=name: that baseline against
# the latest run.
ifneq ($(BASELINE),)
OLD ?= $(BASELINES)/$(BASELINE).json
NEW ?= $(THROUGHPUT_OUT)/throughput.json
endif
compare:
	@test -n "$(OLD)" -a -n "$(NEW)" || { echo "usage: make compare OLD=old.json NEW=new.json [COMPARE_OUT=folder], or make compare BASELINE=name" >&2; exit 1; }
	@test -e "$(OLD)" || { echo "no $(OLD): keep a run as a baseline with make throughput BASELINE=name" >&2; exit 1; }
	@$(PYTHON) -c 'import matplotlib, numpy' 2>/dev/null || { echo "$(PYTHON) cannot import matplotlib and numpy: install python3-matplotlib python3-numpy (Debian)" >&2; exit 1; }
	$(PYTHON) scripts/compare_throughput.py $(if $(COMPARE_OUT),--out="$(COMPARE_OUT)") $(if $(FAIL_ON),--fail-on="$(FAIL_ON)") -- "$(OLD)" "$(NEW)"

# make compare-builds A=gcc B=clang [RUNS=10] [COMPARE_OUT=folder] [THROUGHPUT_FLAGS=...]: each of A and
# B a build folder, a preset or a git revision; about 10 minutes for the full sweep at the default.
compare-builds:
	@test -n "$(A)" -a -n "$(B)" || { echo "usage: make compare-builds A=build-folder|preset|revision B=... [RUNS=10] [COMPARE_OUT=folder]" >&2; exit 1; }
	@$(PYTHON) -c 'import matplotlib, numpy' 2>/dev/null || { echo "$(PYTHON) cannot import matplotlib and numpy: install python3-matplotlib python3-numpy (Debian)" >&2; exit 1; }
	JOBS="$(JOBS)" $(WITH_FLAGS) $(PYTHON) scripts/compare_builds.py --runs "$(RUNS)" $(if $(COMPARE_OUT),--out="$(COMPARE_OUT)") $(if $(FAIL_ON),--fail-on="$(FAIL_ON)") "$(A)" "$(B)" -- @FLAGS@

clean:
	rm -rf build
