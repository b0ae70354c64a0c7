#!/bin/sh
# wine-server.sh start|stop WINDOWS_BUILD_DIR: keeps one wine server running for a test run, with
# the wine prefix inside the Windows build (created on first use), so each .exe the tests start
# costs a fraction of a second instead of a server start-up.
# wine-server.sh run WINDOWS_BUILD_DIR PROGRAM.exe [ARGUMENTS...]: runs a program there, headless.
# wine-server.sh run-tests WINDOWS_BUILD_DIR TESTS.exe [ARGUMENTS...]: runs a test executable the
# same way; when wine itself dies of a signal (seen now and then as it tears a finished process
# down under load, after every test had passed), the executable is run once more. A test that
# fails ends with status 1 and is never run again.
set -eu
export WINEPREFIX="$2/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# wine takes the Unix side's character set from the locale: without one (a fresh machine, an empty
# environment) it cannot open a program whose path has non-ASCII letters. C.UTF-8 is always there.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
case "$1" in
  start)
    mkdir -p "$WINEPREFIX"
    # The server forks into the background; its output must not hold ctest's pipe open. It fails
    # when a server already runs for this prefix, which then serves the run.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wine wineboot -i </dev/null >/dev/null 2>&1
    ;;
  run)
    shift 2
    exec wine "$@"
    ;;
  run-tests)
    shift 2
    status=0
    wine "$@" || status=$?
    if [ "$status" -gt 128 ]; then
      echo "note: wine ended with status $status (signal $((status - 128))); the tests run once more" >&2
      exec wine "$@"
    fi
    exit "$status"
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: wine-server.sh start|stop|run|run-tests WINDOWS_BUILD_DIR [PROGRAM.exe ARGUMENTS...]" >&2
    exit 2
    ;;
esac
