#!/usr/bin/env bash
# Differential update benchmark: the real updater brings a product from release 1.0 to 2.0, once with the
# whole installer and once made from the kept base (the 1.0 installer) and the chunks that changed, fetched
# as byte ranges; both over the same link limited by nginx.
# The two releases are ZIPs of about 200 MB holding about 1000 files of pseudo-random bytes (generated from a
# seed); 2.0 is 1.0 with 2 % of the files given new content, one file added and its own VERSION. Both are
# published with publish-release (installer, block map, description) into a folder that nginx serves with the
# README's configuration. One updater run installs 1.0 without a limit and keeps its installer as the base;
# its product folder and the user's folders are saved as they are then. Then, pair after pair, the state after
# 1.0 is restored without the base and the full update to 2.0 is timed, then restored with the base and the
# differential update is timed. Each pair prints both times, the speed-up and the bytes nginx sent for the
# differential one (its installer's ranges and the block map); the medians follow.
#
# Usage: bench/bench_delta.sh --build BUILD_FOLDER [--pairs N] [--megabytes MB] [--files N]
#                             [--changed-percent P] [--limit-rate MBPS] [--seed N]
#   BUILD_FOLDER holds app/updater, tools/publish-release/publish-release and bench/bench_make_release
#   (bench/run.sh delta builds them). MBPS is in megabytes of 10^6 bytes per second; 0 leaves the link
#   unlimited.
# Everything it creates lives in one temporary folder, removed at the end; it stops only the processes it
# started. Without a display it runs itself again under xvfb-run (the updater shows a window).
set -euo pipefail
export LC_ALL=C  # a decimal point in the clock readings

build=""
pairs=3
megabytes=200
files=1000
changed_percent=2
rate=20
seed=21
original_arguments=("$@")
usage() {
  echo "usage: $0 --build BUILD_FOLDER [--pairs N] [--megabytes MB] [--files N] [--changed-percent P]" \
       "[--limit-rate MBPS] [--seed N]   (MBPS in megabytes of 10^6 bytes per second, 0 for no limit)" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="${2:-}"; shift 2 ;;
    --pairs) pairs="${2:-}"; shift 2 ;;
    --megabytes) megabytes="${2:-}"; shift 2 ;;
    --files) files="${2:-}"; shift 2 ;;
    --changed-percent) changed_percent="${2:-}"; shift 2 ;;
    --limit-rate) rate="${2:-}"; shift 2 ;;
    --seed) seed="${2:-}"; shift 2 ;;
    *) usage ;;
  esac
done
if [ -z "$build" ] || ! [[ "$pairs" =~ ^[1-9][0-9]*$ && "$megabytes" =~ ^[1-9][0-9]*$ && "$files" =~ ^[1-9][0-9]*$ &&
                           "$changed_percent" =~ ^[0-9]+([.][0-9]+)?$ && "$rate" =~ ^[0-9]+([.][0-9]+)?$ &&
                           "$seed" =~ ^[0-9]+$ ]]; then
  usage
fi
# nginx takes the limit in bytes per second; its suffixes k and m are powers of 1024, so the limit is
# written out in bytes to keep the megabyte of the output, 10^6 bytes.
rate_bytes=$(awk -v r="$rate" 'BEGIN { printf "%d", r * 1e6 }')
build="$(cd "$build" && pwd)"
updater="$build/app/updater"
publisher="$build/tools/publish-release/publish-release"
make_release="$build/bench/bench_make_release"
nginx_program="$(command -v nginx || echo /usr/sbin/nginx)"
for program in "$updater" "$publisher" "$make_release"; do
  [ -x "$program" ] || { echo "missing $program: build it first (bench/run.sh delta does)" >&2; exit 2; }
done
for program in "$nginx_program" curl jq unzip zip diff /usr/bin/time xvfb-run; do
  command -v "$program" >/dev/null || { echo "missing $program: run tools/setup-debian.sh" >&2; exit 2; }
done
root="$(cd "$(dirname "$0")/.." && pwd)"

