#!/usr/bin/env bash
# Installs what the build needs and is missing; does nothing when all is there.
# Debian packages through apt-get (as root; otherwise prints the one command to run),
# Python packages into the project's virtual environment .venv.
set -euo pipefail
cd "$(dirname "$0")/.."

# --bench adds the peers the benchmarks compare against; tolvex itself never links them.
bench=0
[ "${1:-}" = "--bench" ] && bench=1

packages=(g++ cmake ninja-build ccache pkg-config libtbb-dev libgmp-dev libmimalloc-dev libgtest-dev nlohmann-json3-dev libpolyclipping-dev)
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

python=${PYTHON:-python3}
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
