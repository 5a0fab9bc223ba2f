# One command each: `make test` sets up, builds and runs every test;
# `make run` sets up, builds and starts the app.
.PHONY: setup build test run bench clean
setup:
	scripts/setup
build: setup
	scripts/build
test: setup
	scripts/test
run: setup
	scripts/run
bench: setup
	scripts/bench
clean:
	rm -rf build
