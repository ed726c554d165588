# Wraps CMake (./run and ./test call it, after installing make itself where
# it is missing).  `make run` installs the build tools when they are missing
# (as root; otherwise it stops and names the command that installs them),
# builds the interpreter alone and starts it on the shipped library;
# `make test` installs missing Debian packages (as root; otherwise it stops
# before building, with the command that installs them), builds and runs
# every test; `make bench` runs the benchmarks.  `make test`
# also installs clang with libFuzzer (FUZZ=0 leaves them out) and, when they
# are there, runs each fuzz target for FUZZ_SECONDS with the golden scripts
# under the sanitizers.  `make coverage` prints the line coverage of the tests
# per folder of src/ (gcov, in its own tree build-coverage).  `make soak`
# runs long mixed sessions under the collector's checks for SOAK_SECONDS.
JOBS     := $(shell nproc 2>/dev/null || echo 2)
SANITIZE ?= 0
ifeq ($(SANITIZE),1)
BUILD    ?= build-sanitize
CMAKEOPT := -DVORLAN_SANITIZE=ON
else
BUILD    ?= build
CMAKEOPT := -DVORLAN_SANITIZE=OFF
endif
ARGS ?=
FUZZ ?= 1
FUZZBUILD ?= build-fuzz
FUZZ_SECONDS ?= 10

.PHONY: all build configure run test deps bench clean fuzz fuzz-run test-sanitize coverage soak

all: build

CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKEOPT) >/dev/null

configure:
	@$(CONFIGURE)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The interpreter alone: the unit tests, test tools and benchmarks that
# `build` makes too are not needed at the prompt (lib/ is in the sources).
# It may be the first command on a fresh machine, so the build tools are
# looked for before CMake is first called.  The build's own makes, run from
# this one, would each say which directory they enter and leave
# (GNUMAKEFLAGS reaches them whatever the generator; other tools ignore it).
run:
	@bash scripts/install-deps.sh --build-tools
	@$(CONFIGURE)
	@GNUMAKEFLAGS=--no-print-directory cmake --build $(BUILD) -j $(JOBS) --target vorlan
	$(BUILD)/vorlan -l lib $(ARGS)

deps:
	@FUZZ=$(FUZZ) bash scripts/install-deps.sh

# deps before the build, in order even under make -j: without the test
# packages it stops before minutes of building.
test: deps
	@$(MAKE) --no-print-directory build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS) --timeout 600
	@if [ "$(SANITIZE)" = 1 ]; then :; \
	elif [ "$(FUZZ)" = 1 ] && bash scripts/have-fuzzer.sh; then $(MAKE) --no-print-directory fuzz-run; \
	else echo "fuzz stage skipped (FUZZ=0, or no clang++ with libFuzzer: make fuzz installs it)"; fi

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	@$(MAKE) --no-print-directory test SANITIZE=1

# The libFuzzer targets of fuzz/, built by clang++ in their own tree and run
# for FUZZ_SECONDS each (make fuzz FUZZ_SECONDS=600 for a long run).
fuzz:
	@FUZZ=1 bash scripts/install-deps.sh
	@$(MAKE) --no-print-directory fuzz-run

FUZZ_CONFIGURE = CC=clang CXX=clang++ cmake -S . -B $(FUZZBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVORLAN_FUZZ=ON -DVORLAN_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null

fuzz-run:
	@$(FUZZ_CONFIGURE)
	@cmake --build $(FUZZBUILD) -j $(JOBS)
	cd $(FUZZBUILD) && ctest --output-on-failure -j $(JOBS) --timeout $$(( $(FUZZ_SECONDS) + 600 ))

# The soak (tests/soak/soak.py): random seeds for SOAK_SECONDS, each
# session run in the modes in turn: the ordinary schedule of collections
# with the heap checked, the stress mode (for SOAK_STRESS_SECONDS), and the
# interpreter of the fuzz tree, built with the sanitizers (its first
# SOAK_SANITIZED_ACTIONS actions), where clang++ with libFuzzer is there.
# SOAK_SEED=n runs that seed alone; SOAK_MODES=check,stress chooses modes.
# A failing seed's session and traces are kept in $(BUILD)/soak-failures.
SOAK_SECONDS ?= 600
SOAK_SEED ?=
SOAK_ACTIONS ?= 3000
SOAK_STRESS_SECONDS ?= 60
SOAK_SANITIZED_ACTIONS ?= 2000
SOAK_MODES ?=
soak: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vorlan
	@if bash scripts/have-fuzzer.sh; then \
	  $(FUZZ_CONFIGURE) && \
	  cmake --build $(FUZZBUILD) -j $(JOBS) --target vorlan; \
	else echo "soak: no sanitize mode (no clang++ with libFuzzer: make fuzz installs it)"; fi
	/usr/bin/python3 tests/soak/soak.py --vorlan $(BUILD)/vorlan --lib lib \
	  $$( [ -x $(FUZZBUILD)/vorlan ] && bash scripts/have-fuzzer.sh && echo --sanitized $(FUZZBUILD)/vorlan ) \
	  $(if $(SOAK_MODES),--modes $(SOAK_MODES)) --actions $(SOAK_ACTIONS) \
	  --stress-seconds $(SOAK_STRESS_SECONDS) --sanitized-actions $(SOAK_SANITIZED_ACTIONS) \
	  --keep $(BUILD)/soak-failures $(if $(SOAK_SEED),--seed $(SOAK_SEED),--seconds $(SOAK_SECONDS))

# Line coverage of the unit tests, golden scripts and oracles, per folder of
# src/: an unoptimized tree with gcov counts, its counts cleared, the tests
# run (a failing test is reported and the figures still printed).
COVBUILD ?= build-coverage
coverage:
	@cmake -S . -B $(COVBUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLAN_COVERAGE=ON >/dev/null
	@cmake --build $(COVBUILD) -j $(JOBS)
	@find $(COVBUILD) -name '*.gcda' -delete
	-cd $(COVBUILD) && ctest -j $(JOBS) --timeout 1200 >ctest.log 2>&1; tail -3 ctest.log
	@/usr/bin/python3 scripts/coverage.py $(COVBUILD)

bench: build
	@bash bench/run-all.sh $(BUILD)

clean:
	rm -rf build build-sanitize build-fuzz build-coverage
