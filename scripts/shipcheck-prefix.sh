# Sourced by scripts/shipcheck.sh and the script it runs in the emulated machine: the Wine prefix that
# the release executable's runs start from, made once and kept under build/shipcheck (every run works on
# an overlay of it and leaves it as it was).

# What a kept prefix was made from: Wine's version, the root it trusts, and how these files make it.
qx_shipcheck_prefix_stamp() {  # $1 = CA file
  {
    wine --version 2>/dev/null
    sha256sum < "$1"
    cat "$root/scripts/shipcheck-prefix.sh" "$root/scripts/wine-env.sh" "$root/scripts/test-machines.sh" | sha256sum
  } | sha256sum | cut -c1-16
}

# Prints the folder of a prefix made for the shipcheck, made again when its stamp differs: a win64 prefix
# with both halves (so it is made where 32-bit programs start: natively, or in the emulated machine), the
# CJK font mapping, the stand-in service's root trusted by the current user, and, as on a user's
# machine, only its own drives and folders (no Z:, real folders in place of the links to this machine's
# home). $1 = folder, $2 = root CA file.
qx_shipcheck_prefix() {
  local dir=$1 ca=$2 stamp
  stamp=$(qx_shipcheck_prefix_stamp "$ca")
  if [ "$(cat "$dir/.shipcheck-stamp" 2>/dev/null)" = "$stamp" ]; then
    echo "$dir"
    return 0
  fi
  echo "shipcheck: making the prefix $dir" >&2
  rm -rf "$dir" "$dir.new"
  qx_shipcheck_make_prefix "$dir.new" "$ca" >&2 || { rm -rf "$dir.new"; return 1; }
  echo "$stamp" > "$dir.new/prefix/.shipcheck-stamp"
  mv "$dir.new/prefix" "$dir"
  rm -rf "$dir.new"
  echo "$dir"
}

# Made as the users' machine of the tests (scripts/test-machines.sh, "zh": Chinese Windows and a Chinese
# user name with a space), booted by qx_wine_boot in ROOT/prefix.
qx_shipcheck_make_prefix() {  # $1 = ROOT (new), $2 = root CA file; in a subshell of its own
  (
    set -e
    QX_WINE_ROOT=$1
    trap 'qx_wine_halt "$QX_WINE_ROOT"' EXIT
    qx_wine_boot "$QX_WINE_ROOT" "$(qx_machine_locale zh)" "$(qx_machine_user zh)"
    # A prefix that cannot start 32-bit programs (made without the i386 half) is of no use here.
    [ -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ] || { echo "shipcheck: the prefix has no 32-bit half"; exit 1; }
    local thumbprint
    thumbprint=$(qx_wine_trust_root "$2")
    [ -n "$thumbprint" ] || { echo "shipcheck: the stand-in service's root could not be trusted"; exit 1; }
    echo "shipcheck: the prefix trusts the stand-in service's root $thumbprint"
    qx_wine_halt "$QX_WINE_ROOT"
    rm -f "$WINEPREFIX/dosdevices/z:"
    local user folder
    user=$(basename "$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)")
    for folder in "$WINEPREFIX/drive_c/users/$user"/*; do
      if [ -L "$folder" ]; then rm "$folder"; mkdir "$folder"; fi
    done
  )
}
