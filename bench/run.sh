#!/usr/bin/env bash
# Benchmarks our downloaders, join and executable against host tools, and the product's window against a bare one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# The driver's build folder; ./qx bench has just built build/x86_64 there with scripts/build.sh.
build=$root/${QX_BENCH_BUILD_DIR:-build/x86_64}
work=$root/build/bench
size=268435456   # 256 MiB
half=$((size / 2))
mib=1048576
rate=20m         # per connection: two connections must beat one
# After the stop flag, a downloader still running this long is ended with its process, like a user would.
stop_grace_ms=250
# A run still going after this is a hang, not a measurement.
hang_s=240

say() { printf 'bench: %s\n' "$*"; }
die() { printf 'bench: FAILED: %s\n' "$*" >&2; exit 1; }

# ---- tools ----
missing=()
for p in nginx-light aria2 time curl diffutils; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

# ---- the driver, in the product's x86_64 build ----
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=ON -DQX_WERROR=ON > /dev/null
fi
cmake --build "$build" --target qx_bench_driver qx_bench_bare_window -j "$(nproc)" -- --no-print-directory \
  > "$root/build/bench-driver-build.log" 2>&1 || { tail -n 30 "$root/build/bench-driver-build.log" >&2; die "driver build"; }
driver=$build/bench/qx_bench_driver.exe
# ---- the same driver for i686, where this machine runs 32-bit code: the release executable's word size ----
driver_i686=
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  build_i686=$root/build/i686-tests
  # The folder of the i686 test build (scripts/build.sh): configured as that build is, whoever comes first.
  if [ ! -f "$build_i686/CMakeCache.txt" ]; then
    cmake -S . -B "$build_i686" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-i686.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=ON -DQX_SERVICE_OVERRIDE=ON -DQX_WERROR=ON > /dev/null
  fi
  cmake --build "$build_i686" --target qx_bench_driver -j "$(nproc)" -- --no-print-directory >> "$root/build/bench-driver-build.log" 2>&1 \
    || { tail -n 30 "$root/build/bench-driver-build.log" >&2; die "i686 driver build"; }
  driver_i686=$build_i686/bench/qx_bench_driver.exe
else
  say "this machine cannot start 32-bit programs: no i686 figures, only the x86_64 build is timed"
fi
# The bare window of the shipped architecture, in the release build's folder.
if [ ! -f "$root/build/i686/CMakeCache.txt" ]; then
  cmake -S . -B "$root/build/i686" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQX_WERROR=ON > /dev/null
fi
cmake --build "$root/build/i686" --target qx_bench_bare_window -j "$(nproc)" -- --no-print-directory \
  >> "$root/build/bench-driver-build.log" 2>&1 || { tail -n 30 "$root/build/bench-driver-build.log" >&2; die "bare window build"; }

# ---- the file: random bytes, made once ----
mkdir -p "$work"
src=$work/source.bin
if [ "$(stat -c %s "$src" 2>/dev/null || echo 0)" != "$size" ]; then
  say "making 256 MiB of random bytes"
  head -c "$size" /dev/urandom > "$src.tmp" && mv "$src.tmp" "$src"
fi
say "source sha256 $(sha256sum "$src" | cut -c1-16)…"
rm -rf "$work/out" "$work/nginx"
mkdir -p "$work/out" "$work/nginx/tmp"

