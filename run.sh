#!/usr/bin/env bash
# Builds Brevane and prepares a self-contained installation in ./local: a
# key-store file, program, library, data and log folders. Then runs the main
# job: an on-demand backup of a sample machine into a target folder, with the
# VMware simulators standing in where VMware is not installed.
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
find build/bin -maxdepth 1 -type f -perm -u+x -exec cp -f {} "$program" \;
cp -f build/bin/Library/zefa.db "$library"

# The codec password is a setting of the installation, made once.
if [ ! -f "$registry" ]; then
  # Every command of the pipe reads its input to the end: no SIGPIPE under pipefail.
  codec=$(head -c 4096 /dev/urandom | LC_ALL=C tr -dc 'A-Za-z0-9!#%+,.:;=?@_~-' | cut -c1-15)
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

# Settings, database, the sample machine and the target, made as the desktop
# program makes them.
machine=$local_root/vms/SampleVM
target=$local_root/target
sample=()
[ -f "$machine/SampleVM.vmx" ] || sample=("sample=$machine" "disk=64")
"${program}brevaneSetup" "${sample[@]}" "vmx=$machine/SampleVM.vmx" "target=$target"

# One worker run with a short life: it takes the on-demand backup at its first
# tick, and its remaining ticks pass in about a second.
echo "Running brevaneWorker backupnow=$machine/SampleVM.vmx ..."
BREVANE_TIME_SCALE=0.001 "${program}brevaneWorker" "backupnow=$machine/SampleVM.vmx"

echo
echo "Backup of $machine/SampleVM.vmx into the target $target:"
status=0
"${program}brevaneSetup" report=last || status=$?
echo "The worker's log: ${logs}brevaneWorker.log"
exit "$status"