# The updater needs an X server: without a display, the whole benchmark runs inside one virtual X server.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "${original_arguments[@]}"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/bench-delta.XXXXXX")"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill -QUIT "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A sleep without a new process (the read on a pipe that never delivers times out).
exec {never}<> <(:)
pause() { read -r -t "$1" -u "$never" || true; }

seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
med() { printf '%s\n' "$@" | median; }
megabytes_of() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1e6 }'; }

# ---------------------------------------------------------------------------------------------------------
# The two releases, each zipped in a fixed order with fixed dates and permissions, so that the same arguments
# give the same archives. Their files are stored (".bin": zip -n), as zip would store bytes it cannot shrink
# anyway, only sooner.
sku="bench-product"
mkdir -p "$work/releases" "$work/site"
zip_release() {  # RELEASE (1 or 2) VERSION
  local tree="$work/tree-$2"
  "$make_release" --out "$tree" --release "$1" --bytes "$((megabytes * 1000000))" --files "$files" \
    --changed-percent "$changed_percent" --seed "$seed"
  find "$tree" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
  find "$tree" -exec touch -h -d @1700000000 {} +
  (cd "$tree" && find . -mindepth 1 | LC_ALL=C sort | sed 's|^\./||' |
     zip -q -X -n .bin -@ "$work/releases/Tesselo-$2.zip")
  rm -rf "$tree"
}
echo "generating the releases (seed $seed) and zipping them..."
printf 'release 1.0: '; zip_release 1 1.0
printf 'release 2.0: '; zip_release 2 2.0
zip1_size=$(stat -c %s "$work/releases/Tesselo-1.0.zip")
zip2_size=$(stat -c %s "$work/releases/Tesselo-2.0.zip")
# What the product folder must hold after every update: release 2.0, unpacked once.
mkdir "$work/expected"
unzip -q "$work/releases/Tesselo-2.0.zip" -d "$work/expected"
printf 'installers: 1.0 %s MB, 2.0 %s MB (%d entries)\n' "$(megabytes_of "$zip1_size")" "$(megabytes_of "$zip2_size")" \
  "$(unzip -Z1 "$work/releases/Tesselo-2.0.zip" | wc -l)"

# ---------------------------------------------------------------------------------------------------------
# nginx with its own prefix, configuration, pid and log files, on a free port. The site is the README's
# configuration (what makers use and the tests run) on that port and folder, plus the same files under
# /limited/ over the limited link: every response there, whole or ranges, from its first byte. Release 2.0
# is published with /limited/ in its addresses; the descriptions under /api/ are never limited.
readme_site() {  # PORT
  local site
  site=$(awk '/^```nginx$/ { on = 1; next } on && /^```$/ { exit } on { print }' "$root/README.md")
  grep -q '^ *listen 8080;$' <<< "$site" && grep -q '^ *root /srv/updater-resources;$' <<< "$site" ||
    { echo "the README's nginx configuration has no \"listen 8080;\" or \"root /srv/updater-resources;\"" >&2; exit 1; }
  # Everything but the server block's closing brace, the last line.
  sed -e "s|^\( *\)listen 8080;|\1listen 127.0.0.1:$1;|" -e "s|^\( *\)root /srv/updater-resources;|\1root $work/site;|" \
    <<< "$site" | sed '$d'
  if [ "$rate_bytes" -gt 0 ]; then
    echo "    location /limited/ { alias $work/site/; limit_rate $rate_bytes; limit_rate_after 0; }"
  else
    echo "    location /limited/ { alias $work/site/; }"
  fi
  echo "}"
}
mkdir -p "$work/nginx/temp"
start_nginx() {
  local port="$1"
  readme_site "$port" > "$work/nginx/site.conf"
  {
    echo "worker_processes 1;"
    echo "daemon off;"
    echo "pid $work/nginx/nginx.pid;"
    echo "error_log $work/nginx/error.log warn;"
    # As root, the worker would otherwise run as nobody, who cannot enter the private temporary folder.
    if [ "$(id -u)" -eq 0 ]; then echo "user root;"; fi
    echo "events { worker_connections 64; }"
    echo "http {"
    # One line per response: the request last, as it holds spaces.
    echo "  log_format bench '\$status \$body_bytes_sent \$request_time \$limit_rate \"\$request\"';"
    echo "  access_log $work/nginx/access.log bench;"
    for kind in client_body proxy fastcgi uwsgi scgi; do echo "  ${kind}_temp_path $work/nginx/temp/$kind;"; done
    echo "  sendfile on; tcp_nopush on;"
    echo "  types { application/zip zip; }"
    echo "  default_type application/octet-stream;"
    echo "  include $work/nginx/site.conf;"
    echo "}"
  } > "$work/nginx/nginx.conf"
  "$nginx_program" -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 1 100); do
    if ! kill -0 "$nginx_pid" 2>/dev/null; then wait "$nginx_pid" 2>/dev/null || true; nginx_pid=""; return 1; fi
    if curl -s -o /dev/null "http://127.0.0.1:$port/"; then return 0; fi
    pause 0.05
  done
  return 1
}
port=""
for _ in $(seq 1 20); do
  candidate=$((20000 + RANDOM % 12000))  # below the kernel's range of ephemeral ports
  if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then continue; fi
  if start_nginx "$candidate"; then port="$candidate"; break; fi
