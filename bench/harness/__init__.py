# SPDX-License-Identifier: MIT
"""The bench harness: measure (programs, measure) -> records -> analyse -> render."""
import os
import sys

# The results record's module, shared with korvex-compare (cli/korvex_record.py).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli"))
