#!/usr/bin/env bash
# ./qx shipcheck [--emulated] [--jobs N]: runs the byte-for-byte release executable (build/i686) through
# its start, window, close and whole job, natively under WOW64 where this machine runs 32-bit code, else
# (or with --emulated) in an emulated machine made from Debian's packages and kept under build/shipcheck.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
way=native jobs=1 why=""
while [ $# -gt 0 ]; do
  case "$1" in
    --emulated) way=emulated; why="asked for" ;;
    --jobs) jobs=$2; shift ;;
    *) echo "usage: ./qx shipcheck [--emulated] [--jobs N]" >&2; exit 2 ;;
  esac
  shift
done
[ "${QX_SHIPCHECK_WAY:-}" = emulated ] && way=emulated why="asked for (QX_SHIPCHECK_WAY)"
if [ "$way" = native ] && ! probe=$( (/usr/lib/wine/wine --version) 2>&1); then
  way=emulated why="this machine cannot start 32-bit programs: $(tail -n 1 <<<"$probe")"
fi
state=$root/build/shipcheck
out=${QX_SHIPCHECK_OUT:-$state/out-$way}
# The emulated machine sees only build/shipcheck of this machine's writable folders (its /tmp is its
# own): records asked for elsewhere are written there first and moved when it has ended.
asked_out=$out
if [ "$way" = emulated ] && [[ "$(realpath -m "$out")" != "$state"/* ]]; then
  out=$state/out-emulated-for-$(basename "$out")-$$
fi
rm -rf "$out"
mkdir -p "$state" "$out" "$asked_out"
source scripts/wine-env.sh
source scripts/test-machines.sh
source scripts/shipcheck-prefix.sh
say() { echo "shipcheck: $*"; }
began=$(date +%s)
[ -f build/i686/QXDownloader.exe ] || { say "no release executable: run ./qx build"; exit 1; }
[ -f build/x86_64/signing/qxinst_signed.exe ] || { say "no signed stand-ins: run ./qx build"; exit 1; }
say "the release executable build/i686/QXDownloader.exe, $(stat -c %s build/i686/QXDownloader.exe) bytes," \
  "sha256 $(sha256sum build/i686/QXDownloader.exe | cut -c1-16)...; the way: $way${why:+ ($why)}"

# The release build's host names, and the root that the kept prefixes trust for them.
mapfile -t release_names < <(/usr/bin/python3 scripts/release_hosts.py --source net/ServiceAddresses.cpp \
  --cache build/i686/CMakeCache.txt | awk '{ print $3 }')
certs=$state/certs
/usr/bin/python3 -c 'import sys; sys.path.insert(0, "tools/maker_service")
from certs import ensure_certificates
ensure_certificates(sys.argv[1], sys.argv[2:])' "$certs" "${release_names[@]}"

print_result() {  # $1 = the job's status, $2 = what ran where
  local steps
  # This side's steps (host-steps.txt) around the job's (steps.txt, written where the job ran).
  steps=$(cat "$out/host-steps.txt" "$out/steps.txt" "$out/host-after.txt" 2>/dev/null |
    awk '{ printf "%s%s %d s", (NR > 1 ? ", " : ""), $1, $2 }' || true)
  if [ -s "$out/exit-codes.txt" ] && [ "$jobs" -gt 1 ]; then
    say "whole-job exit codes: $(tr '\n' ' ' < "$out/exit-codes.txt")"
  fi
  say "$( [ "$1" = 0 ] && echo passed || echo FAILED ); ran $2; steps: ${steps:-none}; in all $(( $(date +%s) - began )) s"
}

if [ "$way" = native ]; then
  t=$(date +%s)
  prefix=$(qx_shipcheck_prefix "$state/prefix-native" "$certs/ca.pem") || exit 1
  echo "prefix $(( $(date +%s) - t ))" > "$out/host-steps.txt"
  # A network namespace of its own: its hosts file points the release host names at its loopback, and a
  # veth pair with a documentation-range address and a default route makes Windows see a network while
  # nothing can leave it. Removed, with its folder under /etc/netns, by name on exit.
  ns=qxship$$
  netns_stop() {
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "/etc/netns/$ns"
  }
  trap netns_stop EXIT
  mkdir -p "/etc/netns/$ns"
  { echo "127.0.0.1 localhost"; for n in "${release_names[@]}"; do echo "127.0.0.1 $n"; done; } > "/etc/netns/$ns/hosts"
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip -n "$ns" link add qxs0 type veth peer name qxs1
  ip -n "$ns" addr add 192.0.2.2/24 dev qxs0
  ip -n "$ns" addr add 192.0.2.1/24 dev qxs1
  ip -n "$ns" link set qxs0 up
  ip -n "$ns" link set qxs1 up
  ip -n "$ns" route add default via 192.0.2.1 dev qxs0
  status=0
  ip netns exec "$ns" env QX_SHIPCHECK_CERTS="$certs" scripts/shipcheck-job.sh "$out" "$prefix" "$jobs" || status=$?
  print_result "$status" "natively under WOW64 (Wine $(wine --version 2>/dev/null), 32-bit loader /usr/lib/wine/wine)"
  exit "$status"
fi

# ---- the emulated way ----
source scripts/guest-vm.sh
t=$(date +%s)
qx_vm_build || exit 1
echo "machine $(( $(date +%s) - t ))" > "$out/host-steps.txt"
guest=$state/guest
mkdir -p "$guest"
{ echo "127.0.0.1 localhost"; for n in "${release_names[@]}"; do echo "127.0.0.1 $n"; done; } > "$guest/hosts"
# What the machine runs: a file on the shared folder, named on its kernel command line. The prefix is
# made there on first use and kept: this machine may not start the 32-bit half that Wine's boot runs,
# and a prefix booted without it never gains it (its "wineboot -u" in the emulated machine fails with
# "could not load kernel32.dll, status c0000135").
q() { printf %q "$1"; }
cat > "$guest/shipcheck.sh" <<GUEST
# Made by scripts/shipcheck.sh: runs in the emulated machine, as root.
cd $(q "$root")
root=\$PWD
source scripts/wine-env.sh
source scripts/test-machines.sh
source scripts/shipcheck-prefix.sh
status=0
t=\$(date +%s)
prefix=\$(qx_shipcheck_prefix $(q "$state/prefix-emulated") $(q "$certs/ca.pem")) || status=1
echo "prefix \$(( \$(date +%s) - t ))" >> $(q "$out/host-steps.txt")
if [ \$status = 0 ]; then
  QX_SHIPCHECK_NOTES=1 QX_SHIPCHECK_SLOW=\${QX_SHIPCHECK_SLOW:-5} QX_SHIPCHECK_CERTS=$(q "$certs") \\
    scripts/shipcheck-job.sh $(q "$out") "\$prefix" $jobs || status=\$?
fi
echo \$status > $(q "$guest/status")
GUEST
say "booting the emulated machine ($QX_VM_SMP processors, $QX_VM_MEMORY MiB; console in $out/console.log)"
t=$(date +%s)
status=0
qx_vm_run "$state" "$guest/shipcheck.sh" "$out/console.log" "${QX_SHIPCHECK_TIMEOUT:-5400}" || status=$?
echo "emulated-machine-in-all $(( $(date +%s) - t ))" > "$out/host-after.txt"
[ "$status" = 99 ] && say "the emulated machine left no status: $(tail -n 5 "$out/console.log")"
if [ "$out" != "$asked_out" ]; then
  cp -a "$out/." "$asked_out/"
  sed -i "s#$out#$asked_out#g" "$asked_out/checks.txt" 2>/dev/null
  rm -rf "$out"
  out=$asked_out
fi
cat "$out/checks.txt" 2>/dev/null || true
print_result "$status" "in the emulated machine ($QX_VM_DESCRIPTION)"
exit "$status"
