#!/bin/sh
# Runs the Windows program beside this script, of the same name with .exe,
# under wine with the arguments given; the build copies this script beside
# each program the end-to-end tests start. exec keeps the pid: wine's process
# for the program is the one the caller started, so a kill of that pid ends
# the Windows program as TerminateProcess would. A CA file named by
# SSL_CERT_FILE is handed on as a Windows path (wine maps / to drive Z:).
case ${SSL_CERT_FILE-} in
  /*) SSL_CERT_FILE="Z:$(printf '%s' "$SSL_CERT_FILE" | tr / '\\')"; export SSL_CERT_FILE ;;
esac
WINEDEBUG=${WINEDEBUG:--all}
export WINEDEBUG
exec wine "$0.exe" "$@"
