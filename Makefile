# SPDX-License-Identifier: GPL-2.0-or-later
# The two commands a player or maintainer needs: `make play` and `make check`.
BUILD       ?= build
CHECK_BUILD ?= build-check
TSAN_BUILD  ?= build-tsan
FUZZ_BUILD  ?= build-fuzz
BENCH_BUILD ?= build-bench
WEB_BUILD   ?= build-web
WEB_PORT    ?= 8000
DEB_BUILD   ?= build-deb
BENCH_RUNS  ?= 5
FUZZ_SECONDS ?= 60
JOBS        ?= $(shell nproc)
PREFIX      ?= /usr/local
PLAY_ARGS   ?=
DEFAULT_BLASTER := A220 I5 D1 H5 P330 T6
# The Debian package's places; the test trees have them too, so their tests check the package.
PACKAGE_LAYOUT := -DCMAKE_INSTALL_PREFIX=/usr -DTOLVANE_GAMES_LAYOUT=ON
# The test trees: the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, then
# the tests that start threads again under ThreadSanitizer.
# Debian's own build flags, hardening all on (scripts/debian_flags.sh): the package's, and
# the test trees' too, so their tests check the package's binary.
DEBIAN_FLAGS := scripts/debian_flags.sh
TEST_CONFIG := -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DTOLVANE_WERROR=ON -DBUILD_TESTING=ON $(PACKAGE_LAYOUT)
# ThreadSanitizer cannot map its shadow memory under the widest address randomisation of
# newer kernels; where the personality call is allowed, its tests run without it.
NO_ASLR = $(shell setarch $$(uname -m) -R true 2>/dev/null && echo setarch $$(uname -m) -R)

# emscripten's tools run under node and need Debian's node modules when node is not Debian's.
WEB_ENV := NODE_PATH=/usr/share/nodejs

.PHONY: all deps check play install uninstall deb fuzz bench clean web serve

all: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target tolvane

# Each use installs its own packages (scripts/deps.sh names them by profile).
deps:
	@scripts/deps.sh play

check:
	@scripts/deps.sh check
	@scripts/web_deps.sh test
	$(MAKE) --no-print-directory web
	$(DEBIAN_FLAGS) cmake -S . -B $(CHECK_BUILD) $(TEST_CONFIG) -DTOLVANE_SANITIZE=ON -DTOLVANE_WEB_BUILD=$(abspath $(WEB_BUILD)) >/dev/null
	cmake --build $(CHECK_BUILD) -j$(JOBS)
	cd $(CHECK_BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 300
	$(DEBIAN_FLAGS) cmake -S . -B $(TSAN_BUILD) $(TEST_CONFIG) -DTOLVANE_TSAN=ON >/dev/null
	cmake --build $(TSAN_BUILD) -j$(JOBS)
	cd $(TSAN_BUILD) && $(NO_ASLR) ctest --output-on-failure -j$(JOBS) --timeout 300

play: all
	@mkdir -p play
	@[ -f play/tolvscor.dat ] || cp data/tolvscor.dat play/
	@[ -f play/doe.wav ] || cp data/doe.wav play/
	cd play && BLASTER="$${BLASTER-$(DEFAULT_BLASTER)}" ../$(BUILD)/tolvane $(PLAY_ARGS)

# The browser build: build-web/ holds index.html, page.js, tolvane.js and tolvane.wasm.
web:
	@scripts/web_deps.sh build
	$(WEB_ENV) emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	$(WEB_ENV) cmake --build $(WEB_BUILD) -j$(JOBS)

serve: web
	@scripts/serve.py $(WEB_BUILD) $(WEB_PORT)

# Only installs: it builds only when there is no build yet, or it was made for another
# PREFIX (the program names its installed files), so `sudo make install` after `make`
# writes nothing into the user's build tree but cmake's install manifest.
install:
	@[ -x $(BUILD)/tolvane ] && grep -qxF 'CMAKE_INSTALL_PREFIX:PATH=$(PREFIX)' $(BUILD)/CMakeCache.txt \
	  || $(MAKE) --no-print-directory all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

# Removes what the last install put in place (with the same DESTDIR), from cmake's manifest,
# and the program's own directories; shared ones (bin, share/man, ...) stay.
uninstall:
	@[ -f $(BUILD)/install_manifest.txt ] || { echo "make uninstall: nothing installed from $(BUILD)" >&2; exit 1; }
	@while IFS= read -r file || [ -n "$$file" ]; do rm -fv "$(DESTDIR)$$file"; done <$(BUILD)/install_manifest.txt
	@{ cat $(BUILD)/install_manifest.txt; echo; } | sed -n 's|/[^/]*$$||p' | sort -u | grep '/tolvane$$' \
	  | while IFS= read -r dir; do rmdir "$(DESTDIR)$$dir" 2>/dev/null || true; done

# The Debian package, laid out as Debian lays out games, from what the install rules carry.
deb:
	@scripts/deps.sh deb
	@scripts/make_deb.sh --maintainer >/dev/null
	$(DEBIAN_FLAGS) cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF $(PACKAGE_LAYOUT) >/dev/null
	cmake --build $(DEB_BUILD) -j$(JOBS)
	scripts/make_deb.sh $(DEB_BUILD) .

fuzz:
	@scripts/deps.sh fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j$(JOBS)
	scripts/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench:
	@scripts/deps.sh bench
	@scripts/web_deps.sh test
	$(MAKE) --no-print-directory web
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTOLVANE_BENCH=ON >/dev/null
	cmake --build $(BENCH_BUILD) -j$(JOBS)
	WEB_BUILD=$(abspath $(WEB_BUILD)) scripts/bench.sh $(BENCH_BUILD) $(BENCH_RUNS)

clean:
	rm -rf $(BUILD) $(CHECK_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(DEB_BUILD) $(WEB_BUILD)
