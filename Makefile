# Thin driver over CMake. `make demo` and `make test` work on a fresh Debian
# machine: missing packages are installed first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build test demo package install clean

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

# The Debian package (library, header, tool, sample config, README), built
# in its own tree for the /usr prefix.
package: deps
	@scripts/ensure-deps package
	cmake -S . -B build-package -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DDCE_KEY_BUILD_TESTS=OFF $(CMAKE_ARGS)
	cmake --build build-package -j $(JOBS)
	cd build-package && cpack -G DEB
	@ls build-package/*.deb

install: build
	cmake --install $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
