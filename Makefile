# The set-up commands: `make run`, `make test` and `make check-builds`.
BUILD ?= build
JOBS ?= $(shell nproc)
PROGRAMS = tqrmon tqrctl tqr-drive-sim

.PHONY: run test check-builds deps deps-run deps-checks build build-run clean bench fuzz package

deps-run:
	@scripts/install-deps.sh run

deps:
	@scripts/install-deps.sh test

deps-checks:
	@scripts/install-deps.sh checks

# The three programs only: no tests, no benchmarks (and none of their packages).
# A build folder that `make test` configured keeps its settings (only the programs are built).
build-run: deps-run
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD); \
	 else cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQR_BUILD_TESTS=OFF -DTQR_BUILD_BENCH=OFF; fi
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS) tqrctl_completion

# The programs and the test programs (the benchmarks are configured but built by
# `make bench` and `make check-builds` only).
build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQR_BUILD_TESTS=ON -DTQR_BUILD_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

run: build-run
	@scripts/run.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The builds that check the build: the fuzzers' smoke run (clang), the Windows
# cross-build of the core and tqrctl (mingw-w64), the benchmark programs, and the .deb
# installed into a temporary root. Each says which one failed.
check-builds: deps-checks build-run
	@scripts/check-builds.sh . $(BUILD)

# A .deb of the three programs in $(BUILD)/ (install it with: sudo apt install ./$(BUILD)/tqrmon_*.deb).
package: deps-checks build-run
	cd $(BUILD) && cpack -G DEB

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@scripts/bench.sh $(BUILD)

fuzz: deps-checks
	cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
	cmake --build build-fuzz -j $(JOBS)
	build-fuzz/fuzz_reply -max_total_time=$${FUZZ_SECONDS:-60} -max_len=300

clean:
	rm -rf $(BUILD) build-fuzz