# ---- Wine, then nginx; both ended on every exit ----
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
source scripts/wine-env.sh
nginx_pid=
nginx_stop() {
  [ -n "$nginx_pid" ] || return 0
  kill -QUIT "$nginx_pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=
}
# Its wineserver keeps this stderr: what it prints about processes ended mid-transfer goes to a file.
qx_wine_start 2>"$work/wine-stderr.txt"
# A user's desktop always shows some window. Wine's desktop process ends a while after the last window
# has gone, and the next program to open one then waits about 10 s for it: one window stays open meanwhile.
keeper_pid=
keeper_stop() { [ -z "$keeper_pid" ] || kill "$keeper_pid" 2>/dev/null || true; }
wine notepad.exe >/dev/null 2>&1 &
keeper_pid=$!
# The window figures' own parts (bench/window.sh): the stand-in service is theirs to end.
source bench/window.sh
trap 'keeper_stop; nginx_stop; win_service_stop; qx_wine_stop' EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ngx=$work/nginx
user_line=
# Only a master running as root switches its workers to another user; the data must stay readable.
[ "$(id -u)" = 0 ] && user_line="user $(id -un) $(id -gn);"
cat > "$ngx/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes 1;
pid $ngx/nginx.pid;
error_log $ngx/error.log warn;
events { worker_connections 64; }
http {
  # tag of the run (?run=), method, status, body bytes sent, requested range
  log_format bench '\$arg_run \$request_method \$status \$body_bytes_sent "\$http_range"';
  access_log $ngx/access.log bench;
  client_body_temp_path $ngx/tmp/body;
  proxy_temp_path $ngx/tmp/proxy;
  fastcgi_temp_path $ngx/tmp/fastcgi;
  uwsgi_temp_path $ngx/tmp/uwsgi;
  scgi_temp_path $ngx/tmp/scgi;
  sendfile on;
  # A client ended mid-transfer under Wine can leave its socket open in the wineserver: give up on it soon.
  send_timeout 5s;
  keepalive_timeout 5;
  server {
    listen 127.0.0.1:$port;
    root $work;
    limit_rate $rate;
    default_type application/octet-stream;
  }
}
EOF
/usr/sbin/nginx -p "$ngx" -c "$ngx/nginx.conf" -e "$ngx/error.log" </dev/null >"$ngx/stdout.txt" 2>&1 &
nginx_pid=$!
url=http://127.0.0.1:$port/source.bin
for _ in $(seq 50); do curl -sfI "$url?run=ready" >/dev/null 2>&1 && break; sleep 0.1; done
curl -sfI "$url?run=ready" >/dev/null || die "nginx did not start: $(cat "$ngx/error.log")"
say "nginx $nginx_pid on 127.0.0.1:$port, limit_rate $rate per connection"

# The wineserver of this prefix: its CPU is part of what a Wine run costs.
wineserver_pid=
for d in /proc/[0-9]*; do
  case "$(cat "$d/comm" 2>/dev/null)" in wineserver*) ;; *) continue ;; esac
  tr '\0' '\n' < "$d/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && { wineserver_pid=${d#/proc/}; break; }
done
ticks=$(getconf CLK_TCK)
wineserver_cpu() {
  [ -n "$wineserver_pid" ] || { echo 0; return; }
  awk -v t="$ticks" '{ sub(/^.*\) /, ""); print ($12 + $13) / t }' "/proc/$wineserver_pid/stat" 2>/dev/null || echo 0
}

