# The commands a user types. Everything else lives in CMake presets and scripts/.
#   make setup   install the Debian packages the builds and tests need (idempotent)
#   make         build both presets and copy the programs to dist/
#   make test    setup, build, then every test: native, under Wine, fuzzers' seeds, end to end
#   make demo    setup for the demo, build only the programs and host tools it runs, then the main job
#   make fuzz    run every fuzzer for FUZZ_SECONDS each (default 60), then the update's walk
#   make bench   benchmarks (figures, no pass/fail)

JOBS ?= 2
# The system's Python: a version manager's shim would add a second to every start.
PYTHON = $$(command -v /usr/bin/python3 || command -v python3)
FUZZ_SECONDS ?= 60
export CTEST_OUTPUT_ON_FAILURE = 1

# What the demo runs: the two programs and the stand-in game they install and start, and the
# host tools that build them (the icon, the payload) or publish the release. The development
# key pair comes with vanterholme-release, whose default key it is.
PROGRAMS_NATIVE = vanterholme-release vh-mkicon vh-mkpayload
PROGRAMS_WINDOWS = vanterholme_installer VANTERHOLME_Launcher VANTERHOLME

.PHONY: all programs setup setup-demo native windows native-programs windows-programs fuzz-build \
        test test-native test-windows test-fuzz test-e2e demo fuzz bench clean

define copy_programs
	@mkdir -p dist/windows dist/native
	rm -f dist/windows/vanterholme-data-*.bin
	cp build/windows/bin/vanterholme_installer.exe build/windows/bin/VANTERHOLME_Launcher.exe \
	   build/windows/bin/VANTERHOLME.exe $$(ls build/windows/bin/vanterholme-data-*.bin 2>/dev/null) dist/windows/
	cp build/native/bin/vanterholme-release build/native/bin/vh-mkicon build/native/bin/vh-mkpayload dist/native/
	@echo "dist/windows: $$(ls dist/windows | tr '\n' ' ')"
endef

all: native windows
	$(copy_programs)

# Only what the demo runs (see PROGRAMS_*), without the tests and tools of both presets.
programs: native-programs windows-programs
	$(copy_programs)

setup:
	@bash scripts/setup.sh

setup-demo:
	@bash scripts/setup.sh demo

# Every setting a publisher gives make (the README's table) reaches both builds, as it would
# through CMake: the launcher's defaults and those of the native vanterholme-release that checks
# releases, the game and its payload, what the shortcuts start, signing (kept in each build's cache). A VH_ name given to
# make that is none of them is an error, not silence.
SETTINGS = VH_GAME_EXE VH_GAME_DIR VH_DATA_FILE_LIMIT VH_ICON VH_VERSION VH_PUBLIC_KEY VH_MANIFEST_URL \
           VH_ROOT_KEYS VH_ROOT_THRESHOLD VH_MANIFESTS_EXPIRE VH_SIGN_CERT VH_SIGN_KEY VH_SIGN_PKCS11_MODULE \
           VH_SIGN_PKCS11_KEY VH_SIGN_PKCS11_ENGINE VH_SIGN_TIMESTAMP_URL VH_SHORTCUT_STARTS
UNKNOWN_SETTINGS = $(foreach v,$(filter VH_%,$(.VARIABLES)),$(if $(filter command line,$(origin $(v))),$(filter-out $(SETTINGS),$(v))))
ifneq ($(strip $(UNKNOWN_SETTINGS)),)
$(error unknown setting $(strip $(UNKNOWN_SETTINGS)): the settings are $(SETTINGS))
endif
PUBLISHER_SETTINGS = $(foreach v,$(SETTINGS),$(if $(filter command line,$(origin $(v))),'-D$(v)=$($(v))'))

# The native build comes first: it supplies the host tools the Windows build runs.
native:
	cmake --preset native $(PUBLISHER_SETTINGS) >/dev/null
	cmake --build --preset native -j $(JOBS)

windows: native
	cmake --preset windows $(PUBLISHER_SETTINGS) >/dev/null
	cmake --build --preset windows -j $(JOBS)

native-programs:
	cmake --preset native $(PUBLISHER_SETTINGS) >/dev/null
	cmake --build --preset native -j $(JOBS) --target $(PROGRAMS_NATIVE)

windows-programs: native-programs
	cmake --preset windows $(PUBLISHER_SETTINGS) >/dev/null
	cmake --build --preset windows -j $(JOBS) --target $(PROGRAMS_WINDOWS)

fuzz-build:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# Each stage prints its duration at the end, the failed one included. Every process the tests
# start carries VH_TEST_RUN, this run's own mark (Wine hands it on to the Windows programs'
# children too); the last stage, run also after a failed one, fails naming any of them still
# running, and ends them. Installing and building run without the mark: a package's service
# started by `make setup` is no test's.
test:
	@VH_TEST_RUN="$(CURDIR) $$$$ $$(date +%s%N)" bash scripts/stages.sh \
	  --finally "left running" "$(PYTHON) -m tests.e2e.processes VH_TEST_RUN" \
	  packages "env -u VH_TEST_RUN $(MAKE) --no-print-directory setup" \
	  build "env -u VH_TEST_RUN $(MAKE) --no-print-directory all fuzz-build" \
	  "native tests" "$(MAKE) --no-print-directory test-native" \
	  "Windows tests" "$(MAKE) --no-print-directory test-windows" \
	  "fuzz seeds" "$(MAKE) --no-print-directory test-fuzz" \
	  "end to end" "$(MAKE) --no-print-directory test-e2e"

test-native:
	ctest --preset native -j $(JOBS)

test-windows:
	ctest --preset windows -j $(JOBS)

test-fuzz:
	bash scripts/run-fuzzers.sh build/fuzz 5

# The end-to-end tests run inside the test servers' namespace (nginx over HTTPS, the fault
# server, a proxy), with the system's Python.
test-e2e:
	tests/servers/run_with_servers.sh --work build/e2e-servers -- \
	  $(PYTHON) -m unittest discover -s tests/e2e -t . -v

demo: setup-demo programs
	bash scripts/demo.sh

# The update's random walk over a hostile world runs as many schedules as WALK_SCHEDULES asks
# (default 20000), from a fresh seed each time; a failure prints the seed to replay it with.
WALK_SCHEDULES ?= 20000
fuzz: fuzz-build native
	bash scripts/run-fuzzers.sh build/fuzz $(FUZZ_SECONDS)
	VH_WALK_SCHEDULES=$(WALK_SCHEDULES) VH_WALK_SEED=$$(date +%s) \
	  build/native/bin/update_tests --gtest_filter='HostileWalk.*'

bench: setup all
	bash bench/run.sh

clean:
	rm -rf build dist
