# Thin wrapper over CMake, which builds for every CPython 3.8 to 3.13 found.
# `make run` runs the example, `make test` every test against the reference
# CPython 3.8 and the system's python3.11 side by side (and the single jar's
# test against each other Python), `make test-sanitize` every test again with AddressSanitizer and
# UndefinedBehaviorSanitizer in its own build directory, `make
# test-all-pythons` every test against every CPython 3.8 to 3.13 found, `make
# check` the checkers of the sources without building (also as pre-commit
# hooks: .pre-commit-config.yaml).
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
ALL_BUILD ?= build-all
JOBS ?= $(shell nproc)
# Tests at once: each Python's suites run beside the others'.
TEST_JOBS ?= 12
CMAKE_FLAGS ?=
# The Python of `make bench` and `make run`: a python executable built for.
PYTHON ?=
PREFIX ?= /usr/local

# Always passed, so that a PYTHON of an earlier run does not stay cached.
PYTHON_FLAGS = -DPELSOR_BENCH_PYTHON=$(PYTHON)
ifneq ($(PYTHON),)
PYTHON_ENV = PELSOR_PYTHON=$(PYTHON)
endif

.PHONY: setup configure build run run-numpy test test-sanitize test-all-pythons check docs bench install wheels fuzz clean

setup:
	@scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(PYTHON_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The build's progress (standard output) is not shown, its warnings and
# errors are: what `make run` prints is the example's own output.
run: setup
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(PYTHON_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) >/dev/null
	@$(PYTHON_ENV) sh $(BUILD)/examples/java/run_example.sh

# numpy from Java, on the system's python3.11 with Debian's python3-numpy.
run-numpy: build
	cmake --build $(BUILD) --target run_numpy_example

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS)

# Any sanitizer report ends its process with an error, which fails the test.
test-sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPELSOR_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(TEST_JOBS)

# One line per Python at the end: its tests passed and failed.
test-all-pythons: setup
	cmake -S . -B $(ALL_BUILD) -DPELSOR_PYTHONS=all $(CMAKE_FLAGS)
	cmake --build $(ALL_BUILD) -j $(JOBS)
	ctest --test-dir $(ALL_BUILD) --output-on-failure -j $(TEST_JOBS); \
	  rc=$$?; scripts/test-summary.py $(ALL_BUILD); exit $$rc

# clang-format, flake8 and clang-tidy (which reads the compile commands that
# configuring writes), each run whatever the one before it found.
check: configure
	@status=0; \
	  scripts/check-format.sh || status=1; \
	  scripts/check-python.sh || status=1; \
	  scripts/check-tidy.sh clang-tidy $(BUILD) || status=1; \
	  exit $$status

docs: configure
	cmake --build $(BUILD) --target docs

bench: build
	$(PYTHON_ENV) cmake --build $(BUILD) --target bench

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A wheel of the java package for each Python built for, into BUILD/wheels.
wheels: build
	scripts/build-wheels.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(ALL_BUILD)

# The fuzzers for DURATION seconds per side (SEED, SANITIZE=1, PYTHON=...,
# SIDE=java|python|native, CASE=n to reproduce one case): scripts/fuzz.sh.
fuzz:
	SEED=$(SEED) DURATION=$(DURATION) SANITIZE=$(SANITIZE) PYTHON=$(PYTHON) SIDE=$(SIDE) CASE=$(CASE) JOBS=$(JOBS) \
	  scripts/fuzz.sh
