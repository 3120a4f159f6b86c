# Thin wrapper over CMake: `make run` converts the shipped example, `make test` runs all tests.
JOBS ?= $(shell nproc)
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
# The builds run make within make; their "Entering directory" lines only stand between the
# build's progress and its result.
MAKEFLAGS += --no-print-directory

.PHONY: setup setup-dev configure build converter test run sanitize-test format format-check clean

setup:
	@scripts/setup.sh

setup-dev:
	@scripts/setup.sh --dev

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The converter alone: a first run on a fresh machine need not wait for the tests.
converter: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vandrel

test: setup-dev build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitize-test: setup-dev
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVANDREL_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

# Every C and C++ file git tracks follows .clang-format; CI fails on a file that does not.
format-check: setup-dev
	git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

format: setup-dev
	git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format -i

run: converter
	@rm -rf examples_out
	$(BUILD)/app/vandrel -O . examples/
	@cat examples_out/*.trc

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) examples_out