# ---- measuring ----
declare -A wall outer cpu wscpu
calc() { awk "BEGIN { printf \"%.${2:-2}f\", $1 }"; }
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" "$2" | tail -n 1; }
check_same() {  # $1 = result file, $2 = what
  cmp -s "$src" "$1" || die "$2: the downloaded file differs from the source"
}
# Waits until nginx has logged the expected number of requests of a tag (a stopped client's may come late).
log_settle() {  # $1 = tag, $2 = requests expected
  for _ in $(seq 100); do
    [ "$(grep -c "^$1 " "$ngx/access.log" || true)" -ge "$2" ] && return 0
    sleep 0.2
  done
  die "nginx logged fewer than $2 requests for $1: the figures that count them would be short"
}
# Body bytes nginx sent for a tag: all, one segment (by where the range starts) or the requests without a range.
served() {  # $1 = tag, $2 = all | 0 | 1 | probe
  awk -v tag="$1" -v which="$2" -v half="$half" '
    $1 != tag { next }
    { r = $5; gsub(/"/, "", r); kind = "probe"
      # WinINet asks for the first byte to learn the size: a probe, not a part of segment 0.
      if (r ~ /^bytes=/ && r != "bytes=0-0") { sub(/^bytes=/, "", r); split(r, a, "-"); kind = (a[1] + 0 < half) ? "0" : "1" }
      if (which == "all" || which == kind) sum += $4 }
    END { printf "%d", sum }' "$ngx/access.log"
}
run_driver() {  # $1 = name for the results, rest = driver arguments; output in $work/out/$1.txt
  local name=$1; shift
  local ws0 ws1
  ws0=$(wineserver_cpu)
  local rc=0
  /usr/bin/time -f '%e %U %S' -o "$work/out/$name.time" timeout -k 10 "$hang_s" \
    wine "$driver" "$@" --log "$(qx_win_path "$work/out/$name.log")" </dev/null >"$work/out/$name.txt" 2>&1 || rc=$?
  [ "$rc" != 124 ] || die "$name: still running after $hang_s s (log: $work/out/$name.log)"
  [ "$rc" = 0 ] || { cat "$work/out/$name.txt" >&2; die "$name: the driver failed ($rc)"; }
  ws1=$(wineserver_cpu)
  grep -q '^RESULT ' "$work/out/$name.txt" || { cat "$work/out/$name.txt" >&2; die "$name: no result line"; }
  wall[$name]=$(field wall_s "$work/out/$name.txt")
  wscpu[$name]=$(calc "$ws1 - $ws0")
  # The whole process, as for the host tools, and the wineserver's work for it: Wine's share of the cost.
  local w u s
  read -r w u s < <(tail -n 1 "$work/out/$name.time")
  outer[$name]=$w
  cpu[$name]=$(calc "$u + $s + ${wscpu[$name]}")
}
run_host() {  # $1 = name, rest = command; wall and CPU of the whole process
  local name=$1; shift
  /usr/bin/time -f '%e %U %S' -o "$work/out/$name.time" timeout -k 10 "$hang_s" "$@" </dev/null >"$work/out/$name.txt" 2>&1 || {
    cat "$work/out/$name.txt" >&2; die "$name: failed or hung"; }
  read -r w u s < <(tail -n 1 "$work/out/$name.time")
  wall[$name]=$w; outer[$name]=$w; cpu[$name]=$(calc "$u + $s"); wscpu[$name]=-
}

# Wine's first window (the heartbeat's dispatcher) and first downloads in a prefix take seconds: a small
# download with each stack comes before anything is timed.
head -c $((2 * mib)) "$src" > "$work/warmup.bin"
for stack in wininet curl; do
  run_driver "warmup-$stack" --stack "$stack" --url "http://127.0.0.1:$port/warmup.bin?run=warmup" \
    --out "$(qx_win_path "$work/out/warmup.bin")"
  cmp -s "$work/warmup.bin" "$work/out/warmup.bin" || die "warm-up with $stack: wrong bytes"
  rm -f "$work/out/warmup.bin"
done

# ---- full downloads, three rounds, the tools taking turns; the median run of each counts ----
rounds=3
for i in $(seq $rounds); do
  for stack in wininet curl; do
    out=$work/out/$stack.bin
    say "round $i: our $stack downloader, 2 segments, under Wine"
    run_driver "$stack-$i" --stack "$stack" --url "$url?run=$stack-$i" --out "$(qx_win_path "$out")"
    check_same "$out" "$stack"; rm -f "$out"
  done
  say "round $i: aria2c -x2 -s2"
  run_host "aria2c-$i" aria2c --no-conf -x2 -s2 --min-split-size=1M --allow-overwrite=true --auto-file-renaming=false \
    --console-log-level=warn --summary-interval=0 -d "$work/out" -o aria2c.bin "$url?run=aria2c-$i"
  check_same "$work/out/aria2c.bin" aria2c; rm -f "$work/out/aria2c.bin"
  say "round $i: curl, one connection"
  run_host "one_curl-$i" curl -sS -o "$work/out/one_curl.bin" "$url?run=one_curl-$i"
  check_same "$work/out/one_curl.bin" "one curl"; rm -f "$work/out/one_curl.bin"
done
# The i686 driver (32-bit under WOW64), the same full downloads and rounds.
if [ -n "$driver_i686" ]; then
  x86_64_driver=$driver
  driver=$driver_i686
  for i in $(seq $rounds); do
    for stack in wininet curl; do
      out=$work/out/$stack.bin
      say "round $i: our $stack downloader, i686 build, 2 segments, under WOW64"
      run_driver "${stack}_i686-$i" --stack "$stack" --url "$url?run=${stack}_i686-$i" --out "$(qx_win_path "$out")"
      check_same "$out" "$stack (i686)"; rm -f "$out"
    done
  done
  driver=$x86_64_driver
fi
declare -A median_run span
i686_tools=()
[ -n "$driver_i686" ] && i686_tools=(wininet_i686 curl_i686)
for t in wininet curl aria2c one_curl "${i686_tools[@]}"; do
  sorted=$(for i in $(seq $rounds); do echo "${outer[$t-$i]} $i"; done | sort -n)
  median_run[$t]=$(echo "$sorted" | sed -n "$(( (rounds + 1) / 2 ))p" | cut -d' ' -f2)
  span[$t]="$(calc "$(echo "$sorted" | head -n 1 | cut -d' ' -f1)")-$(calc "$(echo "$sorted" | tail -n 1 | cut -d' ' -f1)")"
  m=$t-${median_run[$t]}
  wall[$t]=${wall[$m]}; outer[$t]=${outer[$m]}; cpu[$t]=${cpu[$m]}; wscpu[$t]=${wscpu[$m]}
  case $t in wininet*|curl*) n=3 ;; *) n=1 ;; esac
  for i in $(seq $rounds); do log_settle "$t-$i" "$n"; done
