# SPDX-License-Identifier: GPL-3.0-or-later
# make run  - install what is missing, build the program (not the tests) into
#             build/dev, start build/dev/tovaro
# make test - install what is missing, build the program twice (plain, and
#             with AddressSanitizer and UndefinedBehaviorSanitizer) and the
#             fuzz targets, run the whole suite headless in each: unit,
#             window, fault and clock tests, a two-day soak in the plain
#             build, and each fuzz target for FUZZ_TEST_SECONDS; the suites
#             run side by side (scripts/test.sh)
# make check - build the quick tests (label unit: no sound server, no
#             display) and run them: seconds once built
# make format - reformat the C++ sources with clang-format (.clang-format);
#             make format-check only checks, as make test does first
# make test-fuzz - only the fuzz targets, each for FUZZ_TEST_SECONDS
# make fuzz - fuzz each target until it has made FUZZ_RUNS executions without
#             a finding; two slower targets have counts of their own: the
#             settings file on disk (FUZZ_RUNS_INIFILE; every input goes
#             through real files) and the alarm tick (FUZZ_RUNS_ALARMTICK;
#             every input is a long run of ticks)
# make soak - run the program armed for SOAK_DAYS simulated days
# make install - build the program, install it for this user under PREFIX (~/.local): the
#             program in PREFIX/lib/tovaro with its settings, a link in
#             PREFIX/bin, the menu entry, icon and metainfo; AUTOSTART=1 also
#             starts it at login; a PREFIX outside your home needs FORCE=1
# make uninstall - remove what make install put under PREFIX (not your settings)
# Each preset builds in a folder of its own under build/ (CMakePresets.json).
BUILD ?= build/dev
CI_BUILD ?= build/ci
ASAN_BUILD ?= build/asan
FUZZ_BUILD ?= build/fuzz
JOBS ?= $(shell nproc)
FUZZ_RUNS ?= 10000000
FUZZ_RUNS_ALARMTICK ?= 50000
FUZZ_RUNS_INIFILE ?= 1000000
FUZZ_TEST_SECONDS ?= 20
SOAK_DAYS ?= 7
PREFIX ?= $(HOME)/.local
FUZZ_TARGETS = wholenumber iniread iniwrite inifile alarmtick soundfile
# The build settings are CMake presets (CMakePresets.json): dev for make run
# and make check, ci (warnings are errors) for make test, asan, fuzz; each in
# build/<preset>.

.PHONY: deps configure build run check test test-fuzz clean asan fuzz-build fuzz soak install uninstall \
	format format-check ci-build program

deps:
	scripts/deps.sh

configure: deps
	cmake --preset dev -B $(BUILD)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# The program alone: what make run starts and make install installs.
program: configure
	cmake --build $(BUILD) -j$(JOBS) --target tovaro

# The build make test runs: warnings are errors.
ci-build: deps
	cmake --preset ci -B $(CI_BUILD)
	cmake --build $(CI_BUILD) -j$(JOBS)

asan: deps
	cmake --preset asan -B $(ASAN_BUILD)
	cmake --build $(ASAN_BUILD) -j$(JOBS)

fuzz-build: deps
	cmake --preset fuzz -B $(FUZZ_BUILD) -DTOVARO_FUZZ_SECONDS=$(FUZZ_TEST_SECONDS)
	cmake --build $(FUZZ_BUILD) -j$(JOBS) $(addprefix --target fuzz_,$(FUZZ_TARGETS))

run: program
	./$(BUILD)/tovaro

install: program
	TOVARO_FORCE=$(FORCE) TOVARO_AUTOSTART=$(AUTOSTART) cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	cmake -DPREFIX="$(PREFIX)" -P cmake/TovaroUninstall.cmake

check: configure
	cmake --build $(BUILD) -j$(JOBS) --target unit_tests
	QT_QPA_PLATFORM=offscreen ctest --test-dir $(BUILD) -L unit -j$(JOBS) --output-on-failure

format:
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

