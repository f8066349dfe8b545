# The two commands: `make run` and `make test`. Each installs what is
# missing (Debian packages, when run as root), configures and builds first.

.PHONY: run test setup clean

run:
	@bash scripts/run.sh

test:
	@bash scripts/test.sh

setup:
	@bash scripts/setup.sh

clean:
	rm -rf build
