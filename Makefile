# Thin wrapper over CMake. `make run` runs the example, `make test` every test,
# `make test-sanitize` every test again with AddressSanitizer and
# UndefinedBehaviorSanitizer in its own build directory.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup configure build run test test-sanitize docs bench clean

setup:
	@scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cmake --build $(BUILD) --target run_example

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j 4

# Any sanitizer report ends its process with an error, which fails the test.
test-sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPELSOR_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j 4

docs: configure
	cmake --build $(BUILD) --target docs

bench: build
	cmake --build $(BUILD) --target bench

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
