# Thin wrapper over CMake presets. PRESET picks the build (release, gcc, clang, debug, native,
# sanitize); CMAKE_FLAGS adds cache settings, e.g. CMAKE_FLAGS=-DBSWAP_WERROR=ON.
PRESET ?= release
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD_DIR := build/$(PRESET)
# Debian's matplotlib is visible to the system interpreter, not necessarily to the first python3
# on PATH.
PYTHON ?= $(shell test -x /usr/bin/python3 && echo /usr/bin/python3 || echo python3)
THROUGHPUT_OUT ?= throughput-results
THROUGHPUT_FLAGS ?= --benchmark_repetitions=10 --benchmark_min_time=0.01 --benchmark_display_aggregates_only=true

.PHONY: all build run test throughput clean

all: build

build:
	cmake --preset $(PRESET) $(CMAKE_FLAGS)
	cmake --build --preset $(PRESET) --parallel $(JOBS)

run: build
	./$(BUILD_DIR)/bench/bswap-bench

test: build
	ctest --preset $(PRESET) --parallel $(JOBS)

throughput: build
	mkdir -p $(THROUGHPUT_OUT)
	./$(BUILD_DIR)/throughput/bswap-throughput $(THROUGHPUT_FLAGS) \
	  --benchmark_out=$(THROUGHPUT_OUT)/throughput.json --benchmark_out_format=json
	$(PYTHON) scripts/plot_throughput.py $(THROUGHPUT_OUT)/throughput.json $(THROUGHPUT_OUT)/throughput.png
	@echo "results: $(THROUGHPUT_OUT)/throughput.json, plot: $(THROUGHPUT_OUT)/throughput.png"

clean:
	rm -rf build
