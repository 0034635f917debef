# Two entry points for a fresh machine: `make run` and `make test`.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test test-fast test-stress test-programs bench run clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

test-fast: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L fast

# Every test, run repeatedly on a machine kept busy by a compile, on the
# same build: STRESS_REPEAT=5 runs each, STRESS_LOAD=none for no compile.
test-stress: build
	bash scripts/test-stress.sh $(BUILD)

# Every test program once whole, its tests shuffled with the seed SEED (a
# new one, printed, by default).
SEED ?=
test-programs: build
	bash scripts/test-programs.sh $(BUILD) $(SEED)

bench: deps
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUR_BUILD_BENCH=ON -DZUR_BUILD_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	for b in $(BUILD)-bench/bench/*_bench; do $$b; done

# A standalone collector in the foreground, writing data files under ./data
# within seconds: the perf_event provider on the msr PMU, a 500 ms update,
# pages pushed to the files every 2 s, 16 KiB pages. Ctrl-C stops it.
# The HTTP management API (ad-hoc collections included) listens on
# 127.0.0.1:$(RUN_HTTP_PORT); the ad-hoc folders and files live under
# $(RUN_DATA), the remote file made empty beforehand (a file missing at
# start is never watched). Live counters are served for scrapers on
# http://127.0.0.1:9477 (/metrics, /csv/metrics, /json/metrics).
# Extra options: make run RUN_ARGS="--verbose 7".
RUN_DATA ?= $(CURDIR)/data
RUN_HTTP_PORT ?= 8710
RUN_ARGS ?=
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target zur_collector perfora_provider
	mkdir -p $(RUN_DATA)/ad_hoc_collections $(RUN_DATA)/ad_hoc_configs
	touch $(RUN_DATA)/ad-hoc-runner-config.ini $(RUN_DATA)/ad-hoc-runner-remote-config.ini
	$(BUILD)/stage/bin/zur_collector --standalone --output $(RUN_DATA) --update 500 \
	  --sync-time-limit 2 --buffer-size 16K --stats 10 --extra perf-event-pmu=msr \
	  --enable-http-api --http-port $(RUN_HTTP_PORT) --extra http-api-host=127.0.0.1 \
	  --extra ad-hoc-runner-data-dir=$(RUN_DATA)/ad_hoc_collections \
	  --extra ad-hoc-runner-configs-dir=$(RUN_DATA)/ad_hoc_configs \
	  --extra ad-hoc-runner-file=$(RUN_DATA)/ad-hoc-runner-config.ini \
	  --extra ad-hoc-runner-remote-config-file=$(RUN_DATA)/ad-hoc-runner-remote-config.ini \
	  --prometheus http://127.0.0.1:9477 $(RUN_ARGS)

clean:
	rm -rf $(BUILD) $(BUILD)-bench