done
[ -n "$port" ] || { echo "nginx did not start:" >&2; cat "$work/nginx/error.log" >&2 || true; exit 1; }
base="http://127.0.0.1:$port"
printf 'server: nginx %s on %s; load average %s\n' "$("$nginx_program" -v 2>&1 | sed 's|.*/||')" "$base" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$rate_bytes" -gt 0 ]; then
  echo "limited link: $rate MB/s (MB = 10^6 bytes; nginx limit_rate $rate_bytes bytes per second on release 2.0's installer and block map)"
else
  echo "link: not limited"
fi

publish() {  # VERSION BASE_URL
  "$publisher" --folder "$work/site" --base-url "$2" --sku "$sku" --name Tesselo --version "$1" \
    --installer "$work/releases/Tesselo-$1.zip" > "$work/publish.txt" 2>&1 ||
    { echo "publish-release refused release $1:" >&2; cat "$work/publish.txt" >&2; exit 1; }
}

# ---------------------------------------------------------------------------------------------------------
# The updater's environment: private folders below the temporary folder, no install helper. The product
# folder is the ZIP's top folder unpacked beside the download.
export CORVANE_DOWNLOAD_DIR="$work/updater"
export CORVANE_INSTALL_HELPER_ROOT="$work/system"
export CORVANE_XPC_SERVICE_DIR="$work/services"
export CORVANE_HELPER_TOOLS_DIR="$work/no-helper-here"
mkdir -p "$work/system/Library/Corvane/Corvane Tesselo" "$work/services"
updater_command=(env HOME="$work/home" "$updater" --product-sku "$sku" --server "$base" -- /bin/true)
product="$work/updater/Tesselo.app"
bases="$work/home/Library/Caches/Corvane/Bases"
logs="$work/home/Library/Logs/Corvane"

# A failed install keeps the updater's window open for its user. The outcome the updater records in its
# run-lock file tells it at once, so the run is stopped then instead of at the bound of 15 minutes.
failed_install() {
  local lock word
  for lock in "$work"/updater/.updating-*; do
    read -r word _ 2>/dev/null < "$lock" && [ "$word" = failed ] && return 0
  done
  return 1
}
stop() {
  kill -TERM "$1" 2>/dev/null || return 0
  pause 5
  if [ -e "/proc/$1" ]; then kill -KILL "$1" 2>/dev/null || true; fi
}

