# Thin wrapper over CMake: `make run` converts the shipped example, `make test` runs all tests.
JOBS ?= $(shell nproc)
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize

.PHONY: setup build test run sanitize-test format format-check clean

setup:
	@scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitize-test: setup
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVANDREL_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

# Every C and C++ file git tracks follows .clang-format; CI fails on a file that does not.
format-check: setup
	git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

format: setup
	git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format -i

run: build
	rm -rf examples_out
	$(BUILD)/app/vandrel -O . examples/
	@cat examples_out/*.trc

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) examples_out
