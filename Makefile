# The two entry points a newcomer needs; everything else is in scripts/.
.PHONY: run test build bench bench-system fuzz screenshots clean

run:
	scripts/run

test:
	scripts/test

build:
	scripts/setup && scripts/build

# One benchmark program per library; each runs in turn.
bench: build
	@set -e; for program in build/bench/tw_bench_*; do echo "== $$program"; "$$program"; done

# What the running processes cost (CPU, memory, threads; idle, popover and dashboard open; 1x
# and 60x), start-up times and the helper request across processes, each against a reference
# measured in the same run. Takes about 15 minutes; TW_BENCH_SECONDS shortens each window (60
# unless set), BENCH_SYSTEM_ARGS picks sections (states, start, helper, refused, and soak: ten
# minutes with the dashboard open at 60x, for the peak of the memory) and other options.
bench-system:
	scripts/setup && scripts/build --target tw_system_bench
	$${TW_BUILD_DIR:-build}/bench/system/tw_system_bench $(BENCH_SYSTEM_ARGS)

# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in build-fuzz and runs each for
# FUZZ_SECONDS (30 unless set).
fuzz:
	scripts/setup && scripts/fuzz

# Renders every scene of the interface to build/screenshots/<scene>-light.png and -dark.png.
screenshots:
	scripts/setup && scripts/build --target tw_screenshots
	$${TW_BUILD_DIR:-build}/Tidewarden/tw_screenshots --out $${TW_BUILD_DIR:-build}/screenshots

clean:
	rm -rf build build-fuzz
