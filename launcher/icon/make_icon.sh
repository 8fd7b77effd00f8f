#!/bin/sh
# SPDX-License-Identifier: MIT
# Regenerates pelorun.ico from pelorun_icon.txt. Run it after changing the shape list and
# commit both; the build takes the committed .ico, and a test checks that the two agree.
set -eu
cd "$(dirname "$0")"
exec python3 make_icon.py pelorun_icon.txt pelorun.ico
