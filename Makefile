# The two set-up commands: `make test` and `make run`; each first installs
# what the machine lacks (.ci/deps). Everything else is CMake, and mkrun,
# which starts the program on the data the build made (tools/mkrun), on the
# shipped settings' port when it is free.
# `make run` builds only what it runs (the run_programs target); `make bench`
# builds the rest of the release tree, the benchmarks among it.
# J is the number of parallel jobs for building (`make test J=4`), by default
# the machine's cores; the suites run twice as many at once (TJ), since most
# of their time is spent waiting on peers, children and time-outs.
.PHONY: test run bench clean deps

J ?= $(shell nproc)
TJ ?= $(shell echo $$(( 2 * $(J) )))

test: deps
	cmake --preset test
	cmake --build --preset test -j $(J)
	ctest --preset test -j $(TJ)

run: deps
	cmake --preset release
	cmake --build --preset release -j $(J) --target run_programs
	tools/mkrun build/release --preferport

bench: deps
	cmake --preset release
	cmake --build --preset release -j $(J)
	@for b in build/release/bin/bench_*; do [ -x "$$b" ] && "$$b"; done; true

deps:
	@bash .ci/deps

clean:
	rm -rf build
