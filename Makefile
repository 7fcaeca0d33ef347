# The two set-up commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: run test setup build-release build-test bench soak clean

setup:
	@bash scripts/setup.sh
	@bash scripts/setup-web.sh

build-release: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# One build serves the tests, the soak, the smoke test and the fuzz targets. Its compiler-cache
# counters start afresh (`make test` prints the hit rate).
build-test: setup
	cmake --preset test
	rm -f build/test/ccache-stats.log
	cmake --build --preset test -j $(JOBS)

run: build-release
	./build/release/vorlan-terminal

test: build-test
	@bash scripts/run-tests.sh

bench: build-release
	./build/release/vorlan_bench
	bash scripts/bench-backend.sh
	cd web && npx vitest bench --run
	# The browser tests with their cost windows at full length (30 s): the views' main-thread figures.
	VORLAN_E2E_COST=1 bash scripts/page-browser-tests.sh

# The long reconnect soak: ten minutes, at least 1,000 reconnects per venue.
soak: build-release
	./build/release/vorlan_soak --seconds 600 --min-reconnects 1000 --samples build/release/soak-memory.csv

clean:
	rm -rf build
