# The two commands of the README: `make run` and `make test`. Everything else is for developers.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake
CTEST ?= ctest

.PHONY: all deps run test test-asan test-tsan bench demo package fuzz fuzz-ci format format-check clean

all: build-dev

deps:
	@tools/install-deps

build-%: deps
	@$(CMAKE) --preset $* >/dev/null
	@$(CMAKE) --build --preset $* -j $(JOBS)

# Needs a desktop session (an X server): DISPLAY must be set. The run folder and its favourites
# are described in tools/run-player; tests/e2e/test_recipe.py runs this very recipe.
run: build-release
	@tools/run-player build/release

test: build-dev
	$(CTEST) --preset dev -j $(JOBS)

test-asan: build-asan
	$(CTEST) --preset asan -j $(JOBS)

test-tsan: build-tsan
	$(CTEST) --preset tsan -j $(JOBS)

bench: build-bench
	tools/run-benchmarks build/bench

demo: build-release
	@tools/demo build/release

package: build-release
	cd build/release && cpack -G TGZ

fuzz: build-fuzz
	tools/run-fuzzers build/fuzz 300

fuzz-ci: build-fuzz
	tools/run-fuzzers build/fuzz 45

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check:
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf build
