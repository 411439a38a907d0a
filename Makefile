# The two set-up commands: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps build clean bench fuzz package

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# A .deb of the three programs in $(BUILD)/ (install it with: sudo apt install ./$(BUILD)/tqrmon_*.deb).
package: build
	cd $(BUILD) && cpack -G DEB

bench: build
	@scripts/bench.sh $(BUILD)

fuzz: deps
	cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
	cmake --build build-fuzz -j $(JOBS)
	build-fuzz/fuzz_reply -max_total_time=$${FUZZ_SECONDS:-60} -max_len=300

clean:
	rm -rf $(BUILD) build-fuzz
