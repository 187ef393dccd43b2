# SPDX-License-Identifier: GPL-3.0-or-later
# Shortcuts. The build is described by CMakePresets.json (configure, build,
# test and workflow presets, each build in build/<preset>) and CTest; each
# target here is one or two commands of it, or a script of scripts/.
#
# make run        build the program into build/dev and start it
# make test       everything CI checks (scripts/test-all.sh): packages, format
#                 check, build/ci, build/asan and build/fuzz, each suite
# make check      the quick tests (label unit): seconds once built
# make format     reformat the C++ sources; make format-check only checks
# make test-fuzz  each fuzz target for FUZZ_TEST_SECONDS
# make fuzz       each fuzz target until it has made its number of executions
#                 FUZZ_TEST_SECONDS, FUZZ_RUNS, FUZZ_RUNS_INIFILE and
#                 FUZZ_RUNS_ALARMTICK, when given, override the numbers of
#                 fuzz/CMakeLists.txt
# make soak       the program armed for SOAK_DAYS simulated days (7)
# make install    the program for this user under PREFIX (~/.local): see
#                 cmake/TovaroInstall.cmake; AUTOSTART=1 also starts it at
#                 login; a PREFIX outside your home needs FORCE=1
# make uninstall  remove what make install put under PREFIX (not your settings)
# make bench      the bench (bench/run.sh): bench/results.md
# make bench-experiments  the bench's experiments; BENCH_QUICK=1 a smoke run
# make ci-build, asan, fuzz-build   one build of make test
# make clean      remove the builds
JOBS ?= $(shell nproc)
SOAK_DAYS ?= 7
PREFIX ?= $(HOME)/.local
# The folder of the dev preset: make run, install, soak and bench use it.
BUILD = build/dev

.PHONY: deps configure build program run check test test-fuzz clean ci-build asan fuzz-build fuzz soak \
	install uninstall format format-check bench bench-build bench-experiments

deps:
	scripts/deps.sh

configure: deps
	cmake --preset dev

build: configure
	cmake --build --preset dev -j$(JOBS)

program: configure
	cmake --build --preset program -j$(JOBS)

run: program
	./$(BUILD)/tovaro

check: configure
	cmake --build --preset unit -j$(JOBS)
	ctest --preset unit

test:
	JOBS=$(JOBS) scripts/test-all.sh

ci-build: deps
	cmake --preset ci
	cmake --build --preset ci -j$(JOBS)

asan: deps
	cmake --preset asan
	cmake --build --preset asan -j$(JOBS)

fuzz-build: deps
	cmake --preset fuzz $(foreach v,FUZZ_TEST_SECONDS FUZZ_RUNS FUZZ_RUNS_INIFILE FUZZ_RUNS_ALARMTICK,\
		$(if $($(v)),-DTOVARO_$(v)=$($(v)),-UTOVARO_$(v)))
	cmake --build --preset fuzz -j$(JOBS)

test-fuzz: fuzz-build
	ctest --preset fuzz

fuzz: fuzz-build
	cmake --build --preset fuzz --target fuzz_runs

soak: configure
	cmake --build --preset dev -j$(JOBS) --target tst_soak
	TOVARO_SOAK_DAYS=$(SOAK_DAYS) ctest --preset dev -R '^tst_soak$$' -V

install: program
	TOVARO_FORCE=$(FORCE) TOVARO_AUTOSTART=$(AUTOSTART) cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	cmake -DPREFIX="$(PREFIX)" -P cmake/TovaroUninstall.cmake

format:
	scripts/format.sh

format-check: deps
	scripts/format.sh --check

clean:
	rm -rf build/dev build/ci build/asan build/fuzz build/*.log

# The bench writes bench/results.md (and the measurements as
# bench/results.json: bench/run.py --report-from bench/results.json rewrites
# the report from them without measuring).
bench-build:
	scripts/deps.sh --extra xvfb openbox dbus-daemon at-spi2-core faketime sox libsox-fmt-mp3 lame ffmpeg \
		alarm-clock-applet gstreamer1.0-plugins-good libglib2.0-bin libx11-dev python3
	cmake --preset dev -DTOVARO_BENCH=ON
	cmake --build --preset dev -j$(JOBS) --target tovaro bench_player bench_activate bench_settings bench_clockprobe \
		bench_bareticker bench_mpvprobe xlaunch

bench: bench-build
	bench/run.sh $(BUILD)

bench-experiments: bench-build
	bench/run.sh $(BUILD) --experiments
