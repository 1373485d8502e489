# The two entry points a newcomer needs; everything else is in scripts/.
.PHONY: run test build bench clean

run:
	scripts/run

test:
	scripts/test

build:
	scripts/setup && scripts/build

# One benchmark program per library; each runs in turn.
bench: build
	@set -e; for program in build/bench/tw_bench_*; do echo "== $$program"; "$$program"; done

clean:
	rm -rf build