done

# ---- resume: stopped at about half, then run again ----
declare -A parts_left ended_by after_stop
for stack in wininet curl; do
  out=$work/out/$stack-resume.bin
  rm -f "$out" "$out.part0" "$out.part1"
  say "our $stack downloader stopped after 128 MiB, then resumed"
  run_driver "$stack-r1" --stack "$stack" --url "$url?run=$stack-r1" --out "$(qx_win_path "$out")" \
    --stop-after-bytes "$half" --stop-grace-ms "$stop_grace_ms"
  [ ! -e "$out" ] || die "$stack: the stopped run left a target"
  parts_left[$stack]=$(( $(stat -c %s "$out.part0" 2>/dev/null || echo 0) + $(stat -c %s "$out.part1" 2>/dev/null || echo 0) ))
  ended_by[$stack]=$(field stopped "$work/out/$stack-r1.txt")
  at_stop=$(field part_bytes_at_stop "$work/out/$stack-r1.txt")
  [[ $at_stop == *,* ]] || die "$stack: the stop mark was never reached"
  after_stop[$stack]=$(( parts_left[$stack] - ${at_stop%,*} - ${at_stop#*,} ))
  log_settle "$stack-r1" 3
  run_driver "$stack-r2" --stack "$stack" --url "$url?run=$stack-r2" --out "$(qx_win_path "$out")"
  check_same "$out" "$stack resumed"; rm -f "$out"
  log_settle "$stack-r2" 3
done

# ---- join of two part files vs cp of the same bytes, best of five each ----
# The product's join, a plain read/write copy under Wine (what Wine's file calls cost), and cp on the host.
say "join of two 128 MiB part files vs cp, best of 5"
jt=$work/out/join.bin
declare -A best
keep_best() { best[$1]=$(awk -v a="${best[$1]:-1e9}" -v b="$2" 'BEGIN { print (b < a) ? b : a }'); }
for i in 1 2 3 4 5; do
  for mode in join copy; do
    head -c "$half" "$src" > "$jt.part0"
    tail -c +$((half + 1)) "$src" > "$jt.part1"
    rm -f "$jt"
    run_driver "$mode$i" "--$mode" --out "$(qx_win_path "$jt")" --part "$(qx_win_path "$jt.part0")" \
      --part "$(qx_win_path "$jt.part1")"
    check_same "$jt" "$mode"; rm -f "$jt"
    [ ! -e "$jt.part0" ] && [ ! -e "$jt.part1" ] || die "$mode: the part files were not removed"
    keep_best "$mode" "${wall[$mode$i]}"
  done
  rm -f "$work/out/cp.bin"
  t0=$(date +%s.%N); cp "$src" "$work/out/cp.bin"; t1=$(date +%s.%N)
  check_same "$work/out/cp.bin" cp; rm -f "$work/out/cp.bin"
  keep_best cp "$(calc "$t1 - $t0" 3)"
done

# ---- the product's window: first paint against a bare window, then peak memory through a whole install ----
win_setup
for arch in "${win_arches[@]}"; do win_first_paints "$arch"; done
win_memory_setup
for arch in "${win_arches[@]}"; do win_memory_run "$arch"; done
win_service_stop

# ---- report ----
mibs() { calc "$1 / $mib" 1; }
extra() { mibs "$(( $(served "$1" all) - size ))"; }
# Seconds of each phase from the product's own log: size probe, segments (with the retry), join.
phases() {
  tr -d '\r' < "$work/out/$1.log" | awk -F'\t' '
    function t(s,  a) { split(s, a, ":"); return a[1] * 3600 + a[2] * 60 + a[3] }
    /\):get file size start$/ && !p0 { p0 = t($2) }
    /\):get file size start end$/ { p1 = t($2) }
    /\):add file: / && !j0 { j0 = t($2) }
    /\):add file end$/ { j1 = t($2) }
    END { if (!j0) j0 = j1 = p1; printf "%.2f %.2f %.2f\n", p1 - p0, j0 - p1, j1 - j0 }'
}
echo
echo "Downloads of 256 MiB over loopback, nginx limit_rate $rate per connection. Every tool is timed as a whole"
echo "process (ours: \`wine driver\` under the already running wineserver, Wine's start included): process s,"
echo "the ratios and the P lines use it; wall s is the download alone (ours: inside the driver). CPU s = user + kernel"
echo "of the process, plus for ours the wineserver's CPU meanwhile (winesrv s); extra MiB = served - 256 MiB."
echo "Median of $rounds rounds by process s; the other columns are those of the median run, whose round is given"
printf '%-24s %9s %12s %8s %7s %9s %8s %8s %9s   %s\n' "" "process s" "of rounds" "wall s" "CPU s" "winesrv s" "/aria2c" "x1 curl" "extra MiB" "probe / segments / join s"
for t in wininet curl aria2c one_curl "${i686_tools[@]}"; do
  case $t in wininet) label="ours, WinINet";; curl) label="ours, libcurl";; aria2c) label="aria2c -x2 -s2";; one_curl) label="curl, 1 connection";;
    wininet_i686) label="ours, WinINet, i686";; curl_i686) label="ours, libcurl, i686";; esac
  m=$t-${median_run[$t]}
  split=-
  case $t in wininet*|curl*) read -r a b c < <(phases "$m"); split="$a / $b / $c";; esac
  printf '%-24s %9.2f %12s %8.2f %7.2f %9s %8s %8s %9s   %s\n' "$label (${median_run[$t]})" "${outer[$t]}" "${span[$t]}" \
    "${wall[$t]}" "${cpu[$t]}" "${wscpu[$t]}" "$(calc "${outer[$t]} / ${outer[aria2c]}")" "$(calc "${outer[one_curl]} / ${outer[$t]}")" \
    "$(extra "$m")" "$split"
