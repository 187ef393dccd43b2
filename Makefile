# make run  - install what is missing, build, start build/tovaro
# make test - install what is missing, build, run the whole suite headless
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test clean

deps:
	scripts/deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G "Unix Makefiles"

build: configure
	cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/tovaro

test: build
	scripts/test.sh $(BUILD)

clean:
	rm -rf $(BUILD)