format-check: deps
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run -Werror

# The plain build's suite starts as soon as that build is done; the sanitizer
# and then the fuzz build compile beside it at the lowest priority (most tests
# wait on sound, on X servers and on clocks, and leave the cores idle), and
# the sanitizer suite starts when its build is done. The fuzz targets keep the
# cores busy: they run last, when both suites have ended, as they always did.
# Each suite's output is kept in build/tests-*.log and shown as it ends.
test: format-check ci-build
	@mkdir -p build; rm -f build/tests-*.log; status=0; asan=; fuzz=0; \
	echo "Running the tests in $(CI_BUILD); building $(ASAN_BUILD) and $(FUZZ_BUILD) beside them"; \
	scripts/test.sh $(CI_BUILD) > build/tests-ci.log 2>&1 & plain=$$!; \
	if nice -n 19 $(MAKE) --no-print-directory asan > build/build-asan.log 2>&1; then \
		echo "Running the tests in $(ASAN_BUILD)"; \
		scripts/test.sh $(ASAN_BUILD) > build/tests-asan.log 2>&1 & asan=$$!; \
	else \
		cat build/build-asan.log; echo "The sanitizer build failed" >&2; status=1; \
	fi; \
	if nice -n 19 $(MAKE) --no-print-directory fuzz-build > build/build-fuzz.log 2>&1; then fuzz=1; \
	else cat build/build-fuzz.log; echo "The fuzz build failed" >&2; status=1; fi; \
	wait $$plain || status=1; \
	cat build/tests-ci.log; \
	if [ -n "$$asan" ]; then wait $$asan || status=1; cat build/tests-asan.log; fi; \
	if [ $$fuzz = 1 ]; then scripts/test.sh $(FUZZ_BUILD)/fuzz || status=1; fi; \
	exit $$status

# The fuzz targets as tests: each fuzzes for FUZZ_TEST_SECONDS.
test-fuzz: fuzz-build
	scripts/test.sh $(FUZZ_BUILD)/fuzz

fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
		runs=$(FUZZ_RUNS); \
		[ $$t = alarmtick ] && runs=$(FUZZ_RUNS_ALARMTICK); \
		[ $$t = inifile ] && runs=$(FUZZ_RUNS_INIFILE); \
		fuzz/run.sh $(FUZZ_BUILD)/fuzz/fuzz_$$t fuzz/corpus/$$t $(FUZZ_BUILD)/fuzz/work 0 $$runs || exit 1; \
	done

soak: configure
	cmake --build $(BUILD) -j$(JOBS) --target tst_soak
	TOVARO_SOAK_DAYS=$(SOAK_DAYS) ctest --test-dir $(BUILD) -R '^tst_soak$$' --output-on-failure -V

clean:
	rm -rf $(BUILD) $(CI_BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build/tests-*.log build/build-*.log

# make bench - install what the bench needs, build Tovaro and the bench
# programs, run Tovaro and its peer side by side, write bench/results.md (and
# the measurements as bench/results.json: bench/run.py --report-from
# bench/results.json rewrites the report from them without measuring)
# make bench-experiments - the same stage, the experiments of bench/experiments/
# instead (bench/results-NAME.md each); BENCH_QUICK=1 makes either a smoke run
.PHONY: bench bench-build bench-experiments
bench-build:
	scripts/deps.sh --extra xvfb openbox dbus-daemon at-spi2-core faketime sox libsox-fmt-mp3 lame ffmpeg \
		alarm-clock-applet gstreamer1.0-plugins-good libglib2.0-bin libx11-dev python3
	cmake --preset dev -B $(BUILD) -DTOVARO_BENCH=ON
	cmake --build $(BUILD) -j$(JOBS) --target tovaro bench_player bench_activate bench_clockprobe bench_bareticker \
		bench_mpvprobe xlaunch

bench: bench-build
	bench/run.sh $(BUILD)

bench-experiments: bench-build
	bench/run.sh $(BUILD) --experiments