done
# Each round's WinINet size probe: one byte asked; more here means the answer's body was read after all.
printf 'WinINet size probe, MiB served per round:'
for i in $(seq $rounds); do printf ' %s' "$(calc "$(served "wininet-$i" probe) / $mib" 3)"; done
echo
echo
echo "Resume: stopped after 128 MiB (ended by: flag = the downloader returned, exit = ended after ${stop_grace_ms} ms), then run again;"
echo "written after the stop = what the part files gained between the flag and the end of the process"
printf '%-20s %12s %13s %8s %10s %11s %9s %10s %10s\n' "" "parts kept" "written after" "ended by" "served" "re-fetched" "probes" "segment 0" "segment 1"
declare -A refetch worst_segment
for stack in wininet curl; do
  all=$(( $(served "$stack-r1" all) + $(served "$stack-r2" all) ))
  probe=$(( $(served "$stack-r1" probe) + $(served "$stack-r2" probe) ))
  s0=$(( $(served "$stack-r1" 0) + $(served "$stack-r2" 0) - half ))
  s1=$(( $(served "$stack-r1" 1) + $(served "$stack-r2" 1) - (size - half) ))
  refetch[$stack]=$(mibs $((all - size)))
  # Per segment, the probes charged to the worse of the two: the target counts them in.
  worst_segment[$stack]=$(mibs $(( (s0 > s1 ? s0 : s1) + probe )))
  printf '%-20s %8s MiB %9s MiB %8s %6s MiB %7s MiB %5s MiB %6s MiB %6s MiB\n' "ours, $stack" "$(mibs "${parts_left[$stack]}")" \
    "$(mibs "${after_stop[$stack]}")" "${ended_by[$stack]}" "$(mibs "$all")" "${refetch[$stack]}" "$(mibs "$probe")" "$(mibs "$s0")" "$(mibs "$s1")"
