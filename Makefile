# The two commands of the README: `make run` and `make test`. Everything else is for developers.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake
CTEST ?= ctest

.PHONY: all deps deps-run run test test-clang test-asan test-tsan check-windows bench demo package fuzz fuzz-ci format format-check clean

all: build-dev

# Two sets of Debian packages: building and running, and that plus the tests and CI.
deps:
	@tools/install-deps test

deps-run:
	@tools/install-deps run

define configure_and_build
	@$(CMAKE) --preset $(1) >/dev/null
	@$(CMAKE) --build --preset $(1) -j $(JOBS)
endef

# The release build is what make run, make demo and make package start from: the run set suffices.
build-release: deps-run
	$(call configure_and_build,release)

build-%: deps
	$(call configure_and_build,$*)

# Needs a desktop session (an X server): DISPLAY must be set. The run folder and its favourites
# are described in tools/run-player; tests/e2e/test_recipe.py runs this very recipe.
run: build-release
	@tools/run-player build/release

test: build-dev
	$(CTEST) --preset dev -j $(JOBS)

# The same code through a second compiler: clang, warnings as errors, every suite but e2e.
test-clang: build-clang
	$(CTEST) --preset clang -j $(JOBS)

# The Qt-free sources compiled for Windows (syntax only) with mingw-w64.
check-windows:
	tools/check-windows

test-asan: build-asan
	$(CTEST) --preset asan -j $(JOBS)

test-tsan: build-tsan
	$(CTEST) --preset tsan -j $(JOBS)

bench: build-bench
	tools/run-benchmarks build/bench

demo: build-release
	@tools/demo build/release

package: build-release
	cd build/release && cpack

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
