# Quick start: `make demo` and `make test` on a fresh Debian 12 machine.
JOBS ?= $(shell nproc)

.PHONY: all deps build demo test test-default test-asan test-tsan format-check bench soak clean

all: build

deps:
	@./scripts/install-deps.sh

build: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

demo: build
	@./scripts/demo.sh build/default/bin

test: deps format-check test-default test-asan test-tsan

test-default:
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)

test-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan:
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target concurrency_tests
	ctest --preset tsan -j $(JOBS)

format-check:
	@files=$$(git ls-files '*.cpp' '*.h' 2>/dev/null); \
	if [ -n "$$files" ]; then clang-format --dry-run --Werror $$files; fi

# Long random write sequences (SOAK_STEPS operations per volume, SOAK_SEED to vary them),
# and formatted volumes filled with SOAK_FILES files.
SOAK_STEPS ?= 20000
SOAK_SEED ?= 1
SOAK_FILES ?= 50000
# File I/O through a mounted volume: MOUNT_SOAK_STEPS operations per volume kind.
MOUNT_SOAK_STEPS ?= 100000
# Mounts killed (SIGKILL) at random moments of a workload: KILL_SOAK_ROUNDS per volume kind.
KILL_SOAK_ROUNDS ?= 200
soak:
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target test_write test_volcheck test_fuse
	QUILLFER_SOAK_STEPS=$(SOAK_STEPS) QUILLFER_SOAK_SEED=$(SOAK_SEED) QUILLFER_FILL_FILES=$(SOAK_FILES) \
	  build/default/bin/test_write --gtest_filter='*RandomOps*:*FormattedFill*:*CrashHarness*'
	QUILLFER_SOAK_STEPS=$(SOAK_STEPS) QUILLFER_SOAK_SEED=$(SOAK_SEED) \
	  build/default/bin/test_volcheck --gtest_filter='*CheckFuzz*'
	QUILLFER_SOAK_STEPS=$(MOUNT_SOAK_STEPS) QUILLFER_SOAK_SEED=$(SOAK_SEED) \
	  build/default/bin/test_fuse --gtest_filter='*RandomIo*'
	QUILLFER_KILL_ROUNDS=$(KILL_SOAK_ROUNDS) QUILLFER_SOAK_SEED=$(SOAK_SEED) \
	  build/default/bin/test_fuse --gtest_filter='*KillWorkload*'

bench: build
	@./scripts/bench.sh

clean:
	rm -rf build
