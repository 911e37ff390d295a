# The two commands of the README:
#   make run   installs what is missing, builds, starts the server and, with
#              a display, one client logged in to it
#   make test  installs what is missing, builds, and runs every test
# Tests run under AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/;
# the programs and benchmarks are built in build/.

JOBS ?= $(shell nproc)

.PHONY: all deps build build-asan test unit-tests tsan fuzz run bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVENOR_SANITIZE=ON -DHALVENOR_BENCH=OFF
	cmake --build build-asan -j $(JOBS)

test: unit-tests tsan fuzz

unit-tests: build-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# The thread and process tests of the platform layer and the engine under
# ThreadSanitizer, in build-tsan/ (only those two libraries and their test
# programs are built there). tests/tsan-suppressions.txt says why each of
# its few entries is not a race.
TSAN_TESTS = '^(ConcurrencyTest|TransactionTest|ProcessTest|OpenTest|FlushFailureTest|SharedFixture|dbInitMutexTest|InitLock|Event|NamedEvent|NamedSemaphore|SharedMutex|SharedRegion|TimedWaitTest|dbEventTest|dbMutexTest|dbSemaphoreTest|dbSharedCriticalSectionTest|dbThreadContextTest|dbThreadPoolTest|dbThreadTest|CommandServerTest|CrowdedServerTest|OneWorkerTest|RecordCommandServerTest|DamagedRecordServerTest|SessionCommandsTest|Connection[A-Za-z]*)\.'
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVENOR_TSAN=ON -DHALVENOR_BENCH=OFF
	cmake --build build-tsan -j $(JOBS) --target platform_tests engine286_tests service_tests
	cd build-tsan && TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan-suppressions.txt" \
		ctest --output-on-failure -j $(JOBS) -R $(TSAN_TESTS)

# Short libFuzzer runs of the parsers that face the network and of the data
# file's readers (clang only).
FUZZ_TARGETS = query_fuzz session_fuzz datafile_fuzz
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVENOR_BENCH=OFF -DHALVENOR_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	cd build-fuzz && ctest --output-on-failure -j 2 -R '_fuzz_short_run$$'

# The server keeps its database in data/ of the checkout (created on first
# start), the client its settings and local database in data/client/.
# With a display the server opens its window and one client starts and logs
# in to it as the first-start administrator; make ends when the server's
# window is closed (F12), Ctrl-C stops both. Without a display the server
# runs headless.
run: build
	@mkdir -p data/client
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
		echo "Starting HalvenorServer with its window in data/ and HalvenorClient in data/client/, logged in as ADMIN (password TAKOR)."; \
		(cd data && exec ../build/server/program/HalvenorServer) & server=$$!; \
		trap 'kill $$server 2>/dev/null' INT TERM; \
		(cd data/client && exec ../../build/client/program/HalvenorClient --login ADMIN TAKOR); \
		wait $$server; \
	else \
		echo "No display (DISPLAY/WAYLAND_DISPLAY unset): starting HalvenorServer --headless in data/ (log in as ADMIN, password TAKOR; Ctrl-C stops it)."; \
		cd data && ../build/server/program/HalvenorServer --headless; \
	fi

bench: build
	@status=0; for b in build/bench/*_bench; do \
		[ -x "$$b" ] || continue; \
		"$$b" || { echo "benchmark failed: $$b" >&2; status=1; }; \
	done; exit $$status

clean:
	rm -rf build build-asan build-tsan build-fuzz
