# The two commands: `make test` (set up, build everything, run every test) and `make run`.
#
# Two build folders: $(BUILD) holds everything under AddressSanitizer and UBSan for the tests;
# $(RELEASE) is optimized, without sanitizers, for playing (`make run`), the benchmarks and the
# end-to-end runs that `make test` repeats against the optimized handheld. Each is configured
# once and then built incrementally.
BUILD   ?= build
RELEASE ?= build-release
JOBS    ?= $(shell nproc)

.PHONY: all bootstrap configure build release test run bench fontsheet package window-picture web \
	web-figures web-pictures clean

all: build

bootstrap:
	@scripts/bootstrap

OPTIMIZED_HANDHELD = $(abspath $(RELEASE))/handheld/handheld

# A build folder remembers the source folder it was configured for. Brought along by a clone that
# was moved or copied, it would build the old place's sources (or fail where they are gone): its
# cache is then made again, the folder emptied first, since everything in it was built from there.
# A build folder that holds this source folder is left as it is, with what to do.
configured_for = $(shell sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' $(1)/CMakeCache.txt 2>/dev/null)
configured_elsewhere = $(if $(filter-out $(CURDIR),$(call configured_for,$(1))),$(1)/CMakeCache.txt)
define configured_here
	@home=$$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' $($(1))/CMakeCache.txt 2>/dev/null); \
	if [ -n "$$home" ] && [ "$$home" != "$(CURDIR)" ]; then \
		case "$(CURDIR)/" in "$$(cd $($(1)) && pwd -P)/"*) \
			echo "make: $($(1)) was configured for $$home and holds this folder: name another" \
				"(make $(1)=DIR)"; exit 1;; esac; \
		echo "make: $($(1)) was configured for $$home: configuring it again for $(CURDIR)"; \
		rm -rf $($(1)); \
	fi
endef

# The sanitized build is compiled by clang, in half of g++'s time with the sanitizers, and the
# optimized one by g++: two compilers' warnings on the same code. The optimized build compiles each
# library's sources as one (a unity build), in half the time at -O3. Ninja keeps both cores busy.
$(BUILD)/CMakeCache.txt: | bootstrap
	$(call configured_here,BUILD)
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DZELVO_SANITIZE=ON -DZELVO_BENCH=OFF -DZELVO_OPTIMIZED_HANDHELD=$(OPTIMIZED_HANDHELD)

$(RELEASE)/CMakeCache.txt: | bootstrap
	$(call configured_here,RELEASE)
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON

configure: $(BUILD)/CMakeCache.txt

build: bootstrap configure
	cmake --build $(BUILD) -j $(JOBS)

# The optimized handheld and the module files it runs.
release: bootstrap $(RELEASE)/CMakeCache.txt
	cmake --build $(RELEASE) -j $(JOBS) --target handheld device eboot

# `make web`: the page in $(WEB), the virtual handheld compiled to WebAssembly by Debian's
# Emscripten (configured in $(WEB_BUILD)) with the page's files; from $(BUILD), the module file
# the package carries (DATA.PSP), the package (EBOOT.PBP) and its icon drawn by the package tool.
# Emscripten's JavaScript optimizer finds Debian's acorn only on NODE_PATH when `node` is not
# Debian's own.
WEB       ?= build-web
WEB_BUILD ?= build-wasm
WEB_ENV    = NODE_PATH=/usr/share/nodejs

# Configured for another source folder: made again (configured_here).
.PHONY: $(foreach folder,$(BUILD) $(RELEASE) $(WEB_BUILD),$(call configured_elsewhere,$(folder)))

$(WEB_BUILD)/CMakeCache.txt: | bootstrap
	$(call configured_here,WEB_BUILD)
	$(WEB_ENV) emcmake cmake -S . -B $(WEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_UNITY_BUILD=ON -DZELVO_WEB_DIR=$(abspath $(WEB)) -DZELVO_HOST_BUILD=$(abspath $(BUILD))

web: bootstrap configure $(WEB_BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target device eboot
	$(WEB_ENV) cmake --build $(WEB_BUILD) -j $(JOBS)

# The page's figures, measured in Debian's chromium.
web-figures: web
	cmake --build $(BUILD) -j $(JOBS) --target handheld
	node scripts/web-figures.mjs $(WEB) $(BUILD)

# The page's pictures, docs/web.png (a laptop) and docs/web-phone.png (a phone sideways).
web-pictures: web
	node scripts/web-pictures.mjs $(WEB) $(BUILD) docs

# One test more than there are cores: several wait most of their time on a terminal, a window, a
# debugger or the virtual clock.
TEST_JOBS ?= $(shell echo $$(($(JOBS) + 1)))

test: build release web
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

fontsheet: build
	$(BUILD)/tools/fontsheet $(BUILD)/fontsheet.png
	@echo "wrote $(BUILD)/fontsheet.png"

# `make run`: the module on the optimized virtual handheld, on the Memory Stick folder ./ms0 (made
# with demo content on first use). With a display it opens the window (keyboard and gamepads), else
# on a terminal it plays there; with neither (as under CI) it plays handheld/demo.keys and prints
# the screens as text. What runs is the package a device would install. A person who leaves
# (Ctrl-C, Ctrl-Q, the window closed: status 130) has not made `make run` fail.
MS0      ?= ms0
HANDHELD  = $(RELEASE)/handheld/handheld

run: release
	@[ -e $(MS0) ] || $(HANDHELD) demo-ms0 $(MS0)
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] || { [ -t 0 ] && [ -t 1 ]; }; then \
		$(HANDHELD) run $(RELEASE)/module/EBOOT.PBP --ms0 $(MS0); \
	else \
		$(HANDHELD) run $(RELEASE)/module/EBOOT.PBP --ms0 $(MS0) --script handheld/demo.keys; \
	fi; status=$$?; [ $$status -eq 130 ] || exit $$status

package: bootstrap configure
	cmake --build $(BUILD) -j $(JOBS) --target eboot
	@echo "wrote $(BUILD)/module/EBOOT.PBP"

# docs/window.png: the window on a virtual X server, taken again by scripts/window-picture.
window-picture: release
	cmake --build $(RELEASE) -j $(JOBS) --target xshot
	scripts/window-picture $(RELEASE) docs/window.png

# The benchmarks and what they link, optimized; nothing else is built.
bench: bootstrap $(RELEASE)/CMakeCache.txt
	cmake --build $(RELEASE) -j $(JOBS) --target benchmarks
	@for b in $(RELEASE)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(RELEASE) $(WEB) $(WEB_BUILD)
