# Thin driver over CMake. `make demo` and `make test` work on a fresh Debian
# machine: missing packages are installed first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build test demo clean

all: build

deps:
	@scripts/ensure-deps build

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_ARGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

demo: build
	$(BUILD_DIR)/host/dce-key-sim --demo

clean:
	rm -rf $(BUILD_DIR)
