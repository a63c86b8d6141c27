# The two set-up commands of a fresh Debian 12 machine: `make run` and `make test`.
SHELL := /bin/bash
PACKAGES := $(shell sed -e 's/\#.*//' packaging/debian-packages.txt)

.PHONY: deps build run test release clean

# Installs every package of packaging/debian-packages.txt that is missing.
deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' "$$p" 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  sudo=""; [ "$$(id -u)" = 0 ] || sudo=sudo; \
	  echo "installing:$$missing"; \
	  $$sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake --preset dev
	cmake --build --preset dev

# Builds the program of the development configuration (no test, no benchmark) and starts it on
# the development page.
run: deps
	cmake --preset dev
	cmake --build --preset dev --target vorn-ai-desktop
	tools/run.sh

# Builds and runs every test: unit, integration and end-to-end; builds the release configuration;
# runs the tests again under ASan+UBSan, then each fuzz target briefly.
test: deps
	tools/test.sh

release: deps
	cmake --preset release
	cmake --build --preset release

clean:
	rm -rf build
