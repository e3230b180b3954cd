# Sourced by bench/run.sh: the product's first paint against a bare window, and the breakdown of its start,
# per architecture. Uses run.sh's say, die, calc, $root, $work and the Wine prefix, display and keeper window.

# Seconds of the day, local time, of now (no process started for it: every fork counts in a start).
win_now_of_day() {
  local now=$EPOCHREALTIME hms
  printf -v hms '%(%H:%M:%S)T' "${now%.*}"
  printf '%s.%s' "$hms" "${now#*.}"
}

# The loader that runs each architecture's programs directly: Debian's `wine` starts a 64-bit program
# through an extra start.exe process, which would be counted in its start.
win_loader() {  # $1 = i686 | x86_64
  case $1 in i686) echo wine ;; x86_64) echo /usr/lib/wine/wine64 ;; esac
}

# The bare window of each architecture: x86_64 beside the driver, i686 in the release build's folder.
win_bare_exe() {  # $1 = arch
  case $1 in i686) echo "$root/build/i686/bench/qx_bench_bare_window.exe" ;; x86_64) echo "$build/bench/qx_bench_bare_window.exe" ;; esac
}

win_product_log() { find "$WINEPREFIX/drive_c/users" -path '*AppData/Roaming/downloader/downloader.log' 2>/dev/null | head -n 1; }

# The Linux process of a Windows program that was started by its loader: the same pid once the loader
# has become the program. Fails when it is some other process (a start.exe hop, or it has gone).
win_is_program() {  # $1 = pid, $2 = the program's file name
  for _ in $(seq 100); do
    tr '\0' ' ' < "/proc/$1/cmdline" 2>/dev/null | grep -qF "$2" && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}

win_kib() {  # $1 = pid, $2 = field of /proc/PID/status (VmHWM, VmRSS): kiB; nothing once the process has gone
  awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status" 2>/dev/null || true
}

win_end() {  # $1 = pid: ends a program this bench started and waits until it has gone
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Waits until a file (from byte $2 on) has a line holding $3; $4 = seconds, $5 = pid that must live meanwhile.
win_wait_line() {
  local i
  for i in $(seq $(( $4 * 20 ))); do
    [ -f "$1" ] && tail -c +$(( $2 + 1 )) "$1" | grep -aqF -- "$3" && return 0
    kill -0 "$5" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# Milliseconds from the launch to each mark of a log part (product or bare window), one "name=ms" per mark.
# The marks are the product's log lines of its start; "entered" is the time that the "entered at" line names.
win_marks() {  # $1 = log part file, $2 = launch time of day
  tr -d '\r' < "$1" | awk -F'\t' -v t0="$2" '
    function sec(s,  a) { split(s, a, ":"); return a[1] * 3600 + a[2] * 60 + a[3] }
    function ms(s,  d) { d = sec(s) - sec(t0); if (d < -43200) d += 86400; return sprintf("%.0f", d * 1000) }
    function mark(name, s) { if (!(name in seen)) { seen[name] = 1; printf "%s=%s\n", name, ms(s) } }
    NF < 5 { next }
    $5 ~ /\):entered at / { s = $5; sub(/.*\):entered at /, "", s); mark("entered", s) }
    $5 ~ /\):$/ && $4 == "wWinMain" { mark("start_run", $2) }
    $5 ~ /\):downloader start\. version/ { mark("version", $2) }
    $5 ~ /\):duilibInit2 end$/ { mark("skin", $2) }
    $5 ~ /\):layout mainframe\.xml built$/ { mark("layout", $2) }
    $5 ~ /\):main window built$/ { mark("built", $2) }
    $5 ~ /\):first paint$/ { mark("paint", $2) }'
}

