# Sourced by the scripts that run Windows programs: a Wine prefix, an Xvfb and a wineserver of
# their own, all ended on exit. Never kills anything it did not start.

qx_wine_stop() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "${WINEPREFIX}" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  if [ -n "${QX_XVFB_PID:-}" ]; then
    kill "$QX_XVFB_PID" 2>/dev/null || true
    wait "$QX_XVFB_PID" 2>/dev/null || true
  fi
  [ -n "${QX_WINE_ROOT:-}" ] && rm -rf "$QX_WINE_ROOT"
  return 0
}

qx_wine_start() {
  QX_WINE_ROOT=$(mktemp -d /tmp/qx-wine.XXXXXX)
  export WINEPREFIX=$QX_WINE_ROOT/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  trap qx_wine_stop EXIT
  trap 'exit 130' INT TERM
  local n
  for n in $(seq 90 190); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
  done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  QX_XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  mkdir -p "$WINEPREFIX"
  qx_wine_pick_loader
  # A persistent server makes each later start take milliseconds instead of seconds.
  wineserver -p
  # Boot with stdio closed so that the long-lived helpers it spawns hold no caller's pipe.
  wine wineboot --init </dev/null >/dev/null 2>&1
  qx_wine_map_fonts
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
qx_wine_map_fonts() {
  local reg=$QX_WINE_ROOT/fonts.reg face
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
