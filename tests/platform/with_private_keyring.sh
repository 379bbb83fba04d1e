#!/bin/sh
# Runs a test against a throw-away Secret Service on a private session bus, so that it never
# touches the user's own keyring. Without dbus or gnome-keyring the test sees no bus and skips.
set -u
export CORVANTA_PRIVATE_KEYRING=1
if ! command -v dbus-run-session >/dev/null 2>&1 ||
  ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent exec "$@"
fi
home=$(mktemp -d) || exit 1
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
# A fresh HOME gives the keyring a login collection of its own; the XDG folders keep it away
# from a desktop session's sockets and keyrings.
HOME="$home" XDG_DATA_HOME="$home/share" XDG_CONFIG_HOME="$home/config" \
  XDG_RUNTIME_DIR="$home/run" \
  dbus-run-session -- sh -c \
  'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' \
  sh "$@"
