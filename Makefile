# One command each: `make test` sets up, builds and runs every test;
# `make run` sets up, builds and starts the app. `make run` installs only
# what the app needs (scripts/setup run); every other command installs the
# test and benchmark peers too (scripts/setup).
.PHONY: setup setup-run build test run bench stress tsan asan clean
setup:
	scripts/setup
setup-run:
	scripts/setup run
build: setup
	scripts/build
test: setup
	scripts/test
run: setup-run
	scripts/run
bench: setup
	scripts/bench
# Races under load: the async-heavy tests, many copies at once.
stress: build
	scripts/stress
# The same tests under ThreadSanitizer (its own build folder).
tsan: setup
	scripts/tsan
# Every test, e2e included, under AddressSanitizer and UBSan (its own build folder).
asan: setup
	scripts/asan
clean:
	rm -rf build build-tsan build-asan build-fuzz
