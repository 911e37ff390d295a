# The two commands of the README:
#   make run   installs what is missing, builds, starts the server and, with
#              a display, one client logged in to it
#   make test  installs what is missing, builds, and runs every test
# The programs and benchmarks are built in build/ (RelWithDebInfo). make test
# runs the tests under AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/, then the same tests in build/, a short run of every benchmark,
# then the ThreadSanitizer stage and the short fuzz runs.

JOBS ?= $(shell nproc)

.PHONY: all deps build build-asan test unit-tests release-tests bench-smoke tsan fuzz run bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVENOR_SANITIZE=ON -DHALVENOR_BENCH=OFF
	cmake --build build-asan -j $(JOBS)

test: unit-tests release-tests bench-smoke tsan fuzz

unit-tests: build-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# The same tests on the optimised build that make run starts, so that no test
# passes only because the sanitizer build is slow. The benchmarks are built
# there too, but CTest runs none of them.
release-tests: build
	cd build && ctest --output-on-failure -j $(JOBS)

# Every benchmark of build/ once, on small tables and for a moment: each must
# end with status 0 and leave no file behind, so that none can rot between
# the runs of make bench. Its figures mean nothing.
bench-smoke: build
	scripts/bench-smoke.sh build

# Every test of the programs that start threads or processes (CTest label
# "threads", given by halvenor_tests(... THREADS ...) in the folders'
# CMakeLists.txt) under ThreadSanitizer, in build-tsan/: the platform layer,
# the engine, the sockets, the service and the server's libraries and
# end-to-end tests (with the server program built for ThreadSanitizer too);
# the client is not built there. tests/tsan-suppressions.txt says why each
# of its few entries is not a race.
TSAN_PROGRAMS = platform_tests engine286_tests net_tests service_tests backup_tests server_tests
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVENOR_TSAN=ON -DHALVENOR_BENCH=OFF
	cmake --build build-tsan -j $(JOBS) --target $(TSAN_PROGRAMS)
	cd build-tsan && TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan-suppressions.txt" \
		ctest --output-on-failure -j $(JOBS) -L threads

# Short libFuzzer runs of the parsers that face the network (the server's
# request decoding, the query compiler, the client's reading of replies), of
# the data file's readers, and of the spreadsheet reader, which faces files
# from anywhere (clang only).
FUZZ_TARGETS = query_fuzz session_fuzz reply_fuzz sheet_fuzz datafile_fuzz xls_records_fuzz
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVENOR_BENCH=OFF -DHALVENOR_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	cd build-fuzz && ctest --output-on-failure -j 2 -R '_fuzz_short_run$$'

# The server keeps its database in data/ of the checkout (created on first
# start), the client its settings and local database in data/client/. The
# help pages go beside them, where the programs' F1 finds them: the
# server's under data/ (server_help/, help/), the client's under
# data/client/ (client_help/).
# With a display the server opens its window and one client starts and logs
# in to it as the first-start administrator; make ends when the server's
# window is closed (F12), Ctrl-C stops both. Without a display the server
# runs headless.
run: build
	@mkdir -p data/client
	@cp -R docs/help/server_help docs/help/help data/
	@cp -R docs/help/client_help data/client/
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
