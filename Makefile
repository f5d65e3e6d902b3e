# Set-up and everyday commands. `make demo` and `make test` work on a fresh Debian or
# Ubuntu machine: they install what is missing first.

PY := .venv/bin/python
JOBS ?= $(shell nproc)
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)
# Compiler cache keyed on paths relative to the checkout, so clones share hits.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export PATH := $(CURDIR)/.venv/bin:$(PATH)

.PHONY: deps build test demo check-asan bench clean

deps:
	@echo "== tolvex: checking what the build needs, installing what is missing"
	@scripts/install-deps.sh

# Builds the C++ libraries, their tests and the extension module in build/py and
# installs the package into .venv.
build: deps
	@echo "== tolvex: building (the first build takes several minutes; later ones reuse it)"
	$(PY) -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps \
	  -Cbuild-dir=build/py -Ccmake.define.TOLVEX_TESTS=ON .

test: build
	@echo "== tolvex: running the C++ tests"
	ctest --test-dir build/py --output-on-failure -j $(JOBS)
	@echo "== tolvex: running the Python tests"
	$(PY) -m pytest -q tests/python

demo: build
	@echo "== tolvex: meshing the demo geometry"
	$(PY) examples/demo.py

check-asan: deps
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTOLVEX_SANITIZE=ON -DTOLVEX_PYTHON=OFF -DTOLVEX_BENCH=OFF
	cmake --build build/asan
	UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build/asan --output-on-failure -j $(JOBS)

# The peers are installed before the first configure, so that CMake finds CGAL on a fresh
# machine; a peer not found earlier is looked for again at every configure.
bench:
	@scripts/install-deps.sh --bench
	$(MAKE) build
	cmake build/py
	cmake --build build/py --target benches
	bench/run.sh

clean:
	rm -rf build
