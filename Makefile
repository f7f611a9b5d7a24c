# The two everyday commands: `make run` and `make test`.
# Both install the Debian packages that are missing, configure and build first.

BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps configure build build-program run test test-readers test-sanitize bench format clean

all: build

deps:
	@scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The programs and the empty library only; `make test` builds the suites too.
build-program: configure
	cmake --build $(BUILD) -j $(JOBS) --target ciku ciku-cli ciku_built_library

run: build-program
	$(BUILD)/bin/ciku

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The exported lists read back by a real spreadsheet program (LibreOffice Calc, headless),
# installed when missing; not part of `make test`.
test-readers: configure
	@scripts/install-deps libreoffice-calc-nogui
	cmake --build $(BUILD) -j $(JOBS) --target reader_tests
	$(BUILD)/bin/reader_tests

# The same suites under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	$(MAKE) test BUILD=build-sanitize BUILD_TYPE=Debug CMAKE_FLAGS=-DCIKU_SANITIZE=ON

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) build-sanitize
