# Thin wrapper over CMake presets. PRESET picks the build (release, gcc, clang, debug, native,
# sanitize); CMAKE_FLAGS adds cache settings, e.g. CMAKE_FLAGS=-DBSWAP_WERROR=ON.
PRESET ?= release
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD_DIR := build/$(PRESET)

.PHONY: all build run test clean

all: build

build:
	cmake --preset $(PRESET) $(CMAKE_FLAGS)
	cmake --build --preset $(PRESET) --parallel $(JOBS)

run: build
	./$(BUILD_DIR)/bench/bswap-bench

test: build
	ctest --preset $(PRESET) --parallel $(JOBS)

clean:
	rm -rf build
