#!/usr/bin/env bash
# PNG seeds of other writers: the whole PNG suite.
# Arguments: output folder, conformance corpus, scratch folder.
set -euo pipefail
out="$1" corpus="$2"
cp "$corpus"/pngsuite/*.png "$out/"