# One start of the bare window or of the product, until its first paint, then ended.
# Prints "paint_ms hwm_kib" and, for the product, its marks on the following lines.
win_start_once() {  # $1 = bare | product, $2 = arch
  local kind=$1 arch=$2 loader pid t0 file from part name
  loader=$(win_loader "$arch")
  if [ "$kind" = bare ]; then
    file=$win_dir/bare-$arch.txt
    rm -f "$file"
    from=0
    name=qx_bench_bare_window.exe
    t0=$(win_now_of_day)
    "$loader" "$(qx_win_path "$win_dir/$arch/$name")" --out "$(qx_win_path "$file")" </dev/null >>"$win_dir/wine-out.txt" 2>&1 &
    pid=$!
  else
    file=$(win_product_log)
    from=0
    [ -n "$file" ] && from=$(stat -c %s "$file")
    name=$win_product_name
    t0=$(win_now_of_day)
    "$loader" "$(qx_win_path "$win_dir/$arch/$name")" </dev/null >>"$win_dir/wine-out.txt" 2>&1 &
    pid=$!
  fi
  win_is_program "$pid" "$name" || { win_end "$pid"; die "$arch $kind: pid $pid is not the program (a loader hop?)"; }
  [ -n "$file" ] || for _ in $(seq 500); do file=$(win_product_log); [ -n "$file" ] && break; sleep 0.02; done
  if ! win_wait_line "$file" "$from" "first paint" 60 "$pid"; then
    win_end "$pid"
    die "$arch $kind: no first paint within 60 s"
  fi
  # What the process holds once its window is up, a moment later (the peak only grows).
  sleep 0.5
  local hwm
  hwm=$(win_kib "$pid" VmHWM)
  win_end "$pid"
  part=$win_dir/part.txt
  tail -c +$(( from + 1 )) "$file" > "$part"
  local marks
  marks=$(win_marks "$part" "$t0")
  printf '%s %s\n' "$(sed -n 's/^paint=//p' <<<"$marks")" "$hwm"
  [ "$kind" = product ] && printf '%s\n' "$marks"
  # The next start finds no window, mutex or process of this one.
  sleep 0.3
}

