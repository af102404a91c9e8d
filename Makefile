# Thin driver over CMake. `make demo` and `make test` work on a fresh Debian
# machine: missing packages are installed first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

FUZZ_SECONDS ?= 60

# Every test's time limit is set for a quiet machine with a few CPUs; on
# fewer it is scaled (8 / CPUs, so 4 on two), and CI sets its own factor.
TEST_TIME_FACTOR ?= $(shell n=$$(nproc); if [ "$$n" -ge 4 ]; then echo 1; else echo $$((8 / n)); fi)
TIME_ARG = -DDCE_KEY_TEST_TIME_FACTOR=$(TEST_TIME_FACTOR)

# ctest in tree $(1), then each skipped test's reason, which ctest shows
# nowhere; the status is ctest's.
run_ctest = ctest --test-dir "$(1)" --output-on-failure -j $(JOBS) --output-junit Testing/junit.xml; \
	status=$$?; scripts/skip-reasons "$(1)/Testing/junit.xml"; exit $$status

.PHONY: all deps build test demo package install asan tsan valgrind fuzz reproducible reliability check bench clean

all: build

deps:
	@scripts/ensure-deps build

build: deps
	cmake --preset default -B $(BUILD_DIR) $(TIME_ARG) $(CMAKE_ARGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@$(call run_ctest,$(BUILD_DIR))

demo: build
	$(BUILD_DIR)/dce-key-sim --demo

# The Debian packages (libdce-key1, libdce-key-dev, dce-key-tools) with
# dpkg-buildpackage, built in a copy of the tree; the .deb files land in
# build-package/.
package: deps
	@scripts/ensure-deps package
	scripts/build-debs build-package

install: build
	cmake --install $(BUILD_DIR)

# Reliability runs: the whole suite under ASan+UBSan and under TSan (their
# own build trees), the end-to-end tests under valgrind, the fuzzers, and
# the packages built twice for a bit-identical tool package.
# Each sanitizer build has its preset, its tree build-<name> and the
# options that make a finding fail the test.
SANITIZER_ENV_asan = UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
SANITIZER_ENV_tsan = TSAN_OPTIONS=halt_on_error=1

asan tsan:
	@scripts/ensure-deps check
	cmake --preset $@ $(TIME_ARG)
	cmake --build build-$@ -j $(JOBS)
	@$(SANITIZER_ENV_$@) $(call run_ctest,build-$@)

valgrind: build
	@scripts/ensure-deps check
	scripts/valgrind-e2e $(BUILD_DIR)

fuzz:
	@scripts/ensure-deps fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-fuzz

reproducible:
	@scripts/ensure-deps package
	scripts/check-reproducible build-reproducible

reliability: asan tsan valgrind fuzz reproducible

check: test reliability

# Speed: the logger against the floor and spdlog, a host's call and its
# decode-off window against their floors, instruction counts under callgrind
# and a call's system calls under strace (optimised tree, run on a local disk),
# printed and written, dated, to build-bench/bench-<date>-<time>.txt.
bench:
	@scripts/ensure-deps bench
	cmake --preset bench
	cmake --build build-bench -j $(JOBS)
	rm -rf build-bench/run && mkdir build-bench/run
	@out=build-bench/bench-$$(date -u +%Y%m%d-%H%M%S).txt; \
	{ echo "make bench, begun $$(date -u '+%Y-%m-%d %H:%M:%S UTC')"; \
	  (cd build-bench/run && ../bench/log_bench) && bench/count_instructions.sh build-bench; \
	  echo $$? > build-bench/bench.status; } 2>&1 | tee "$$out"; \
	echo "make bench: this run is in $$out"; exit "$$(cat build-bench/bench.status)"

clean:
	rm -rf $(BUILD_DIR) build-package build-asan build-tsan build-fuzz build-bench build-reproducible
