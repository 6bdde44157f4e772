#!/bin/sh
# Runs inside the test machine (from guest.sh): the Windows tool, under wine,
# reaches a virtual HID adapter through wine's own HID stack (winebus over
# hidraw) and answers as the Linux tool does through hidapi.
#   wine_guest.sh BUILD_DIR WINDOWS_BIN_DIR WINEPREFIX
# Prints one line per check and a closing "Wine-HID: N passed, M failed";
# exits 0 when every check passed.
set -u
build="$1"
bin="$2"
export WINEPREFIX="$3" WINEDEBUG=-all
# Wine's server keeps its socket under TMPDIR (the host's /tmp is read-only
# here).
export TMPDIR="${TMPDIR:-/run/tmp}"
serial=WINE-HID-1
tool="$build/tools/cli/ravlon"
passed=0
failed=0
check() {  # NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1))
    echo "[ OK ] $1"
  else
    failed=$((failed + 1))
    echo "[FAIL] $1: expected '$2', got '$3'"
  fi
}
# Runs the Windows tool; prints its output with Windows' \r\n read as \n
# and returns its exit status. The output goes through a file: the programs
# wine starts beside the tool (its services) keep a pipe open after the tool
# has ended.
wine_tool() {
  timeout 120 wine "$bin/ravlon.exe" "$@" >"$TMPDIR/wine-tool.out" 2>&1 </dev/null
  tool_status=$?
  tr -d '\r' <"$TMPDIR/wine-tool.out"
  return $tool_status
}

"$build/tools/virtual_adapter/ravlon-virtual-adapter" --form hid --serial "$serial" --quiet &
adapter=$!
waited=0
until ls /dev/hidraw* >/dev/null 2>&1 || [ $waited -ge 50 ]; do
  sleep 0.1
  waited=$((waited + 1))
done

# The Linux tool through hidapi: what the Windows tool must print too.
expected=$("$tool" get 0x58 READ_VOUT 2>&1)
case "$expected" in
  *" V") check "the Linux tool reads READ_VOUT in volts" yes yes ;;
  *) check "the Linux tool reads READ_VOUT in volts" "a voltage" "$expected" ;;
esac
started=$(date +%s)
wineserver -p </dev/null >/dev/null 2>&1
listed=$(wine_tool --json adapters)
case "$listed" in
  *"\"$serial\""*) check "the Windows tool lists the adapter with its serial number" yes yes ;;
  *) check "the Windows tool lists the adapter with its serial number" "$serial" "$listed" ;;
esac
check "READ_VOUT through wine's HID stack reads as on Linux" "$expected" \
  "$(wine_tool get 0x58 READ_VOUT)"
check "the adapter chosen by its serial number" "$expected" \
  "$(wine_tool --adapter "hid:$serial" get 0x58 READ_VOUT)"
# A write through wine reaches the adapter: the Linux tool reads it back.
wine_tool -y set 0x58 VOUT_COMMAND 0x0300 --raw >/dev/null
check "VOUT_COMMAND written through wine's HID stack" 0x0300 \
  "$("$tool" get 0x58 VOUT_COMMAND --raw 2>&1)"
check "an adapter no one has is not taken" "1" \
  "$(wine_tool --adapter hid:NO-SUCH-SERIAL get 0x58 READ_VOUT >/dev/null; echo $?)"
wineserver -k
echo "wine checks took $(($(date +%s) - started)) s"

kill "$adapter" 2>/dev/null
wait "$adapter" 2>/dev/null
echo "Wine-HID: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
