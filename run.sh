#!/usr/bin/env bash
# Builds Brevane and prepares a self-contained installation in ./local: a
# key-store file, program, library, data and log folders. Then runs the
# main job.
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD

packaging/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVANE_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"

local_root=$top/local
program=$local_root/program/
library=${program}Library/
data=$local_root/data/
logs=$local_root/log/
registry=$local_root/etc/registry.ini
mkdir -p "$program" "$library" "$data" "$logs" "$(dirname "$registry")"
cp -f build/bin/* "$program" 2>/dev/null || true

# The codec password is a setting of the installation, made once.
if [ ! -f "$registry" ]; then
  codec=$(LC_ALL=C tr -dc 'A-Za-z0-9!#%+,.:;=?@_~-' </dev/urandom | head -c 15)
  cat >"$registry" <<INI
[HKEY_LOCAL_MACHINE\\Software\\Halvorn Solutions\\Brevane]
SystemAppPath=$program
AppLibraryPath=$library
UserAppSupportPath=$data
SystemAppLogPath=$logs
InstallUser=$(id -un)
CodecPasswordConstant=$codec
INI
  chmod 600 "$registry"
fi
export BREVANE_REGISTRY=$registry
export BREVANE_USER_REGISTRY=$local_root/etc/user-registry.ini

echo "The installation is ready in $local_root (key store: $registry)."
echo "The worker and the backup job are not built yet, so there is no job to run."
