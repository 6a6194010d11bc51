#!/bin/bash
# The short fuzz run for CI: every target for 20 seconds.
exec "$(dirname "$0")/run.sh" 20 "$@"
