# Kelvo: `make run` builds and starts Kelvo, `make test` builds and runs every test.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
# Options for every build's first configure; .ci/run sets -DKELVO_WERROR=ON.
CMAKE_FLAGS ?=

.PHONY: all build run test test-asan test-tsan bench bench-window bench-packer fuzz deps clean format format-check lint lint-all lint-branch lint-changed package install accuracy

all: build

deps:
	scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display to open Kelvo's window on (DISPLAY and WAYLAND_DISPLAY are unset)."; \
	  echo "Run it from a desktop session, or under a virtual display: xvfb-run -a make run"; \
	  exit 1; \
	fi
	./$(BUILD)/kelvo

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# A Debian package of the release build (build/kelvo_VERSION_ARCH.deb).
package: build
	cmake --build $(BUILD) --target package

# Installs into PREFIX (default /usr/local); DESTDIR works as usual.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_SANITIZE=ON $(CMAKE_FLAGS)

test-asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# ThreadSanitizer on the code that runs on several threads: bulk runs and the
# dispatcher (test_app), the database (test_db), the scale search with its
# helper thread (test_downscaler), sampling on a grid by rows shared with a
# helper (test_grid), the helper thread itself (test_image) and the colour
# merge's two threads (test_processor). Only those binaries are built.
TSAN_TESTS ?= test_app test_db test_downscaler test_grid test_image test_processor
$(TSAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_TSAN=ON $(CMAKE_FLAGS)

test-tsan: deps $(TSAN_BUILD)/CMakeCache.txt
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)
	@set -e; for t in $(TSAN_TESTS); do \
	  echo "test-tsan: $$t"; \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	    ./$(TSAN_BUILD)/tests/$$t --gtest_brief=1; \
	done

# libFuzzer targets (clang, ASan + UBSan), each run for FUZZ_SECONDS from its
# seed corpus in fuzz/corpus/; `make test` replays those corpora without clang.
$(FUZZ_BUILD)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON

fuzz: deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target kelvo_fuzz_targets
	scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Accuracy of the grid finder and the fixed scale rule on enlarged real sprites.
accuracy: deps
	BUILD=$(BUILD) bench/accuracy/grid/run

bench: build
	./$(BUILD)/bench/kelvo-bench --benchmark_counters_tabular=true
	bench/cli/run_cli_bench.sh $(BUILD)
	bench/window/run_window_bench.sh $(BUILD)/kelvo

# The packer's fill beside free packers on real tiles (bench/accuracy/packer/run).
bench-packer:
	BUILD=$(BUILD) bench/accuracy/packer/run

bench-window: build
	bench/window/run_window_bench.sh $(BUILD)/kelvo

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
	cd ui && node_modules/.bin/prettier --write --log-level warn $$(git ls-files '*.js' '*.jsx' '*.mjs' '*.css' '*.html')

# Changes nothing: tracked C++ against .clang-format, the page's tracked
# scripts, styles and HTML against Prettier (scripts/format-check).
format-check:
	scripts/format-check

# clang-tidy (.clang-tidy): `make lint` checks every .cpp file of src/ (CI's
# step; it needs no branch or remote, so it works in a clean clone), or the
# files named by FILES="src/a.cpp src/b.cpp". lint-branch checks the .cpp files
# changed since the branch left main; lint-changed those the newest commit
# changed against its first parent (LINT_SINCE=REV widens it). lint-all is
# the older name of `make lint`.
lint: $(BUILD)/CMakeCache.txt
	JOBS=$(JOBS) scripts/lint $(BUILD) $(if $(FILES),$(FILES),--all)

lint-all: lint

lint-branch: $(BUILD)/CMakeCache.txt
	JOBS=$(JOBS) scripts/lint $(BUILD)

LINT_SINCE ?= HEAD^1
lint-changed: $(BUILD)/CMakeCache.txt
	JOBS=$(JOBS) scripts/lint $(BUILD) --changed $(LINT_SINCE)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
