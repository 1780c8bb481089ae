# The two commands: `make test` (set up, build everything, run every test) and `make run`.
BUILD       ?= build
BENCH_BUILD ?= build-bench
JOBS        ?= $(shell nproc)

.PHONY: all bootstrap configure build test run bench fontsheet package window-picture clean

all: build

bootstrap:
	@scripts/bootstrap

$(BUILD)/CMakeCache.txt: | bootstrap
	cmake -S . -B $(BUILD) -DZELVO_SANITIZE=ON

configure: $(BUILD)/CMakeCache.txt

build: bootstrap configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

fontsheet: build
	$(BUILD)/tools/fontsheet $(BUILD)/fontsheet.png
	@echo "wrote $(BUILD)/fontsheet.png"

# `make run`: the module on the virtual handheld, on the Memory Stick folder ./ms0 (made with demo
# content on first use). With a display it opens the window (keyboard and gamepads), else on a
# terminal it plays there; with neither (as under CI) it plays handheld/demo.keys and prints the
# screens as text. What runs is the package a device would install.
MS0      ?= ms0
HANDHELD  = $(BUILD)/handheld/handheld

run: bootstrap configure
	cmake --build $(BUILD) -j $(JOBS) --target handheld device eboot
	@[ -e $(MS0) ] || $(HANDHELD) demo-ms0 $(MS0)
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] || { [ -t 0 ] && [ -t 1 ]; }; then \
		$(HANDHELD) run $(BUILD)/module/EBOOT.PBP --ms0 $(MS0); \
	else \
		$(HANDHELD) run $(BUILD)/module/EBOOT.PBP --ms0 $(MS0) --script handheld/demo.keys; \
	fi

package: bootstrap configure
	cmake --build $(BUILD) -j $(JOBS) --target eboot
	@echo "wrote $(BUILD)/module/EBOOT.PBP"

# docs/window.png: the window on a virtual X server, taken again by scripts/window-picture.
window-picture: bootstrap configure
	cmake --build $(BUILD) -j $(JOBS) --target handheld xshot device
	scripts/window-picture $(BUILD) docs/window.png

bench: bootstrap
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD) $(BENCH_BUILD)