# First paints of one architecture: a warm-up start of each, then five rounds taking turns.
# Fills p5_*[arch] and the breakdown of the product's median run.
declare -A p5_bare p5_product p5_ratio p5_bare_kib p5_product_kib p5_split p5_span
win_first_paints() {  # $1 = arch
  local arch=$1 i kind out rounds=5
  mkdir -p "$win_dir/$arch"
  cp "$root/build/$arch/QXDownloader.exe" "$win_dir/$arch/$win_product_name"
  cp "$(win_bare_exe "$arch")" "$win_dir/$arch/"
  say "$arch: first paint, warm-up start of each"
  win_start_once bare "$arch" > /dev/null
  win_start_once product "$arch" > /dev/null
  for i in $(seq $rounds); do
    say "$arch: first paint, round $i of $rounds"
    for kind in bare product; do
      win_start_once "$kind" "$arch" > "$win_dir/$arch-$kind-$i.txt"
    done
  done
  local sorted median
  for kind in bare product; do
    sorted=$(for i in $(seq $rounds); do echo "$(head -n 1 "$win_dir/$arch-$kind-$i.txt" | cut -d' ' -f1) $i"; done | sort -n)
    median=$(echo "$sorted" | sed -n "$(( (rounds + 1) / 2 ))p" | cut -d' ' -f2)
    out=$win_dir/$arch-$kind-$median.txt
    p5_span[$arch-$kind]="$(echo "$sorted" | head -n 1 | cut -d' ' -f1)-$(echo "$sorted" | tail -n 1 | cut -d' ' -f1)"
    if [ "$kind" = bare ]; then
      p5_bare[$arch]=$(head -n 1 "$out" | cut -d' ' -f1)
      p5_bare_kib[$arch]=$(head -n 1 "$out" | cut -d' ' -f2)
    else
      p5_product[$arch]=$(head -n 1 "$out" | cut -d' ' -f1)
      p5_product_kib[$arch]=$(head -n 1 "$out" | cut -d' ' -f2)
      p5_split[$arch]=$(tail -n +2 "$out" | awk -F= '{ v[$1] = $2 }
        END { printf "%d %d %d %d %d %d %d", v["entered"], v["start_run"] - v["entered"], v["version"] - v["start_run"],
              v["skin"] - v["version"], v["layout"] - v["skin"], v["built"] - v["layout"], v["paint"] - v["built"] }')
      p5_median_run[$arch]=$median
    fi
  done
  p5_ratio[$arch]=$(calc "${p5_product[$arch]} / ${p5_bare[$arch]}")
}
declare -A p5_median_run

win_setup() {
  win_dir=$work/window
  rm -rf "$win_dir"
  mkdir -p "$win_dir"
  # A campaign download name (type, package, openid, tail): the start the users of such links see.
  win_openid=1234567
  win_product_name=qxplayer9_com.example.racing_${win_openid}_a.exe
  win_arches=()
  if [ "${QX_WINE_32BIT:-no}" = yes ]; then
    win_arches+=(i686)
  else
    say "this machine gives user programs no 32-bit mode: the shipped i686 executable cannot run here, only x86_64 is measured"
  fi
  win_arches+=(x86_64)
}

win_report_first_paint() {
  echo
  echo "First paint: ms from the launch (the loader started by this script) to the end of the first WM_PAINT, median of"
  echo "5 warm starts taking turns with a bare window (bench/bare_window.cpp: class, 640 x 400 window, one fill), same"
  echo "Wine, prefix and display; times from the programs' own log lines. The product's start split at its log lines:"
  echo "wWinMain = launch to entry; DLLs+COM = to \"start run\" (delay-loaded DLLs, COM, Winsock, log); model = to"
  echo "\"downloader start\"; skin = to \"duilibInit2 end\" (archive read and decoded, language table); layout = to \"layout"
  echo "mainframe.xml built\" (scale, one-instance check, layout parsed); page = to \"main window built\" (window, first"
  echo "page); paint = to \"first paint\" (shown, shadow window made and drawn, lifted, messages, first frame). kiB ="
  echo "VmHWM half a second later."
  printf '%-8s %9s %11s %9s %11s %7s   %7s %8s %6s %5s %7s %5s %6s\n' arch "bare ms" "of rounds" "ours ms" "of rounds" ratio \
    wWinMain DLLs+COM model skin layout page paint
  local arch
  for arch in "${win_arches[@]}"; do
    # shellcheck disable=SC2086
    printf '%-8s %9s %11s %9s %11s %7s   %7s %8s %6s %5s %7s %5s %6s\n' "$arch" "${p5_bare[$arch]}" "${p5_span[$arch-bare]}" \
      "${p5_product[$arch]}" "${p5_span[$arch-product]}" "${p5_ratio[$arch]}" ${p5_split[$arch]}
  done
  printf 'VmHWM at first paint, kiB: '
  for arch in "${win_arches[@]}"; do printf '%s bare %s, ours %s   ' "$arch" "${p5_bare_kib[$arch]}" "${p5_product_kib[$arch]}"; done
  echo
}

# ---- peak memory through the window's normal path: start, pictures, a 256 MiB download, the install ----

# The installer served for the memory runs: the stand-in installer with random bytes after its sections up to
# 256 MiB, signed by the build's test maker (the publisher the product accepts), made once.
win_big_installer() {
  local program=$root/build/x86_64/standins/qxinst_standin.exe keys=$root/build/x86_64/signing/keys
  local out=$work/qxinst_256.exe
  [ -f "$program" ] && [ -f "$keys/maker.key" ] || die "no stand-in installer or test signing keys in build/x86_64"
  if [ -f "$out" ] && [ "$out" -nt "$program" ]; then echo "$out"; return 0; fi
  say "making the 256 MiB signed installer (once)" >&2
  local raw=$work/qxinst_256.raw
  cp "$program" "$raw"
  # The signature (about 4 KiB) comes on top: the whole file stays within a few KiB of 256 MiB.
  head -c $(( size - $(stat -c %s "$program") - 8192 )) /dev/urandom >> "$raw"
  rm -f "$out"
  osslsigncode sign -certs "$keys/maker-chain.pem" -key "$keys/maker.key" -h sha256 -n "QXPlayer installer" \
    -in "$raw" -out "$out" >/dev/null || die "signing the 256 MiB installer"
  rm -f "$raw"
  echo "$out"
}

win_service_value() { /usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$win_dir/service.json" "$1"; }

# The stand-in service on loopback, the documents and pictures it serves, the configuration file that the
# release build honours ("C:\tolmiraex"), Windows 10 (Windows 7 keeps QXPlayer9 at a fixed address of the
# maker's), and user folders of the prefix's own, so that shortcuts and downloads stay inside it.
win_service_pid=
win_service_stop() {
  [ -n "$win_service_pid" ] || return 0
  kill "$win_service_pid" 2>/dev/null || true
  wait "$win_service_pid" 2>/dev/null || true
  win_service_pid=
}
win_memory_setup() {
  local docs=$win_dir/docs installer
  installer=$(win_big_installer)
  mkdir -p "$docs/download/bench" "$docs/pictures" "$docs/player_files/openidconfig"
  # A hard link: the service serves nothing that resolves outside its folder.
  ln -f "$installer" "$docs/download/bench/qxinst_9.3.0.1.exe"
  # A campaign's install background as the maker sends it: larger than the window, a JPEG.
  convert -size 1280x800 gradient:'#203060-#d08040' -quality 92 "$docs/pictures/campaign_bg.jpg"
  /usr/bin/python3 tools/maker_service/maker_service.py --cert-dir "$root/build/maker_certs" \
    --ready-file "$win_dir/service.json" --journal "$win_dir/service.jsonl" --upload-dir "$win_dir/uploads" \
    --docs "$docs" > "$win_dir/service.out" 2>&1 &
  win_service_pid=$!
  for _ in $(seq 100); do [ -s "$win_dir/service.json" ] && break; sleep 0.1; done
  [ -s "$win_dir/service.json" ] || die "the stand-in service did not start: $(cat "$win_dir/service.out")"
  win_http=http://127.0.0.1:$(win_service_value http_port)
  printf '{"code":200,"msg":"ok","data":{"installBg":"%s/pictures/campaign_bg.jpg"}}' "$win_http" \
    > "$docs/player_files/openidconfig/$win_openid.data"
  local entry
  entry=$(printf '{"ver":"0903000102","vershow":"9.3.0.1","url":"%s/download/bench/qxinst_9.3.0.1.exe","url_spare":"%s/download/bench/qxinst_9.3.0.1.exe"}' "$win_http" "$win_http")
  printf '{"ruv":%s,"ruv4":%s,"ruv64":%s,"ruv5":%s,"ruv5(64)":%s,"ruv9":%s}' \
    "$entry" "$entry" "$entry" "$entry" "$entry" "$entry" > "$WINEPREFIX/drive_c/tolmiraex"
  wine winecfg -v win10 </dev/null >/dev/null 2>&1
  wine reg query 'HKLM\Software\Microsoft\Windows NT\CurrentVersion' /v CurrentBuildNumber </dev/null 2>/dev/null \
    | tr -d '\r' | grep -Eq 'REG_SZ +1[0-9]{4}$' || die "the prefix did not take Windows 10"
  local user folder
  user=$(basename "$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)")
  win_user_dir=$WINEPREFIX/drive_c/users/$user
  for folder in "$win_user_dir"/*; do
    if [ -L "$folder" ]; then rm "$folder"; mkdir "$folder"; fi
  done
}

# Ends the emulators that a run started (the stand-ins stay up until told), by their pids in the journal.
win_end_emulators() {
  local pid
  for pid in $(/usr/bin/python3 - "$win_dir/standins.jsonl" <<'PY'
import json, sys
try:
    records = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8").read().splitlines() if l.strip()]
except FileNotFoundError:
    records = []
resident = [r for r in records if r.get("program") != "qxinst_standin.exe" and r.get("program") != "wjconsole.exe"]
started = [r["pid"] for r in resident if r.get("event") == "start"]
ended = {r["pid"] for r in resident if r.get("event") == "exit"}
print(" ".join(str(p) for p in started if p not in ended))
PY
  ); do
    wine taskkill /f /pid "$pid" </dev/null >>"$win_dir/taskkill.txt" 2>&1 || true
  done
}

# The main window's install button, clicked by X input as a user does (its centre in layout units).
win_click_install() {
  local id X Y WIDTH HEIGHT SCREEN WINDOW
  for id in $(xdotool search --onlyvisible --name '^青槐模拟器$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    [ "$WIDTH" = 640 ] || continue
    xdotool mousemove $(( X + 320 )) $(( Y + 255 )) click 1
    return 0
  done
  return 1
}

# One run through the window: start (with the add-on pictures where the build can fetch them), a click on
# install, the download, the install, until the product has started the emulator and ended. The peak of each
# phase is the process's VmHWM, reset between phases (/proc/PID/clear_refs 5).
declare -A p7_start p7_download p7_install p7_seconds
win_memory_run() {  # $1 = arch
  local arch=$1 loader pid log from folder name t0 t1 hwm i
  loader=$(win_loader "$arch")
  name=$win_product_name
  folder="C:\\qxbench\\$arch\\QXPlayer9\\"
  mkdir -p "$WINEPREFIX/drive_c/qxbench/$arch/QXPlayer9"
  # A folder remembered for the variant, as after an earlier run, and no installation of it yet.
  mkdir -p "$win_user_dir/AppData/Roaming/downloader"
  printf '[playerVersion]\r\n3=%s\r\n' "$folder" > "$win_user_dir/AppData/Roaming/downloader/downloading.ini"
  wine reg delete 'HKCU\Software\tolmira\QXPlayer9' /f </dev/null >/dev/null 2>&1 || true
  log=$(win_product_log)
  from=0
  [ -n "$log" ] && from=$(stat -c %s "$log")
  say "$arch: memory through the window: start, pictures, 256 MiB download, install"
  (
    export QX_STANDIN_PAYLOAD=$(qx_win_path "$root/build/x86_64/signing/maker")
    export QX_STANDIN_JOURNAL=$(qx_win_path "$win_dir/standins.jsonl")
    export QX_STANDIN_RUN_MS=2000
    # Only the x86_64 twin takes the loopback service for every address; the release build reads the
    # configuration from "C:\tolmiraex" and asks the maker's own hosts for the rest.
    [ "$arch" = x86_64 ] && export QX_SERVICE_BASE=$win_http
    exec "$loader" "$(qx_win_path "$win_dir/$arch/$name")" </dev/null >>"$win_dir/wine-out.txt" 2>&1
  ) &
  pid=$!
  # Ends the run and keeps its part of the product's log.
  win_memory_fail() {  # $1 = pid, $2 = what went wrong
    tail -c +$(( from + 1 )) "$log" > "$win_dir/$arch-memory.log"
    win_end "$1"
    die "$arch memory: $2 (log: $win_dir/$arch-memory.log)"
  }
  win_is_program "$pid" "$name" || { win_memory_fail "$pid" "pid $pid is not the program"; }
  [ -n "$log" ] || for _ in $(seq 500); do log=$(win_product_log); [ -n "$log" ] && break; sleep 0.02; done
  win_wait_line "$log" "$from" "first paint" 60 "$pid" || { win_memory_fail "$pid" "no window"; }
  win_wait_line "$log" "$from" "has net?" 60 "$pid" || { win_memory_fail "$pid" "no network check"; }
  win_wait_line "$log" "$from" "vt open status" 60 "$pid" || { win_memory_fail "$pid" "no VT answer"; }
  if [ "$arch" = x86_64 ]; then
    win_wait_line "$log" "$from" "start download bg" 60 "$pid" || { win_memory_fail "$pid" "no picture"; }
  fi
  # The picture downloaded, checked, decoded and drawn; the first page settled.
  sleep 2
  p7_start[$arch]=$(win_kib "$pid" VmHWM)
  cp "/proc/$pid/smaps" "$win_dir/$arch-start.smaps"
  echo 5 > "/proc/$pid/clear_refs"
  t0=$EPOCHREALTIME
  for i in 1 2 3; do
    win_click_install || { win_memory_fail "$pid" "the main window is not on the screen"; }
    win_wait_line "$log" "$from" "_threadDownloadPlayer by ie" 10 "$pid" && break
    [ "$i" = 3 ] && { win_memory_fail "$pid" "the install click did not start the download"; }
  done
  if ! win_wait_line "$log" "$from" "download finished, success = 1" 300 "$pid"; then
    win_memory_fail "$pid" "the download did not succeed"
  fi
  t1=$EPOCHREALTIME
  p7_download[$arch]=$(win_kib "$pid" VmHWM)
  cp "/proc/$pid/smaps" "$win_dir/$arch-download.smaps"
  p7_seconds[$arch]=$(calc "$t1 - $t0" 1)
  echo 5 > "/proc/$pid/clear_refs"
  # The install: the stand-in installer runs, the product starts the emulator and ends; the last reading counts.
  hwm=0
  for _ in $(seq 1200); do
    kill -0 "$pid" 2>/dev/null || break
    i=$(win_kib "$pid" VmHWM)
    [ -n "$i" ] && hwm=$i
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && win_memory_fail "$pid" "still running 120 s after the download"
  wait "$pid" 2>/dev/null || true
  p7_install[$arch]=$hwm
  tail -c +$(( from + 1 )) "$log" > "$win_dir/$arch-memory.log"
  grep -aq "install sucess" "$win_dir/$arch-memory.log" || die "$arch memory: the installer did not report success (log: $win_dir/$arch-memory.log)"
  win_end_emulators
  sleep 1
}

win_report_memory() {
  echo
  echo "Peak memory (VmHWM of the Wine process, MiB) through the window: start = launch to the install click (with the"
  echo "campaign's install background, 1280 x 800 JPEG, where the build fetches add-ons from the stand-in service),"
  echo "download = click to \"download finished\" (256 MiB from the stand-in service over loopback HTTP, signature"
  echo "check included), install = the stand-in installer's run until the product has started the emulator and ended."
  echo "The peak is reset between phases; over bare = minus the bare window's VmHWM."
  printf '%-8s %8s %10s %10s %9s %12s %12s\n' arch bare start download install "download s" "over bare"
  local arch
  for arch in "${win_arches[@]}"; do
    printf '%-8s %8s %10s %10s %9s %12s %12s\n' "$arch" "$(calc "${p5_bare_kib[$arch]} / 1024" 1)" \
      "$(calc "${p7_start[$arch]} / 1024" 1)" "$(calc "${p7_download[$arch]} / 1024" 1)" \
      "$(calc "${p7_install[$arch]} / 1024" 1)" "${p7_seconds[$arch]}" \
      "$(calc "(${p7_download[$arch]} - ${p5_bare_kib[$arch]}) / 1024" 1)"
  done
  [ "${win_arches[0]}" = i686 ] && echo "(i686, the release build: no add-on pictures; its add-on documents come from the maker's own hosts only)"
  return 0
}
