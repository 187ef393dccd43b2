#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Reformats the C++ sources with clang-format (.clang-format); with --check,
# only says which differ and fails if any does (make format-check, make test).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--check" ]; then
    git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run -Werror
else
    git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format -i
fi
