# The set-up commands: `make run`, `make test` and `make app`. Each installs what is missing first.
# `make package` makes the Debian packages; `make system-test` runs the system test alone;
# `make format` formats every tracked C++ file as `make test` checks it.
JOBS ?= $(shell nproc)
DEBUG_DIR := build/debug
RELEASE_DIR := build/release
BENCH_DIR := build/bench
FUZZ_DIR := build/fuzz
PACKAGE_DIR := build/package
FUZZ_SECONDS ?= 20
# ON makes every compiler warning an error. `make test` (and so CI) builds the tests with it, to
# keep the tree warning-free under GCC; the other builds, and the fuzz stage's clang build (clang
# warns of what GCC allows in system headers' macros, e.g. sd-bus's compound literals), print
# warnings without stopping. WERROR=OFF on the command line says otherwise.
WERROR ?= OFF

.PHONY: deps format run app test build-debug build-release build-app build-bench bench bench-peers bench-flood fuzz clean package system-test

deps:
	@bash scripts/install-deps.sh

# The tests' build keeps line tables only (-g1): the sanitizers' reports and backtraces need no
# more, and full debug information made the build a third slower, most of `make test` on two
# cores. Configure build/debug with -DCMAKE_CXX_FLAGS_DEBUG=-g to step through it in gdb.
# The project's libraries are shared libraries there, so that the sixty test executables don't each
# carry an instrumented copy of them (the build takes a third of the disk it took when static).
build-debug: deps
	@cmake -S . -B $(DEBUG_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHEARTHWALL_SANITIZE=ON -DHEARTHWALL_WERROR=$(WERROR) \
	  -DBUILD_SHARED_LIBS=ON -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
	@cmake --build $(DEBUG_DIR) -j $(JOBS)

build-release: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DHEARTHWALL_TESTS=OFF -DHEARTHWALL_WERROR=$(WERROR) >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target HearthwallHelper

build-app: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DHEARTHWALL_TESTS=OFF -DHEARTHWALL_WERROR=$(WERROR) >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target Hearthwall

build-bench: deps
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DHEARTHWALL_TESTS=OFF -DHEARTHWALL_BENCHMARKS=ON -DHEARTHWALL_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)

test: WERROR = ON
test: build-debug
	@bash scripts/check-format.sh
	@ctest --test-dir $(DEBUG_DIR) --output-on-failure -j $(JOBS)
	@bash scripts/run-fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)
	@JOBS=$(JOBS) bash packaging/system-test/run.sh

format: deps
	@git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r -n 40 -P $(JOBS) clang-format -i

system-test: build-debug
	@JOBS=$(JOBS) bash packaging/system-test/run.sh

# Both Debian packages (hearthwall-helper, hearthwall) and their debug symbols' in
# build/package/packages/. CPack names the debug symbols' packages .ddeb; Debian names its own .deb.
package: deps
	@cmake -S . -B $(PACKAGE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DHEARTHWALL_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr -DHEARTHWALL_WERROR=$(WERROR) >/dev/null
	@cmake --build $(PACKAGE_DIR) -j $(JOBS)
	@cd $(PACKAGE_DIR) && rm -rf packages && cpack -G DEB >cpack.log || { cat cpack.log; exit 1; }
	@for ddeb in $(PACKAGE_DIR)/packages/*.ddeb; do [ -e "$$ddeb" ] && mv "$$ddeb" "$${ddeb%.ddeb}.deb"; done; true
	@for deb in $(PACKAGE_DIR)/packages/*.deb; do echo "made: $$deb"; done


run: build-release
	@bash scripts/run.sh $(RELEASE_DIR)

app: build-app
	@bash scripts/run-app.sh $(RELEASE_DIR)

bench: build-bench
	@bash scripts/run-benchmarks.sh $(BENCH_DIR)

bench-peers:
	@bash scripts/bench-peers.sh

bench-flood:
	@bash scripts/bench-flood.sh

clean:
	rm -rf build
