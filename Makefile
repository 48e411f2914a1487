# The two set-up commands: `make test` and `make run`. Everything else is CMake.
.PHONY: test run bench clean

test:
	cmake --preset test
	cmake --build --preset test
	ctest --preset test

run:
	cmake --preset release
	cmake --build --preset release
	@if [ -x build/release/bin/tolvane ]; then build/release/bin/tolvane; \
	else echo "tolvane: the main program is not built yet (see README.md, Status)."; fi

bench:
	cmake --preset release
	cmake --build --preset release
	@for b in build/release/bin/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build
