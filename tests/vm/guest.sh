#!/bin/sh
# Runs inside the test machine, chrooted into the host's root filesystem:
# loads the device modules, runs the end-to-end suites (C++ and Python) and
# the round-trip figures (and, given the Windows build's programs, the Windows
# tool under wine), and leaves their output and exit status in the results
# share.
#   guest.sh BUILD_DIR RESULTS_DIR [WINDOWS_BIN_DIR]
set -u
build="$1"
results="$2"
windows_bin="${3:-}"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/run/tmp TMPDIR=/run/tmp

# Adapter ids other than the defaults, so the run shows that the virtual
# adapter and the backends both take them from the settings.
export RAVLON_HID_VID=0x1209 RAVLON_HID_PID=0x7a51
export RAVLON_LEGACY_VID=0x1209 RAVLON_LEGACY_PID=0x7a52
export RAVLON_VIRTUAL_ADAPTER="$build/tools/virtual_adapter/ravlon-virtual-adapter"
# The adapters suite runs the tool in a loop beside a program of its own; the
# adapters' lock files go where a login session keeps its runtime files.
export RAVLON_TOOL="$build/tools/cli/ravlon"
export XDG_RUNTIME_DIR=/run/tmp
mkdir -p "$XDG_RUNTIME_DIR"

# hid-generic binds the uhid device (no udev runs here to load it); dummy_hcd,
# libcomposite and usb_f_fs carry the legacy adapter's gadget.
for m in uhid hid-generic dummy_hcd libcomposite usb_f_fs; do
  modprobe "$m" || echo "ravlon-vm: modprobe $m failed"
done
mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config

timeout 150 "$build/tests/vm/vm_device_test" --gtest_color=no >"$results/device_test.log" 2>&1
status=$?
[ $status -eq 124 ] && echo "ravlon-vm: the device suite did not finish in 150 s" >>"$results/device_test.log"

timeout 200 "$build/tests/vm/vm_adapters_test" --gtest_color=no >"$results/adapters_test.log" 2>&1
adapters_status=$?
[ $adapters_status -eq 124 ] && echo "ravlon-vm: the adapters suite did not finish in 200 s" >>"$results/adapters_test.log"
[ $status -eq 0 ] && status=$adapters_status

# Python processes sharing an adapter: the package as built, its tests from
# beside this script (the tree is read-only here: no byte code is written).
here=$(cd "$(dirname "$0")" && pwd)
PYTHONPATH="$build/python" PYTHONDONTWRITEBYTECODE=1 timeout 120 \
  python3 -m pytest -q -p no:cacheprovider "$here/test_python_busy.py" >"$results/python_test.log" 2>&1
python_status=$?
[ $python_status -eq 124 ] && echo "ravlon-vm: the Python suite did not finish in 120 s" >>"$results/python_test.log"
python_passed=$(grep -oE '[0-9]+ passed' "$results/python_test.log" | tail -n 1 | cut -d' ' -f1)
python_failed=$(grep -oE '[0-9]+ (failed|error)' "$results/python_test.log" | tail -n 1 | cut -d' ' -f1)
[ $status -eq 0 ] && status=$python_status

timeout 45 "$build/tests/vm/vm_hid_roundtrip" >"$results/roundtrip.log" 2>&1 ||
  echo "ravlon-vm: the round-trip figures failed (exit $?)" >>"$results/roundtrip.log"

if [ -n "$windows_bin" ]; then
  timeout 300 /bin/sh "$here/wine_guest.sh" "$build" "$windows_bin" \
    "$results/wine-prefix" >"$results/wine.log" 2>&1
  wine_status=$?
  [ $wine_status -eq 124 ] && echo "ravlon-vm: the wine checks did not finish in 300 s" >>"$results/wine.log"
  [ $status -eq 0 ] && status=$wine_status
fi

dmesg >"$results/dmesg.log" 2>&1
{
  grep -E '^[A-Za-z-]+: [0-9]+ passed, [0-9]+ failed' "$results/device_test.log" | tail -n 1
  grep -E '^[A-Za-z-]+: [0-9]+ passed, [0-9]+ failed' "$results/adapters_test.log" | tail -n 1
  echo "python: ${python_passed:-0} passed, ${python_failed:-0} failed"
  [ -f "$results/wine.log" ] && grep -E '^[A-Za-z-]+: [0-9]+ passed, [0-9]+ failed' "$results/wine.log" | tail -n 1
} >"$results/summary"
echo "$status" >"$results/status"
sync
