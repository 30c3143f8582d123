#!/usr/bin/env bash
# Shows that scripts/check_layers.sh catches what it is for: on a copy of the
# sources it must pass, then fail for each wrong include planted on its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$root" && find . \( -name build -o -name 'build-*' -o -name .git \) -prune -o \
   -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | xargs -0 cp --parents -t "$work")
"$root/scripts/check_layers.sh" "$work" >/dev/null

# file | the wrong include
cases='
protocol/crc16.cpp      | #include "link/serial_port.h"
protocol/clock.cpp      | #include <QSerialPort>
protocol/frame_codec.h  | #include "operation/isp_operation.h"
operation/erase_plan.cpp| #include "images/image_files.h"
images/intel_hex.cpp    | #include "ui/main_dialog.h"
settings/settings.cpp   | #include <QDialog>
settings/ini_op.cpp     | #include <QString>
link/serial_port.cpp    | #include <QWidget>
sim/sim_memory.cpp      | #include "link/serial_port.h"
cli/main.cpp            | #include <QtWidgets/QApplication>
tests/protocol/crc16_test.cpp | #include <QString>
production/utc_time.cpp | #include <QDateTime>
production/record_export.cpp | #include "record/sql_record_store.h"
record/sql_record_store.cpp | #include "link/serial_port.h"
'
failures=0
while IFS='|' read -r file include; do
  file=$(echo "$file" | xargs)
  [[ -z $file ]] && continue
  include=$(echo "$include" | sed 's/^ *//')
  cp "$work/$file" "$work/$file.orig"
  printf '%s\n' "$include" >>"$work/$file"
  if "$root/scripts/check_layers.sh" "$work" >/dev/null 2>&1; then
    echo "not caught: $include in $file" >&2
    failures=$((failures + 1))
  fi
  mv "$work/$file.orig" "$work/$file"
done <<<"$cases"
if ((failures)); then exit 1; fi
echo "check_layers catches every planted wrong include"
