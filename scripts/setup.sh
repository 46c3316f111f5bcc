#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing. Safe to run again;
# quick when everything is present.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libboost1.81-dev libboost-url1.81-dev
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  libyaml-cpp-dev libsqlite3-dev libpcre2-dev libicu-dev libfmt-dev
  libzstd-dev libbrotli-dev zlib1g-dev libonig-dev libtree-sitter-dev
  libpng-dev libjpeg-dev libgif-dev libwebp-dev libzip-dev libxml2-dev liblzma-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-19 libclang-rt-19-dev
  tmux hyperfine time
  # packs the tree-sitter grammars into the program (platform/grammars).
  zstd
  # lld places the optimised program's start-up code first (cmake/TovanTargets.cmake).
  lld
  # the optimised program's allocator (cmake/TovanTargets.cmake).
  libjemalloc-dev
  tzdata
)

# Only the tests need these: workbooks written by another program, documents opened by an
# office suite, pages rendered in a headless browser, `tovan serve` reached by curl and
# openssl, a sign-in's callback listener torn down by `ss -K`, and the shells whose
# completion scripts tovan prints.
if [ "${1:-}" = "--tests" ]; then
  packages+=(libxlsxwriter-dev libreoffice-writer-nogui chromium curl openssl iproute2 zsh fish elvish
    # runs the layering check (scripts/check_layering.py)
    python3)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# Node and npm bring build inputs (grammar sources, token rank tables) and, for the
# tests, the real protocol peers. The machine image ships its own Node; Debian's nodejs
# package would conflict with it, so only check.
require_node() {
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    echo "setup: node 20 or newer with npm is needed" >&2
    exit 1
  fi
  local major
  major="$(node --version | sed -E 's/^v([0-9]+).*/\1/')"
  if [ "$major" -lt 20 ]; then
    echo "setup: node 20 or newer is needed, found $(node --version)" >&2
    exit 1
  fi
}

# npm_install DIR [npm ci flags]: installs DIR's lockfile once, again only when it changes.
npm_install() {
  local dir="$1"; shift
  [ -f "$dir/package-lock.json" ] || return 0
  require_node
  local stamp="$dir/node_modules/.tovan-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error "$@" >&2)
    cp "$dir/package-lock.json" "$stamp"
  fi
}

# Build inputs are data and generated C sources only: their install scripts never run.
npm_install "$here/third_party/npm" --ignore-scripts
if [ "${1:-}" = "--tests" ]; then
  npm_install "$here/tests/peers"
  npm_install "$here/tests/browser" --ignore-scripts
fi
