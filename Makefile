# The front door. Each target first installs the Debian packages it lacks; the work is CMake's.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20
# What `make check` gives each fuzz target beyond its corpus.
CHECK_FUZZ_SECONDS ?= 10
SOAK_SECONDS ?= 600
# Empty draws one.
SOAK_SEED ?=

BUILD_PACKAGES := g++ cmake ninja-build ccache mold libgtest-dev libgmock-dev
TEST_PACKAGES := $(BUILD_PACKAGES) nginx iproute2 nftables
CLANG_PACKAGES := clang libclang-rt-dev

# $(call build,PRESET[,TARGETS]) and $(call run_tests,PRESET)
build = cmake --preset $(1) --log-level=WARNING >/dev/null && cmake --build build/$(1) -j $(JOBS) $(if $(2),--target $(2))
run_tests = $(call build,$(1)) && ctest --test-dir build/$(1) -j $(JOBS) --output-on-failure --no-tests=error

.NOTPARALLEL:
.PHONY: test demo check check-format check-tidy check-asan check-tsan check-install check-m32 check-fuzz bench fuzz soak format clean

test:
	@scripts/need.sh $(TEST_PACKAGES)
	$(call run_tests,dev)

# `make demo STOCK=1` gives every socket of the demo the buffers of a stock kernel.
demo:
	@scripts/need.sh $(BUILD_PACKAGES)
	$(call build,release,pcdn-fetch pcdn-testnet $(if $(STOCK),pcdn_stock_buffer))
	@scripts/demo.sh build/release $(if $(STOCK),stock)

check: check-format check-tidy check-asan check-tsan check-install check-m32 check-fuzz

check-format:
	@scripts/need.sh clang-format
	scripts/format.sh --check

check-tidy:
	@scripts/need.sh $(BUILD_PACKAGES) $(CLANG_PACKAGES) clang-tidy
	scripts/tidy.sh

check-asan check-tsan: check-%:
	@scripts/need.sh $(TEST_PACKAGES) $(CLANG_PACKAGES)
	$(call run_tests,$*)

check-install:
	@scripts/need.sh $(BUILD_PACKAGES) pkgconf
	$(call build,release,pcdn-fetch pcdn-testnet)
	scripts/check_embedding.sh release

check-m32: check-install
	@scripts/need.sh g++-multilib qemu-user
	$(call build,m32)
	scripts/check_embedding.sh m32 -m32 qemu-i386

bench:
	@scripts/need.sh $(BUILD_PACKAGES)
	$(call build,release,pcdn_bench)
	build/release/bench/pcdn_bench $(SCENARIOS)

check-fuzz: FUZZ_SECONDS = $(CHECK_FUZZ_SECONDS)
fuzz check-fuzz:
	@scripts/need.sh $(BUILD_PACKAGES) $(CLANG_PACKAGES)
	$(call build,fuzz,fuzzers)
	JOBS=$(JOBS) scripts/fuzz.sh $(FUZZ_SECONDS)

soak:
	@scripts/need.sh $(BUILD_PACKAGES) $(CLANG_PACKAGES)
	$(call build,asan,pcdn_soak)
	$(call build,tsan,pcdn_soak)
	scripts/soak.sh $(SOAK_SECONDS) $(SOAK_SEED)

format:
	@scripts/need.sh clang-format
	scripts/format.sh

clean:
	rm -rf build
