# Front door for the usual tasks; CMake does the real work.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
FUZZ_TARGETS = key_map riff_header avi movie sound events command_line midi_map osc picture_scaler
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build test asan-test tsan-test run clean fuzz-deps fuzz fuzz-smoke install deb
PREFIX ?= /usr/local

all: build

deps:
	bash tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DVELMORA_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Skipped tests say why; ctest keeps that in its log, so it is shown after.
SHOW_SKIPS = awk '/: Skipped$$/ { getline why; sub(/: Skipped$$/, ""); print "skipped at " $$0 ": " why }' Testing/Temporary/LastTest.log

test: build
	cd $(BUILD) && { ctest --output-on-failure -j $(JOBS); status=$$?; $(SHOW_SKIPS); exit $$status; }

# The same tests under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer.
asan-test: deps
	cmake -S . -B $(ASAN_BUILD) -DVELMORA_WERROR=ON -DVELMORA_SANITIZE=ON -DVELMORA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/app/lsan_third_party.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

# The threaded paths (the clips' decoding ahead, the loads' file checks, the live encoder's thread, the controllers' hand-over and
# OSC input, the headless runs through the program) under ThreadSanitizer. The
# JACK test stays out: JACK's own ring buffer, which is not built for the
# sanitizer, reports there. The clip tests run once more with the decoders'
# frame threads off: the sanitizer is blind inside FFmpeg's frame threads,
# and on one decoding thread the large clips' paths are our own threads only.
tsan-test: deps
	cmake -S . -B $(TSAN_BUILD) -DVELMORA_WERROR=ON -DVELMORA_TSAN=ON -DVELMORA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target clips_tests loading_tests render_tests controllers_tests controllers_e2e_tests headless_e2e_test share_tests share_e2e_test tempo_tests velmora
	cd $(TSAN_BUILD) && export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan_third_party.supp" && \
	  ./tests/clips/clips_tests && VELMORA_FRAME_THREADS=0 ./tests/clips/clips_tests && ./tests/loading/loading_tests && ./tests/render/render_tests && ./tests/controllers/controllers_tests && ./tests/tempo/tempo_tests && \
	  QT_QPA_PLATFORM=offscreen ./tests/controllers/controllers_e2e_tests --gtest_filter=-MidiOverJack.* && \
	  ./tests/headless/headless_e2e_test && ./tests/share/share_tests && ./tests/share/share_e2e_test

# The program, its desktop entry, icons, metainfo and manual page under PREFIX.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the same files, in $(BUILD): velmora_VERSION_ARCH.deb.
deb: build
	cd $(BUILD) && cpack -G DEB

# Only the program is built; it makes the demo set once and opens with it loaded.
run: deps
	cmake -S . -B $(BUILD) -DVELMORA_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target velmora
	./$(BUILD)/program/velmora --demo

# The libFuzzer targets in a build of their own (clang, coverage, ASan and
# UBSan), with their starting corpora written by the media writer (whose
# encoders keep a few bytes to the end: no leak of ours, so not checked there).
fuzz-deps:
	bash tools/install-deps.sh --fuzz

fuzz: fuzz-deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON -DVELMORA_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target velmora_fuzz
	ASAN_OPTIONS=detect_leaks=0 ./$(FUZZ_BUILD)/fuzz/velmora_fuzz_seeds $(FUZZ_BUILD)/fuzz/seeds

# Each target for FUZZ_SECONDS over its corpus, one after the other.
fuzz-smoke: fuzz
	@for t in $(FUZZ_TARGETS); do \
	  log=$(FUZZ_BUILD)/fuzz/smoke-$$t.log; \
	  echo "fuzz-smoke: $$t for $(FUZZ_SECONDS) s"; \
	  if fuzz/run.sh $(FUZZ_BUILD) $$t $(FUZZ_SECONDS) > $$log 2>&1; then \
	    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' $$log; \
	  else \
	    tail -n 60 $$log; echo "fuzz-smoke: $$t failed, the input is in $(FUZZ_BUILD)/fuzz/findings/$$t/"; exit 1; \
	  fi; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
