# Sourced by scripts/shipcheck.sh: the Wine prefix that its runs start from, made once and kept under
# build/shipcheck (every run works on an overlay of it and leaves it as it was).

# What a kept prefix was made from: Wine's version, the root it trusts, and how this file makes it.
qx_shipcheck_prefix_stamp() {  # $1 = CA file, $2 = mode
  {
    wine --version 2>/dev/null || /usr/lib/wine/wine64 --version
    sha256sum < "$1"
    echo "$2"
    cat "$root/scripts/shipcheck-prefix.sh" "$root/scripts/wine-env.sh" "$root/scripts/test-machines.sh" | sha256sum
  } | sha256sum | cut -c1-16
}

# Prints the folder of a prefix made for the shipcheck: a win64 prefix with the CJK font mapping, the
# stand-in service's root trusted by the current user, and, as on a user's machine, only its own drives
# and folders (no Z:, real folders in place of the links to this machine's home). $1 = folder,
# $2 = root CA file, $3 = native (this machine's Wine, 32-bit half included where it runs) or 64
# (the 64-bit loader alone, as a machine without 32-bit mode must make it; the emulated machine adds
# the 32-bit half). A prefix whose stamp differs is made again.
qx_shipcheck_prefix() {
  local dir=$1 ca=$2 mode=$3 stamp
  stamp=$(qx_shipcheck_prefix_stamp "$ca" "$mode")
  if [ "$(cat "$dir/.shipcheck-stamp" 2>/dev/null)" = "$stamp" ]; then
    echo "$dir"
    return 0
  fi
  echo "shipcheck: making the prefix $dir ($mode)" >&2
  rm -rf "$dir" "$dir.new"
  mkdir -p "$dir.new"
  if [ "$mode" = 64 ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
    # This machine runs 32-bit code, which a machine without 32-bit mode cannot: in a mount namespace of
    # its own, the 32-bit loader is covered by a file that the kernel refuses as "Exec format error".
    local refused
    refused=$(mktemp /tmp/qx-no-i386.XXXXXX)
    printf 'not a program\n' > "$refused"
    chmod +x "$refused"
    unshare -m --propagation private bash -c 'mount --bind "$1" /usr/lib/wine/wine && shift &&
      source "$0/scripts/wine-env.sh" && source "$0/scripts/test-machines.sh" &&
      source "$0/scripts/shipcheck-prefix.sh" && qx_shipcheck_make_prefix "$@"' \
      "$root" "$refused" "$dir.new" "$ca" >&2 || { rm -f "$refused"; return 1; }
    rm -f "$refused"
  else
    qx_shipcheck_make_prefix "$dir.new" "$ca" >&2 || return 1
  fi
  echo "$stamp" > "$dir.new/.shipcheck-stamp"
  mv "$dir.new" "$dir"
  echo "$dir"
}

# Made as the users' machine of the tests (scripts/test-machines.sh, "zh": Chinese Windows and a Chinese
# user name with a space), booted by qx_wine_boot.
qx_shipcheck_make_prefix() {  # $1 = new folder, $2 = root CA file; in a subshell of its own
  (
    set -e
    QX_WINE_ROOT=$(mktemp -d /tmp/qx-wine.XXXXXX)
    trap qx_wine_stop EXIT
    qx_wine_boot "$QX_WINE_ROOT" "$(qx_machine_locale zh)" "$(qx_machine_user zh)"
    echo "shipcheck: the prefix trusts the stand-in service's root $(qx_wine_trust_root "$2")"
    qx_wine_halt "$QX_WINE_ROOT"
    rm -f "$WINEPREFIX/dosdevices/z:"
    local user folder
    user=$(basename "$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)")
    for folder in "$WINEPREFIX/drive_c/users/$user"/*; do
      if [ -L "$folder" ]; then rm "$folder"; mkdir "$folder"; fi
    done
    rmdir "$1"
    mv "$WINEPREFIX" "$1"
  )
}
