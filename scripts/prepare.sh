# Source this from a script in scripts/ with a preset's name: goes to the
# project's root (as $root), installs what the builds need, keeps the
# compiler cache in the build folder and configures the preset.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$root/build/ccache}"
cmake --preset "$1" >/dev/null
