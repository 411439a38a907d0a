#!/usr/bin/env bash
# Saves docs/setup.png (the setup dialog), docs/main.png (the main window connected
# to the virtual drive), docs/about.png and docs/support.png, rendered offscreen, and the
# configuration windows through their tests: scripts/screenshots.sh [builddir].
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
# A virtual 1366x768 screen when xvfb-run is there (the window is kept within the
# screen, and the offscreen platform's screen is smaller); offscreen otherwise.
if command -v xvfb-run >/dev/null 2>&1; then
  xvfb-run -a -s "-screen 0 1366x768x24" env XDG_DATA_HOME="$home" "$build/app/tqrmon" --demo --screenshots docs
else
  QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$home" "$build/app/tqrmon" --demo --screenshots docs
fi
ls -l docs/setup.png docs/main.png docs/about.png docs/support.png
# The configuration, bus and operation windows, saved by their window tests.
for t in "$build/tests/ui/test_ui_config:Screenshots.*:ScanWindow.Lists*:ConfigDialogUnknownRate.*:ProtocolWindow.Failures*" \
         "$build/tests/ui/test_ui_app:MessageBoxLooks.*" \
         "$build/tests/ui/test_ui_operate:SessionTest.*:MotorDialogTest.*:CellsWindowTest.*:BlocksWindowTest.*:TuningWindowTest.*:CappingWindowTest.*" \
         "$build/tests/ui/test_ui_factory:DiagSession.*:FinalCustomizationWindow.ALot*"; do
  TQR_SCREENSHOT_DIR=docs QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$home" "${t%%:*}" --gtest_filter="${t#*:}" >/dev/null
done
ls -l docs/config_drv.png docs/cmd_struct.png docs/obj_list.png docs/user_vars.png docs/device_config.png docs/protocol_test.png
ls -l docs/operate_*.png docs/motor_parameters.png docs/motor_helper.png docs/program_cells.png docs/program_blocks.png docs/diag_*.png docs/tune_*.png docs/final_customization.png docs/lot_certificate.png