done
echo
printf 'Join of 2 x 128 MiB parts, best of 5: product joinParts under Wine %.3f s, plain 1 MiB read/write copy under Wine %.3f s, cp on the host %.3f s\n' \
  "${best[join]}" "${best[copy]}" "${best[cp]}"
echo "(the join runs inside the product, never as a process of its own: its own time against cp's whole process)"
win_report_first_paint
win_report_memory

r_wa=$(calc "${outer[wininet]} / ${outer[aria2c]}"); r_ca=$(calc "${outer[curl]} / ${outer[aria2c]}")
r_wo=$(calc "${outer[one_curl]} / ${outer[wininet]}"); r_co=$(calc "${outer[one_curl]} / ${outer[curl]}")
r_j=$(calc "${best[join]} / ${best[cp]}")
# CPU seconds per MiB downloaded, ours against aria2c's (the same 256 MiB each).
r_cw=$(calc "${cpu[wininet]} / ${cpu[aria2c]}"); r_cc=$(calc "${cpu[curl]} / ${cpu[aria2c]}")
# The release executable as users download it.
exe=$root/build/i686/QXDownloader.exe
[ -f "$exe" ] || die "no release executable at $exe"
exe_bytes=$(stat -c %s "$exe")
exe_mib=$(calc "$exe_bytes / $mib")
verdict() { awk "BEGIN { print ($1) ? \"met\" : \"missed\" }"; }
echo
printf '%-36s %8s  %-8s %s\n' figure value target ""
printf '%-36s %8s  %-8s %s\n' "WinINet time / aria2c" "$r_wa" "<= 1.0" "$(verdict "$r_wa <= 1.0")"
printf '%-36s %8s  %-8s %s\n' "libcurl time / aria2c" "$r_ca" "<= 1.0" "$(verdict "$r_ca <= 1.0")"
printf '%-36s %8s  %-8s %s\n' "WinINet speed-up over one curl" "$r_wo" ">= 1.9" "$(verdict "$r_wo >= 1.9")"
printf '%-36s %8s  %-8s %s\n' "libcurl speed-up over one curl" "$r_co" ">= 1.9" "$(verdict "$r_co >= 1.9")"
for stack in wininet curl; do
  printf '%-36s %8s  %-8s %s\n' "$stack re-fetched MiB, all requests" "${refetch[$stack]}" "<= 8" "$(verdict "${refetch[$stack]} <= 8")"
  printf '%-36s %8s  %-8s %s\n' "$stack re-fetched MiB, worst segment" "${worst_segment[$stack]}" "<= 4" "$(verdict "${worst_segment[$stack]} <= 4")"
