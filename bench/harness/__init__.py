# SPDX-License-Identifier: MIT
"""The bench harness: measure (programs, measure) -> records -> analyse -> render."""