# Runs a measured command under /usr/bin/time with a bound of 15 minutes; sets wall (seconds), cpu (user +
# system seconds), peak (KiB) and status.
run_measured() {
  local start
  start=$EPOCHREALTIME
  /usr/bin/time -f '%U %S %M' -o "$work/time.txt" "$@" > "$work/output.txt" 2>&1 &
  local timer=$!
  ( for ((tick = 0; tick < 1800; ++tick)); do pause 0.5; failed_install && break; done
    # The list of children ends without a newline: read reports its end, with the pid read all the same.
    read -r child < "/proc/$timer/task/$timer/children"; [ -z "${child:-}" ] || stop "$child" ) 2>/dev/null &
  local watchdog=$!
  status=0
  wait "$timer" || status=$?
  wall=$(seconds_since "$start")
  kill "$watchdog" 2>/dev/null || true
  wait "$watchdog" 2>/dev/null || true
  read -r user system peak < <(tail -n 1 "$work/time.txt")
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
}

updater_log() { cat "$logs"/*.log 2>/dev/null || true; }

# Where a run's time went by its log, whose lines begin with the milliseconds since the run started. Each
# argument NAME=TEXT marks the first line holding TEXT (the last line of the log for TEXT "end") as the start
# of the phase NAME, which lasts until the next mark; prints the phases with their seconds.
phases_by_log() {
  local marks=() names=() mark ms k
  for mark in "$@"; do
    names+=("${mark%%=*}")
    if [ "${mark#*=}" = end ]; then ms=$(updater_log | awk -F'|' 'NF > 2 { v = $2 } END { gsub(/ /, "", v); print v }')
    else ms=$(updater_log | awk -F'|' -v p="${mark#*=}" 'index($0, p) { gsub(/ /, "", $2); print $2; exit }'); fi
    [ -n "$ms" ] || { echo "(its log has no line with \"${mark#*=}\")"; return; }
    marks+=("$ms")
  done
  for ((k = 0; k + 1 < ${#marks[@]}; ++k)); do
    [ "$k" -eq 0 ] || printf ', '
    awk -v a="${marks[k]}" -v b="${marks[k + 1]}" -v n="${names[k]}" 'BEGIN { printf "%s %.2f s", n, (b - a) / 1000 }'
  done
  echo
}

# Checks an updater run that must have installed release VERSION: its exit status, the installer gone, and
# a product folder that holds what the release holds (for 2.0, compared with diff -r to the unpacked ZIP).
check_run() {  # VERSION WHAT
  local why=""
  if [ "$status" -ne 0 ]; then why="exit status $status"
  elif [ -e "$work/updater/Tesselo-$1.zip" ]; then why="the installer is still in the download folder"
  elif [ "$1" = 2.0 ] && ! diff -r "$work/expected/Tesselo.app" "$product" > "$work/diff.txt" 2>&1; then
    why="the product folder is not release 2.0: $(head -n 5 "$work/diff.txt")"
  elif [ "$1" = 1.0 ] && [ "$(cat "$product/Contents/Resources/VERSION" 2>/dev/null)" != 1.0 ]; then
    why="the product folder does not hold release 1.0"
  fi
  [ -n "$why" ] || return 0
  echo "the $2 failed ($why); the updater's output and recorded outcome:" >&2
  cat "$work/output.txt" "$work"/updater/.updating-* >&2 2>/dev/null; echo >&2
  echo "the errors and warnings of its log:" >&2
  updater_log | grep -E '\| (error|warning) ' >&2 || true
  exit 1
}

# ---------------------------------------------------------------------------------------------------------
# Release 1.0, installed once without a limit from fresh folders: the product folder and the user's folders
# (with the base) are saved as the state after 1.0, without the run's lock file and log.
publish 1.0 "$base"
mkdir -p "$work/home"
mkdir -m 700 "$work/updater"
echo "installing release 1.0 (no limit; its installer becomes the base)..."
run_measured "${updater_command[@]}"
check_run 1.0 "install of release 1.0"
[ -f "$bases/soft/$sku/installer" ] && cmp -s "$bases/soft/$sku/installer" "$work/releases/Tesselo-1.0.zip" ||
  { echo "the install of release 1.0 kept no base of its installer in $bases" >&2; exit 1; }
printf 'release 1.0 installed in %.2f s; base kept: installer%s\n' "$wall" \
  "$([ -f "$bases/soft/$sku/installer.blockmap" ] && echo " and its block map" || echo " (no block map)")"
rm -rf "$logs" "$work"/updater/.updating-*
mkdir "$work/after-1.0"
mv "$work/updater" "$work/home" "$work/after-1.0/"

# Release 2.0, with the addresses of the limited link.
publish 2.0 "$base/limited"
description="$work/site/api/resources/soft/$sku/mac/latest"
path_of() { jq -r "$1" "$description" | sed 's|^http://[^/]*||'; }
installer_path=$(path_of '.resources[0].permalink')
map_path=$(path_of '.resources[0].block_map.url // empty')
if [ "$installer_path" != "/limited/files/soft/$sku/2.0/Tesselo-2.0.zip" ] || [ "$map_path" != "$installer_path.blockmap" ]; then
  echo "the description of release 2.0 offers no installer under /limited/ with a block map beside it:" >&2
  cat "$description" >&2; exit 1
fi
map_size=$(stat -c %s "$work/site/${installer_path#/limited/}.blockmap")
printf 'release 2.0 published with its block map (%s MB)\n' "$(megabytes_of "$map_size")"

# The state after 1.0 again, with the kept base or with an empty Bases folder; then a sync, so that no
# write of the copy falls into the timed run.
restore() {  # with|without
  rm -rf "$work/updater" "$work/home"
  cp -a "$work/after-1.0/updater" "$work/after-1.0/home" "$work/"
  if [ "$1" = without ]; then find "$bases" -mindepth 1 -delete; fi
  sync
}

# The responses nginx logged after line LINE for PATH: sets sent (body bytes), requests and wrong_limit
# (responses not served at the limit of the link).
log_lines() { wc -l < "$work/nginx/access.log"; }
served_since() {  # LINE PATH
  read -r sent requests wrong_limit < <(tail -n +"$(($1 + 1))" "$work/nginx/access.log" |
    awk -v p="$2" -v want="$rate_bytes" '$6 == p { b += $2; n++; if ($1 != 200 && $1 != 206 || $4 != want) bad++ }
                                         END { printf "%d %d %d\n", b, n, bad }')
}

# The full update: the state after 1.0 without a base. Sets f_wall, f_cpu, f_peak, f_sent and f_phases.
full_half() {
  local before
  restore without
  before=$(log_lines)
  run_measured "${updater_command[@]}"
  check_run 2.0 "full update"
  if updater_log | grep -q "Differential download complete"; then
    echo "the full update made its installer from a base, which it should not have had" >&2; exit 1
  fi
  served_since "$before" "$installer_path"
  if [ "$sent" -lt "$zip2_size" ] || [ "$wrong_limit" -ne 0 ]; then
    echo "the full update was not served the installer over the link ($sent bytes, $wrong_limit responses at another limit)" >&2
    exit 1
  fi
  f_wall=$wall; f_cpu=$cpu; f_peak=$peak; f_sent=$sent
  f_phases=$(phases_by_log "description=Request URI: /api/" "download=Download start" "verify=Download complete (" \
    "install and keeping the base=Start install thread" "end=Kept " "=end")
}

# The differential update: the state after 1.0 with its base. Sets d_wall, d_cpu, d_peak, d_phases, d_sent
# (installer and block map, as nginx sent them), d_requests, and from the updater's log d_download_ms and
# d_line (what its line says after "Differential download complete" and the installer's path).
differential_half() {
  local before line map_sent map_requests map_wrong
  restore with
  before=$(log_lines)
  run_measured "${updater_command[@]}"
  check_run 2.0 "differential update"
  line=$(updater_log | grep "Differential download complete" || true)
  if [ -z "$line" ] || updater_log | grep -q "falls back to the full download"; then
    echo "the differential update did not make its installer from the base; its log says:" >&2
    updater_log | grep -E "Differential|falls back|block map|base" >&2 || true
    exit 1
  fi
  read -r d_download_ms < <(sed -nE 's/.*Differential download complete \(.*\) ([0-9]+) ms: .*/\1/p' <<< "$line")
  d_line=$(sed -E 's/.*Differential download complete \([^)]*\) //' <<< "$line")
  served_since "$before" "$installer_path.blockmap"
  map_sent=$sent; map_requests=$requests; map_wrong=$wrong_limit
  served_since "$before" "$installer_path"
  if [ "$wrong_limit" -ne 0 ] || [ "$map_wrong" -ne 0 ]; then
    echo "the differential update was not served over the link ($((wrong_limit + map_wrong)) responses at another limit)" >&2
    exit 1
  fi
  d_phases=$(phases_by_log "description=Request URI: /api/" "block map and plan=.blockmap" \
    "ranges and copies=bytes to fetch in" "verify=Differential download complete" \
    "install and keeping the base=Start install thread" "end=Kept " "=end")
  d_wall=$wall; d_cpu=$cpu; d_peak=$peak; d_sent=$((sent + map_sent)); d_map_sent=$map_sent; d_requests=$((requests + map_requests))
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
if [ "$rate_bytes" -gt 0 ]; then link="at $rate MB/s"; else link="without a limit"; fi
echo "pairs $link: a full update to 2.0 without a base, then a differential one from the base"
speedups=(); shares=(); full_walls=(); delta_walls=(); delta_downloads=(); sents=()
for ((i = 1; i <= pairs; ++i)); do
  full_half
  differential_half
  speedup=$(awk -v f="$f_wall" -v d="$d_wall" 'BEGIN { printf "%.3f", f / d }')
  share=$(awk -v s="$d_sent" -v z="$zip2_size" 'BEGIN { printf "%.4f", s / z }')
  printf 'pair %d   full %6.2f s (cpu %5.2f s, peak %5.1f MiB; %s MB sent)   differential %6.2f s (cpu %5.2f s, peak %5.1f MiB; %s MB sent in %d responses, the block map %s MB)   speed-up %s   fetched / installer %s\n' \
    "$i" "$f_wall" "$f_cpu" "$(mib "$f_peak")" "$(megabytes_of "$f_sent")" "$d_wall" "$d_cpu" "$(mib "$d_peak")" \
    "$(megabytes_of "$d_sent")" "$d_requests" "$(megabytes_of "$d_map_sent")" "$speedup" "$share"
  echo "         differential download by the updater's log: $d_line"
  echo "         full run's phases by its log: $f_phases"
  echo "         differential run's phases by its log: $d_phases"
  speedups+=("$speedup"); shares+=("$share"); full_walls+=("$f_wall"); delta_walls+=("$d_wall")
  delta_downloads+=("$(awk -v m="$d_download_ms" 'BEGIN { printf "%.3f", m / 1000 }')"); sents+=("$d_sent")
done

echo
spread() { printf 'median %s (min %s, max %s)' "$(med "$@")" "$(printf '%s\n' "$@" | sort -g | head -n 1)" \
             "$(printf '%s\n' "$@" | sort -g | tail -n 1)"; }
printf 'median of %d pairs %s: full %.2f s, differential %.2f s (of which the differential download %.2f s by its log, the rest %.2f s); %s MB at %s take %s s\n' \
  "$pairs" "$link" "$(med "${full_walls[@]}")" "$(med "${delta_walls[@]}")" "$(med "${delta_downloads[@]}")" \
  "$(awk -v w="$(med "${delta_walls[@]}")" -v d="$(med "${delta_downloads[@]}")" 'BEGIN { print w - d }')" \
  "$(megabytes_of "$zip2_size")" "$([ "$rate_bytes" -gt 0 ] && echo "$rate MB/s" || echo "no limit")" \
  "$([ "$rate_bytes" -gt 0 ] && awk -v s="$zip2_size" -v r="$rate_bytes" 'BEGIN { printf "%.2f", s / r }' || echo "-")"
echo "bytes fetched / installer size: $(spread "${shares[@]}") (goal <= 0.05; median $(megabytes_of "$(med "${sents[@]}")") MB of $(megabytes_of "$zip2_size") MB)"
echo "full / differential time $link: $(spread "${speedups[@]}") (goal >= 4)"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