done
printf '%-36s %8s  %-8s %s\n' "join time / cp" "$r_j" "<= 1.2" "$(verdict "$r_j <= 1.2")"
printf '%-36s %8s  %-8s %s\n' "release executable MiB" "$exe_mib" "<= 1.25" "$(verdict "$exe_bytes <= 1.25 * $mib")"
printf '%-36s %8s  %-8s %s\n' "WinINet CPU s / aria2c's" "$r_cw" "<= 1.0" "$(verdict "$r_cw <= 1.0")"
printf '%-36s %8s  %-8s %s\n' "libcurl CPU s / aria2c's" "$r_cc" "<= 1.0" "$(verdict "$r_cc <= 1.0")"
if [ -n "$driver_i686" ]; then
  r_wa32=$(calc "${outer[wininet_i686]} / ${outer[aria2c]}"); r_ca32=$(calc "${outer[curl_i686]} / ${outer[aria2c]}")
  r_cw32=$(calc "${cpu[wininet_i686]} / ${cpu[aria2c]}"); r_cc32=$(calc "${cpu[curl_i686]} / ${cpu[aria2c]}")
  printf '%-36s %8s  %-8s %s\n' "i686 WinINet time / aria2c" "$r_wa32" "<= 1.0" "$(verdict "$r_wa32 <= 1.0")"
  printf '%-36s %8s  %-8s %s\n' "i686 libcurl time / aria2c" "$r_ca32" "<= 1.0" "$(verdict "$r_ca32 <= 1.0")"
  printf '%-36s %8s  %-8s %s\n' "i686 WinINet CPU s / aria2c's" "$r_cw32" "<= 1.0" "$(verdict "$r_cw32 <= 1.0")"
  printf '%-36s %8s  %-8s %s\n' "i686 libcurl CPU s / aria2c's" "$r_cc32" "<= 1.0" "$(verdict "$r_cc32 <= 1.0")"
fi
declare -A r_p7
for arch in "${win_arches[@]}"; do
  printf '%-36s %8s  %-8s %s\n' "first paint / bare window, $arch" "${p5_ratio[$arch]}" "<= 1.5" "$(verdict "${p5_ratio[$arch]} <= 1.5")"
  r_p7[$arch]=$(calc "(${p7_download[$arch]} - ${p5_bare_kib[$arch]}) / 1024" 1)
  printf '%-36s %8s  %-8s %s\n' "download peak MiB over bare, $arch" "${r_p7[$arch]}" "<= 32" "$(verdict "${r_p7[$arch]} <= 32")"
done
echo
echo "P1 wininet_vs_aria2c=$r_wa"
echo "P1 curl_vs_aria2c=$r_ca"
echo "P1 wininet_vs_one_curl=$r_wo"
echo "P1 curl_vs_one_curl=$r_co"
echo "P2 refetch_mib_wininet=${refetch[wininet]}"
echo "P2 refetch_mib_curl=${refetch[curl]}"
echo "P2 refetch_mib_per_segment_wininet=${worst_segment[wininet]}"
echo "P2 refetch_mib_per_segment_curl=${worst_segment[curl]}"
echo "P3 join_vs_cp=$r_j"
echo "P4 exe_mib=$exe_mib"
echo "P6 cpu_wininet_vs_aria2c=$r_cw"
echo "P6 cpu_curl_vs_aria2c=$r_cc"
if [ -n "$driver_i686" ]; then
  echo "P1 wininet_vs_aria2c_i686=$r_wa32"
  echo "P1 curl_vs_aria2c_i686=$r_ca32"
  echo "P6 cpu_wininet_vs_aria2c_i686=$r_cw32"
  echo "P6 cpu_curl_vs_aria2c_i686=$r_cc32"
else
  echo "bench: no i686 figures: this machine cannot start 32-bit programs"
fi
# P5 and P7 of the shipped architecture (i686) where this machine runs 32-bit code, else of x86_64 (said so),
# then per architecture.
shipped=${win_arches[0]}
note=
[ "$shipped" = i686 ] || note=" (x86_64: this machine cannot run the shipped i686 executable)"
echo "P5 first_paint_vs_bare_window=${p5_ratio[$shipped]}$note"
for arch in i686 x86_64; do echo "P5 first_paint_vs_bare_window_$arch=${p5_ratio[$arch]:-not-run}"; done
echo "P7 peak_mib_over_bare_window=${r_p7[$shipped]}$note"
for arch in i686 x86_64; do echo "P7 peak_mib_over_bare_window_$arch=${r_p7[$arch]:-not-run}"; done
