# The two everyday commands: `make run` and `make test`.
# Both install the Debian packages that are missing, configure and build first.

BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps configure build build-program run test test-readers test-sanitize helgrind bench fuzz fuzz-run package format clean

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

# The Debian package $(BUILD)/ciku_VERSION_ARCH.deb, then lintian on it (an error fails).
package: configure
	@scripts/install-deps lintian
	cmake --build $(BUILD) -j $(JOBS) --target ciku ciku-cli ciku_install_files
	cd $(BUILD) && cpack -G DEB
	lintian --fail-on error --info $(BUILD)/ciku_*.deb

# The same suites under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	$(MAKE) test BUILD=build-sanitize BUILD_TYPE=Debug CMAKE_FLAGS="-DCIKU_SANITIZE=ON $(CMAKE_FLAGS)"

# The threads-share-the-connection library test under Helgrind: any data race fails it, and so
# does a filter that no longer names the test (a run of no test proves nothing).
HELGRIND_TEST = both/library_backend_test.threads_sharing_the_connection_lose_no_row/sqlite
helgrind: build
	valgrind --tool=helgrind --error-exitcode=1 --quiet --suppressions=tests/helgrind.supp \
		$(BUILD)/bin/library_tests --gtest_filter='$(HELGRIND_TEST)' >$(BUILD)/helgrind.log 2>&1 \
		|| { cat $(BUILD)/helgrind.log; exit 1; }
	@grep -q '^\[  PASSED  \] 1 test' $(BUILD)/helgrind.log \
		|| { cat $(BUILD)/helgrind.log; echo "helgrind: the test $(HELGRIND_TEST) did not run"; exit 1; }
	@echo "helgrind: no race in $(HELGRIND_TEST)"

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks

# The libFuzzer targets of fuzz/ (clang with AddressSanitizer and UndefinedBehaviorSanitizer),
# built in build-fuzz; `make fuzz-run` runs each for FUZZ_SECONDS over its seeds (.ci/run: 20 s
# each), `fuzz/run 300` for five minutes each.
FUZZ_SECONDS ?= 20
fuzz:
	@scripts/install-deps clang libclang-rt-14-dev
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCIKU_FUZZ=ON \
		-DCIKU_BUILD_GUI=OFF -DCIKU_BUILD_TESTS=OFF -DCIKU_BUILD_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets

fuzz-run: fuzz
	fuzz/run $(FUZZ_SECONDS)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) build-sanitize build-nogui build-fuzz
