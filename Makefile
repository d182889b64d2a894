# The two commands of the README: `make run` and `make test`. Everything else is for developers.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake
CTEST ?= ctest

.PHONY: all deps run test test-clang test-asan test-tsan check-windows bench demo package fuzz fuzz-ci format format-check clean

all: build-dev

deps:
	@tools/install-deps

build-%: deps
	@$(CMAKE) --preset $* >/dev/null
	@$(CMAKE) --build --preset $* -j $(JOBS)

# Needs a desktop session (an X server): DISPLAY must be set.
run: build-release
	./build/release/src/app/kestro-tv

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
	tools/demo build/release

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
