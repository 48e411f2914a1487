# The two set-up commands: `make test` and `make run`. Everything else is CMake.
# J is the number of parallel jobs for building and testing (`make test J=4`);
# by default, the machine's cores.
.PHONY: test run bench clean

J ?= $(shell nproc)

test:
	cmake --preset test
	cmake --build --preset test -j $(J)
	ctest --preset test -j $(J)

run:
	cmake --preset release
	cmake --build --preset release
	@if [ -x build/release/bin/tolvane ]; then build/release/bin/tolvane; \
	else echo "tolvane: the main program is not built yet (see README.md, Status)."; fi

bench:
	cmake --preset release
	cmake --build --preset release -j $(J)
	@for b in build/release/bin/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build
