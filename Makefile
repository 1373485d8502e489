# The two entry points a newcomer needs; everything else is in scripts/.
.PHONY: run test build bench clean

run:
	scripts/run

test:
	scripts/test

build:
	scripts/setup && scripts/build

bench: build
	build/bench/tw_bench

clean:
	rm -rf build
