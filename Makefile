# Thin wrapper over CMake. `make run` runs the example, `make test` every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup configure build run test docs bench clean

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

docs: configure
	cmake --build $(BUILD) --target docs

bench: build
	cmake --build $(BUILD) --target bench

clean:
	rm -rf $(BUILD)
