#!/usr/bin/env bash
# Checks that every #include respects the layers of ARCHITECTURE.md: a folder
# includes project headers only from the folders below it, and Qt only from
# the modules its layer may use. Prints each offending line and exits 1.
#   scripts/check_layers.sh [source root]     (default: this checkout)
# The Qt module of <QFoo> is found by looking the header up in Qt's include
# folder ($HALYARD_QT_HEADERS, else found under /usr/include).
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# folder (longest prefix wins) | project folders it may include | Qt modules
rules='
protocol          | protocol                                                  |
operation         | protocol operation                                        |
images            | protocol operation images                                 |
settings          | settings                                                  |
production        | protocol operation production                             |
station           | protocol operation images production station              |
registry          | registry                                                  |
link              | protocol registry link                                    | QtCore QtSerialPort
record            | protocol operation production record                      | QtCore QtSql
job               | protocol operation images production job                 | QtCore
report            | protocol operation production report                      | QtCore QtGui QtWidgets QtCharts QtSvg
sim               | protocol registry sim                                     |
cli               | protocol operation images settings production station registry link record job report cli | QtCore
ui                | protocol operation images settings production station registry link record job ui | QtCore QtGui QtWidgets
app               | protocol ui app                                           | QtCore QtGui QtWidgets
bench             | protocol operation images settings production registry link record sim bench tests | QtCore QtSql
fuzz              | protocol operation images settings production fuzz        |
tests/support     | protocol operation images settings registry sim tests     | QtCore
tests/protocol    | protocol tests                                            |
tests/operation   | protocol operation sim tests                              |
tests/images      | protocol operation images tests                           |
tests/settings    | settings tests                                            |
tests/production  | protocol operation production tests                       |
tests/station     | protocol operation images production station record sim tests | QtCore QtSql
tests/record      | protocol operation production record tests                | QtCore QtSql
tests/job         | protocol operation images production job tests            | QtCore
tests/report      | protocol operation production report tests                | QtCore QtGui QtWidgets QtCharts QtSvg
tests/sim         | protocol registry sim tests                               |
tests/link        | protocol registry link tests                              | QtCore QtSerialPort
tests/integration | protocol operation images link sim tests                  | QtCore QtSerialPort
tests/faults      | protocol operation images link sim tests                  | QtCore QtSerialPort
tests/cli         | protocol operation images production station link record job cli tests | QtCore QtSql
tests/ui          | protocol operation images settings production station link record job cli ui tests | QtCore QtGui QtWidgets QtTest
'

qt=${HALYARD_QT_HEADERS:-}
if [[ -z $qt ]]; then
  core=$(find /usr/include -maxdepth 3 -type d -name QtCore -path '*qt6*' 2>/dev/null | head -n 1)
  [[ -n $core ]] && qt=$(dirname "$core")
fi
if [[ -z $qt || ! -d $qt ]]; then
  echo "check_layers: Qt 6 headers not found; set HALYARD_QT_HEADERS" >&2
  exit 2
fi

# "QDialog QtWidgets" for every Qt class header.
qt_headers=$(cd "$qt" && for m in Qt*; do ls "$m" | grep -E '^Q[A-Za-z]+$' | sed "s/\$/ $m/"; done)

cd "$root"
find . \( -name build -o -name 'build-*' -o -name .git \) -prune -o \
  -type f \( -name '*.h' -o -name '*.cpp' \) -print0 |
  xargs -0 grep -HnE '^[[:space:]]*#[[:space:]]*include' |
  awk -v rules="$rules" -v qtheaders="$qt_headers" '
    BEGIN {
      n = split(rules, lines, "\n")
      for (i = 1; i <= n; i++) {
        if (lines[i] !~ /\|/) continue
        split(lines[i], f, "|")
        folder = f[1]; gsub(/ /, "", folder)
        allowed[folder] = " " f[2] " "; gsub(/  +/, " ", allowed[folder])
        modules[folder] = " " f[3] " "; gsub(/  +/, " ", modules[folder])
      }
      m = split(qtheaders, q, "\n")
      for (i = 1; i <= m; i++) { split(q[i], p, " "); if (!(p[1] in module)) module[p[1]] = p[2] }
      status = 0
    }
    {
      # ./path:line:text
      path = $0; sub(/^\.\//, "", path)
      colon = index(path, ":"); file = substr(path, 1, colon - 1); rest = substr(path, colon + 1)
      colon = index(rest, ":"); lineno = substr(rest, 1, colon - 1); text = substr(rest, colon + 1)
      best = ""
      for (folder in allowed)
        if (index(file, folder "/") == 1 && length(folder) > length(best)) best = folder
      if (best == "") next
      if (match(text, /"[^"]+"/)) {
        target = substr(text, RSTART + 1, RLENGTH - 2)
        if (index(target, "/") == 0) next
        dep = substr(target, 1, index(target, "/") - 1)
        if (index(allowed[best], " " dep " ") == 0) {
          printf "%s:%s: includes \"%s\": %s/ may not depend on %s/\n", file, lineno, target, best, dep > "/dev/stderr"
          status = 1
        }
      } else if (match(text, /<(Qt[A-Za-z]+\/)?Q[A-Za-z]+>/)) {
        target = substr(text, RSTART + 1, RLENGTH - 2)
        if (index(target, "/")) mod = substr(target, 1, index(target, "/") - 1)
        else if (target in module) mod = module[target]
        else next  # not a Qt header
        if (index(modules[best], " " mod " ") == 0) {
          printf "%s:%s: includes <%s> (%s): not allowed in %s/\n", file, lineno, target, mod, best > "/dev/stderr"
          status = 1
        }
      }
    }
    END {
      if (status == 0) print "check_layers: every include respects the layers"
      exit status
    }'
