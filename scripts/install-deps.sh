#!/usr/bin/env bash
# Installs what the build needs and is missing; does nothing when all is there.
# Debian packages through apt-get (as root; otherwise prints the one command to run),
# Python packages into the project's virtual environment .venv.
set -euo pipefail
cd "$(dirname "$0")/.."

# --bench adds the peers the benchmarks compare against; tolvex itself never links them.
bench=0
[ "${1:-}" = "--bench" ] && bench=1

python=${PYTHON:-python3}
packages=(python3 python3-venv python3-dev g++ cmake ninja-build ccache pkg-config libtbb-dev libgmp-dev libmimalloc-dev libgtest-dev nlohmann-json3-dev libpolyclipping-dev)
((bench)) && packages+=(tetgen libtet1.5-dev libcgal-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  # A tool that is already on PATH from elsewhere (cmake or ninja from pip) is good enough.
  still=()
  for p in "${missing[@]}"; do
    case "$p" in
      cmake) command -v cmake >/dev/null || still+=("$p") ;;
      ninja-build) command -v ninja >/dev/null || still+=("$p") ;;
      g++) command -v g++ >/dev/null || still+=("$p") ;;
      # A Python of another origin (pyenv, a distribution's own) that can make a venv and
      # has its headers serves as well as Debian's.
      python3) command -v "$python" >/dev/null || still+=("$p") ;;
      python3-venv) "$python" -c 'import ensurepip, venv' >/dev/null 2>&1 || still+=("$p") ;;
      python3-dev)
        "$python" -c 'import os, sysconfig; raise SystemExit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' \
          >/dev/null 2>&1 || still+=("$p") ;;
      *) still+=("$p") ;;
    esac
  done
  missing=("${still[@]+"${still[@]}"}")
fi
if ((${#missing[@]})); then
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "missing system packages; run:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

if [ ! -x .venv/bin/python ]; then
  "$python" -m venv .venv
fi
stamp=.venv/.deps-stamp
if [ ! -f "$stamp" ] || [ requirements-dev.txt -nt "$stamp" ]; then
  .venv/bin/python -m pip install -q --disable-pip-version-check -r requirements-dev.txt
  touch "$stamp"
fi
if ((bench)); then
  .venv/bin/python -m pip install -q --disable-pip-version-check manifold3d triangle
fi
