# Wraps CMake.  `make run` builds and starts the interpreter on the shipped
# library; `make test` installs missing Debian packages (as root), builds and
# runs every test; `make bench` runs the benchmarks.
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

.PHONY: all build configure run test deps bench clean

all: build

configure:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKEOPT) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/vorlan -l lib $(ARGS)

deps:
	@bash scripts/install-deps.sh

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@bash bench/run-all.sh $(BUILD)

clean:
	rm -rf build build-sanitize
