# The two commands of the README. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps build test run clean

deps:
	scripts/install-deps $(BUILD)

# Every target is built with -Wall -Wextra. CI passes WERROR=ON, which makes any warning fail its
# build; a user's build only shows them.
WERROR ?= OFF

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DTESSARO_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --label-exclude bench

run: build
	scripts/run-demo $(BUILD)

clean:
	rm -rf $(BUILD)
