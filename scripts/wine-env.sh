# Sourced by the scripts that run Windows programs: a Wine prefix, an Xvfb and a wineserver of
# their own, all ended on exit. Never kills anything it did not start.

# One Windows machine in a folder of its own: ROOT/prefix, an Xvfb display, a persistent wineserver,
# the prefix booted, in the locale LOCALE (a host locale such as zh_CN.UTF-8; empty: the caller's) and for
# the user USER (empty: the caller's; Wine names the profile folder after it). Exports WINEPREFIX, DISPLAY
# and the locale and user variables into the calling shell, and writes them to ROOT/env for programs that
# run on this machine later (scripts/wine-test-run.sh sources it).
qx_wine_boot() {  # ROOT [LOCALE] [USER]
  local root=$1 locale=${2:-} user=${3:-} n
  mkdir -p "$root/prefix"
  export WINEPREFIX=$root/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ -n "$locale" ]; then export LANG=$locale LC_ALL=$locale; fi
  if [ -n "$user" ]; then export USER=$user LOGNAME=$user; fi
  # A display of its own: Xvfb takes the first free number itself and says which, so that machines and
  # runs booting at the same moment never share one.
  rm -f "$root/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$root/display" >/dev/null 2>&1 &
  echo $! > "$root/xvfb.pid"
  for _ in $(seq 100); do [ -s "$root/display" ] && break; sleep 0.1; done
  n=$(head -n 1 "$root/display" 2>/dev/null)
  [ -n "$n" ] || { echo "wine-env: Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$n"
  qx_wine_pick_loader
  # A persistent server makes each later start take milliseconds instead of seconds.
  wineserver -p
  # Boot with stdio closed so that the long-lived helpers it spawns hold no caller's pipe.
  wine wineboot --init </dev/null >/dev/null 2>&1
  qx_wine_map_fonts "$root"
  {
    printf 'export WINEPREFIX=%q WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES=%q DISPLAY=%q\n' \
      "$WINEPREFIX" "$WINEDLLOVERRIDES" "$DISPLAY"
    printf 'export QX_WINE_32BIT=%q QX_WINE_32BIT_ERROR=%q\n' "$QX_WINE_32BIT" "${QX_WINE_32BIT_ERROR:-}"
    [ "$QX_WINE_32BIT" = yes ] || printf 'export WINELOADER=%q PATH=%q\n' "$WINELOADER" "$PATH"
    [ -z "$locale" ] || printf 'export LANG=%q LC_ALL=%q\n' "$locale" "$locale"
    [ -z "$user" ] || printf 'export USER=%q LOGNAME=%q\n' "$user" "$user"
  } > "$root/env"
}

# Ends what qx_wine_boot started in ROOT: the wineserver of its prefix (and with it every program of
# that machine) and its Xvfb, by its pid.
qx_wine_halt() {  # ROOT
  local root=$1
  if [ -d "$root/prefix" ]; then
    WINEPREFIX=$root/prefix wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX=$root/prefix wineserver -w >/dev/null 2>&1 || true
  fi
  if [ -s "$root/xvfb.pid" ]; then
    kill "$(cat "$root/xvfb.pid")" 2>/dev/null || true
    wait "$(cat "$root/xvfb.pid")" 2>/dev/null || true
  fi
  return 0
}

qx_wine_stop() {
  [ -n "${QX_WINE_ROOT:-}" ] || return 0
  qx_wine_halt "$QX_WINE_ROOT"
  rm -rf "$QX_WINE_ROOT"
  return 0
}

# A machine for the calling script alone, ended on exit. QX_WINE_LOCALE and QX_WINE_USER choose its
# locale and user (default: the caller's).
qx_wine_start() {
  QX_WINE_ROOT=$(mktemp -d /tmp/qx-wine.XXXXXX)
  trap qx_wine_stop EXIT
  trap 'exit 130' INT TERM
  qx_wine_boot "$QX_WINE_ROOT" "${QX_WINE_LOCALE:-}" "${QX_WINE_USER:-}"
}

# Debian's `wine` starts every program through the 32-bit loader once wine32 is installed. Where this
# machine cannot execute 32-bit code at all (seen on a hypervisor without the processor's
# compatibility mode: the i386 loader fails with "Exec format error"), that loader cannot even boot
# the prefix, so `wine` is pointed at the 64-bit loader for the run and QX_WINE_32BIT says "no".
# Everything 32-bit then fails to start, which the callers say out loud.
qx_wine_pick_loader() {
  export QX_WINE_32BIT=no
  if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    QX_WINE_32BIT=yes
    return 0
  fi
  QX_WINE_32BIT_ERROR=$( (/usr/lib/wine/wine --version) 2>&1 | tail -n 1 | sed 's/^.*\(\/usr\/lib\/wine\/wine:\)/\1/' || true)
  export QX_WINE_32BIT_ERROR
  mkdir -p "$QX_WINE_ROOT/bin"
  printf '#!/bin/sh\nexport WINELOADER=/usr/lib/wine/wine64\nexec /usr/lib/wine/wine64 "$@"\n' > "$QX_WINE_ROOT/bin/wine"
  chmod +x "$QX_WINE_ROOT/bin/wine"
  export PATH="$QX_WINE_ROOT/bin:$PATH" WINELOADER=/usr/lib/wine/wine64
}

# The skin's faces ("微软雅黑", "Microsoft YaHei UI") are not in a Wine prefix: they are mapped to the
# CJK font that setup installs, so that Chinese window texts render in tests and screenshots.
qx_wine_map_fonts() {  # ROOT
  local reg=$1/fonts.reg face
  {
    printf '\xff\xfe'
    {
      printf 'Windows Registry Editor Version 5.00\r\n\r\n'
      printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\r\n'
      for face in "Microsoft YaHei UI" "Microsoft YaHei" "微软雅黑"; do
        printf '"%s"="WenQuanYi Micro Hei"\r\n' "$face"
      done
    } | iconv -f UTF-8 -t UTF-16LE
  } > "$reg"
  wine regedit /S "$(qx_win_path "$reg")" </dev/null >/dev/null 2>&1
}

# Windows form of a host path, as the prefix maps it (Z: is the root).
qx_win_path() { printf 'Z:%s' "$1" | tr / '\\'; }
