#!/usr/bin/env bash
# Update benchmark: a whole run of the real updater against the pipeline a maker would script instead,
#     curl -o FILE URL && md5sum FILE && unzip -q FILE -d DEST
# on the same ZIP installer (about 250 MB, deflated; a few large files and many small ones, generated from a
# seed), served on loopback by nginx. Both clients fetch from the same nginx, pinned to one processor.
# The two run in turn, pair after pair; each pair prints its times and ratio, then the medians follow, the
# ratio updater / pipeline first, with the updater's peak memory. One more updater run, not counted, is
# watched from outside to show where its time goes.
# Over a link limited to MBPS megabytes (10^6 bytes) per second, nginx holds the ZIP to that rate for both
# clients, the download dominates, and the updater is set against the download alone: curl -o FILE URL.
#
# Usage: bench/bench_update.sh --build BUILD_FOLDER [--pairs N] [--warmup N] [--megabytes MB] [--seed N] [--signed]
#                              [--limit-rate MBPS | --both MBPS]
#   BUILD_FOLDER holds app/updater and bench/bench_make_tree (bench/run.sh update builds them). With --signed
#   the release is signed with a key made by openssl and the updater trusts that key, so every run checks
#   the release's signature and SHA-256 as well. --limit-rate MBPS runs the pairs over the limited link only;
#   --both MBPS runs the unlimited pairs, then the limited ones, and prints both ratios at the end.
# Everything it creates lives in one temporary folder, removed at the end; it stops only the processes it
# started. Without a display it runs itself again under xvfb-run (the updater shows a window).
set -euo pipefail
export LC_ALL=C  # a decimal point in the clock readings

build=""
pairs=5
warmup=1
megabytes=250
seed=13
signed=""
modes=(unlimited)
rate=""
original_arguments=("$@")
usage() {
  echo "usage: $0 --build BUILD_FOLDER [--pairs N] [--warmup N] [--megabytes MB] [--seed N] [--signed]" \
       "[--limit-rate MBPS | --both MBPS]   (MBPS in megabytes of 10^6 bytes per second)" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --pairs) pairs="$2"; shift 2 ;;
    --warmup) warmup="$2"; shift 2 ;;
    --megabytes) megabytes="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --signed) signed=yes; shift ;;
    --limit-rate) rate="${2:-}"; modes=(limited); shift 2 ;;
    --both) rate="${2:-}"; modes=(unlimited limited); shift 2 ;;
    *) usage ;;
  esac
done
if [ -z "$build" ] || ! [[ "$pairs" =~ ^[1-9][0-9]*$ && "$warmup" =~ ^[0-9]+$ && "$megabytes" =~ ^[1-9][0-9]*$ &&
                           "$seed" =~ ^[0-9]+$ ]]; then
  usage
fi
# nginx takes the limit in bytes per second; its suffixes k and m are powers of 1024, so the limit is
# written out in bytes to keep the megabyte of the output, 10^6 bytes.
rate_bytes=0
if [ -n "$rate" ]; then
  [[ "$rate" =~ ^[0-9]+([.][0-9]+)?$ ]] || usage
  rate_bytes=$(awk -v r="$rate" 'BEGIN { printf "%d", r * 1e6 }')
  [ "$rate_bytes" -gt 0 ] || usage
fi
build="$(cd "$build" && pwd)"
updater="$build/app/updater"
make_tree="$build/bench/bench_make_tree"
nginx_program="$(command -v nginx || echo /usr/sbin/nginx)"
for program in "$updater" "$make_tree"; do
  [ -x "$program" ] || { echo "missing $program: build it first (bench/run.sh update does)" >&2; exit 2; }
done
for program in "$nginx_program" curl md5sum unzip zip /usr/bin/time xvfb-run; do
  command -v "$program" >/dev/null || { echo "missing $program: run tools/setup-debian.sh" >&2; exit 2; }
done

# The updater needs an X server: without a display, the whole benchmark runs inside one virtual X server.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "${original_arguments[@]}"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/bench-update.XXXXXX")"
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

# ---------------------------------------------------------------------------------------------------------
# The installer: a product tree from the seed, zipped in a fixed order with fixed dates and permissions, so
# that the same seed and size give the same bytes.
sku="bench-product"
mkdir -p "$work/tree" "$work/site/files" "$work/site/api/resources/soft/$sku/mac"
tree_bytes=$((megabytes * 1835000))  # the generated content deflates to about 0.545 of its size
echo "generating the product (seed $seed) and zipping it..."
"$make_tree" --out "$work/tree" --bytes "$tree_bytes" --seed "$seed" >/dev/null
find "$work/tree" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
find "$work/tree" -exec touch -h -d @1700000000 {} +
zip_file="$work/site/files/Tesselo-2.0.zip"
(cd "$work/tree" && find . -mindepth 1 | LC_ALL=C sort | sed 's|^\./||' | zip -q -X -@ "$zip_file")
expected_files=$(find "$work/tree" -type f | wc -l)
expected_bytes=$(find "$work/tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
rm -rf "$work/tree"
zip_size=$(stat -c %s "$zip_file")
zip_md5=$(md5sum "$zip_file" | cut -d' ' -f1)

# ---------------------------------------------------------------------------------------------------------
# nginx with its own prefix, configuration, pid and log files, on a free port, pinned to one processor.
cpu=$(awk '/^Cpus_allowed_list/ { split($2, a, /[-,]/); print a[1] }' /proc/self/status)
pin=()
if [ -n "$cpu" ] && command -v taskset >/dev/null && taskset -c "$cpu" true 2>/dev/null; then
  pin=(taskset -c "$cpu")
fi
mkdir -p "$work/nginx/temp"
start_nginx() {
  local port="$1"
  {
    echo "worker_processes 1;"
    echo "daemon off;"
    echo "pid $work/nginx/nginx.pid;"
    echo "error_log $work/nginx/error.log warn;"
    # As root, the worker would otherwise run as nobody, who cannot enter the private temporary folder.
    if [ "$(id -u)" -eq 0 ]; then echo "user root;"; fi
    echo "events { worker_connections 64; }"
    echo "http {"
    # One line per response, enough to tell how long each client's ZIP took to serve and at what limit.
    echo "  log_format bench '\$request_method \$uri \$status \$body_bytes_sent \$request_time \$limit_rate';"
    echo "  access_log $work/nginx/access.log bench;"
    for kind in client_body proxy fastcgi uwsgi scgi; do echo "  ${kind}_temp_path $work/nginx/temp/$kind;"; done
    echo "  sendfile on; tcp_nopush on;"
    echo "  types { application/zip zip; }"
    echo "  default_type application/octet-stream;"
    echo "  server {"
    echo "    listen 127.0.0.1:$port;"
    echo "    root $work/site;"
    echo "    location /api/ { default_type application/json; }"
    # The same files over the limited link: every response under /limited/, whole or a range, from its first
    # byte. The description under /api/ is never limited; only the ZIP is.
    if [ "$rate_bytes" -gt 0 ]; then
      echo "    location /limited/ { alias $work/site/; limit_rate $rate_bytes; limit_rate_after 0; }"
    fi
    echo "  }"
    echo "}"
  } > "$work/nginx/nginx.conf"
  "${pin[@]}" "$nginx_program" -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 1 100); do
    if ! kill -0 "$nginx_pid" 2>/dev/null; then wait "$nginx_pid" 2>/dev/null || true; nginx_pid=""; return 1; fi
    if curl -s -f -o /dev/null "http://127.0.0.1:$port/files/Tesselo-2.0.zip" -r 0-0; then return 0; fi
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
url="$base/files/Tesselo-2.0.zip"
limited_url="$base/limited/files/Tesselo-2.0.zip"
signature=""
if [ -n "$signed" ]; then
  # The release statement in its documented form, signed by a key that the updater's resources hold.
  mkdir -p "$work/keys" "$work/resources"
  openssl genpkey -algorithm ed25519 -out "$work/keys/maker.key" 2>/dev/null
  openssl pkey -in "$work/keys/maker.key" -pubout -out "$work/resources/update-keys.pem"
  printf 'corvane-release-statement 1\nproduct_sku %s\nproduct_id \nitem installer\nversion 2.0\nsize %s\nsha256 %s\nsigned %s\n' \
    "$sku" "$zip_size" "$(sha256sum "$zip_file" | cut -d' ' -f1)" "$(date -u +%Y-%m-%dT%H:%M:%SZ)" > "$work/keys/statement"
  openssl pkeyutl -sign -inkey "$work/keys/maker.key" -rawin -in "$work/keys/statement" -out "$work/keys/statement.sig"
  signature=", \"release_signature\": {\"statement\": \"$(base64 -w0 < "$work/keys/statement")\",
  \"ed25519\": \"$(base64 -w0 < "$work/keys/statement.sig")\"}"
  export CORVANE_BUNDLE_RESOURCES_DIR="$work/resources"
fi
# The description points the updater at the ZIP over the link being measured (the file keeps its name, so the
# updater's folder is the same either way); the signed statement holds no address.
describe() {
  cat > "$work/site/api/resources/soft/$sku/mac/latest" <<JSON
{"resources": [{"product_sku": "$sku", "name": "Tesselo", "version": "2.0", "permalink": "$1",
  "size": "$zip_size", "checksum": "$zip_md5", "resources_site_link": "$base/"$signature}]}
JSON
}

entries=$(unzip -Z1 "$zip_file" | wc -l)
printf 'installer: %.1f MB ZIP, %d entries, %d files, %.1f MB unpacked (seed %s)\n' \
  "$(awk -v s="$zip_size" 'BEGIN { print s / 1e6 }')" "$entries" "$expected_files" \
  "$(awk -v s="$expected_bytes" 'BEGIN { print s / 1e6 }')" "$seed"
echo "release: $([ -n "$signed" ] && echo "signed; the updater trusts the key and checks the signature" || echo "unsigned; the updater has no key")"
printf 'server: nginx %s on %s, %s; load average %s\n' "$("$nginx_program" -v 2>&1 | sed 's|.*/||')" "$base" \
  "$([ ${#pin[@]} -gt 0 ] && echo "pinned to processor $cpu" || echo "not pinned")" "$(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$rate_bytes" -gt 0 ]; then
  echo "limited link: $rate MB/s (MB = 10^6 bytes; nginx limit_rate $rate_bytes bytes per second on the ZIP, for both clients)"
fi

# ---------------------------------------------------------------------------------------------------------
# The updater's environment: private folders below the temporary folder, no install helper.
export CORVANE_DOWNLOAD_DIR="$work/updater"
export CORVANE_INSTALL_HELPER_ROOT="$work/system"
export CORVANE_XPC_SERVICE_DIR="$work/services"
export CORVANE_HELPER_TOOLS_DIR="$work/no-helper-here"
mkdir -p "$work/system/Library/Corvane/Corvane Tesselo" "$work/services" "$work/home"
updater_command=(env HOME="$work/home" "$updater" --product-sku "$sku" --server "$base" -- /bin/true)
pipeline_zip="$work/pipeline/Tesselo-2.0.zip"
pipeline_dest="$work/pipeline/dest"

# Each run starts as a first update: no download, no record of an installed version (which would make a
# trusting updater refuse the same release again as a rollback).
fresh_folders() {
  rm -rf "$work/updater" "$work/pipeline" "$work/home"
  mkdir -p "$work/home"
  mkdir -m 700 "$work/updater"
  mkdir "$work/pipeline"
  sync
}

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

# The whole pipeline; the phase times are taken inside it (three readings of the shell's own clock).
pipeline_script='
t0=$EPOCHREALTIME
curl -sS -f -o "$1" "$2" && t1=$EPOCHREALTIME &&
  md5sum "$1" > "$4" && t2=$EPOCHREALTIME &&
  unzip -q "$1" -d "$3" && t3=$EPOCHREALTIME
status=$?
echo "$t0 ${t1:-} ${t2:-} ${t3:-}" > "$5"
exit $status'

# Checks the files an updater run left: the unpacked product, no installer, no confirmation file (and the
# product's run-lock file ".updating-*", which records the run's outcome and is no part of the product).
check_updater_run() {
  local files bytes
  if [ "$status" -ne 0 ] || [ -e "$work/updater/Tesselo-2.0.zip" ] || [ -e "$work/updater/Tesselo-2.0.zip.confirm" ]; then
    echo "the updater failed (exit status $status); its output and recorded outcome:" >&2
    cat "$work/output.txt" "$work"/updater/.updating-* >&2 2>/dev/null; echo >&2
    echo "the errors and warnings of its log:" >&2
    grep -hE '\| (error|warning) ' "$work"/home/Library/Logs/Corvane/*.log >&2 2>/dev/null; exit 1
  fi
  files=$(find "$work/updater" -type f ! -name '.updating-*' | wc -l)
  bytes=$(find "$work/updater" -type f ! -name '.updating-*' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  if [ "$files" -ne "$expected_files" ] || [ "$bytes" -ne "$expected_bytes" ]; then
    echo "the updater left $files files of $bytes bytes instead of $expected_files of $expected_bytes" >&2; exit 1
  fi
}
check_pipeline_run() {
  if [ "$status" -ne 0 ] || [ "$(cut -d' ' -f1 "$work/md5.txt")" != "$zip_md5" ]; then
    echo "the pipeline failed (exit status $status); its output:" >&2; cat "$work/output.txt" >&2; exit 1
  fi
}

# The responses nginx logged for the ZIP after line $1 of its log (a resumed download makes more than one):
# sets served_s (seconds spent serving them, added up), served_bytes and served_limit (bytes per second, 0
# for none), so that each run shows the link it was given.
log_lines() { wc -l < "$work/nginx/access.log"; }
served_since() {
  read -r served_s served_bytes served_limit < <(tail -n +"$(($1 + 1))" "$work/nginx/access.log" |
    awk '$1 == "GET" && $2 ~ /\/Tesselo-2\.0\.zip$/ && ($3 == 200 || $3 == 206) { t += $5; b += $4; l = $6 }
         END { printf "%.2f %d %d\n", t, b, l }')
}
# Over the limited link, a client whose ZIP came from elsewhere would be measured on the wrong link.
check_served_limited() {
  if [ "$served_limit" -ne "$rate_bytes" ] || [ "$served_bytes" -lt "$zip_size" ]; then
    echo "$1 was not served the ZIP over the limited link ($served_bytes bytes at limit $served_limit)" >&2; exit 1
  fi
}

# Once: the updater's folder and the other client's tree hold the same names, kinds and contents.
trees_compared=""
compare_trees() {
  [ -z "$trees_compared" ] || return 0
  if ! diff <(cd "$work/updater" && find . ! -name '.updating-*' -printf '%P %y\n' | LC_ALL=C sort) \
            <(cd "$pipeline_dest" && find . -printf '%P %y\n' | LC_ALL=C sort) >/dev/null ||
     ! diff -r -x '.updating-*' "$work/updater" "$pipeline_dest" >/dev/null; then
    echo "the updater's tree and the pipeline's differ" >&2; exit 1
  fi
  trees_compared=yes
  echo "trees: the updater's folder and the pipeline's DEST hold the same $expected_files files, names and contents"
}

# The first half of every pair: one updater run from fresh folders. Sets u_wall, u_cpu, u_peak, u_served.
updater_half() {
  local before
  before=$(log_lines)
  fresh_folders
  run_measured "${updater_command[@]}"
  check_updater_run
  u_wall=$wall; u_cpu=$cpu; u_peak=$peak
  served_since "$before"
  u_served=$served_s
  if [ "$mode" = limited ]; then check_served_limited "the updater"; fi
}

# The second half without a limit: the whole pipeline, with its three phases.
pipeline_half() {
  run_measured bash -c "$pipeline_script" pipeline "$pipeline_zip" "$url" "$pipeline_dest" "$work/md5.txt" \
    "$work/phases.txt"
  check_pipeline_run
  other_wall=$wall; other_cpu=$cpu
  read -r t0 t1 t2 t3 < "$work/phases.txt"
  read -r curl_s md5_s unzip_s < <(awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" \
    'BEGIN { printf "%.2f %.2f %.2f\n", b - a, c - b, d - c }')
  compare_trees
}

# The second half over the limited link: the download alone. Its file is checked afterwards, untimed, and
# unpacked once for the comparison of the trees when no unlimited pair has made one.
curl_half() {
  local before
  before=$(log_lines)
  run_measured curl -sS -f -o "$pipeline_zip" "$limited_url"
  other_wall=$wall; other_cpu=$cpu
  if [ "$status" -ne 0 ] || [ "$(md5sum "$pipeline_zip" | cut -d' ' -f1)" != "$zip_md5" ]; then
    echo "curl -o failed (exit status $status) or wrote other bytes; its output:" >&2; cat "$work/output.txt" >&2; exit 1
  fi
  served_since "$before"
  c_served=$served_s
  check_served_limited "curl -o"
  if [ -z "$trees_compared" ]; then unzip -q "$pipeline_zip" -d "$pipeline_dest" && compare_trees; fi
}

print_pair() {
  local mib
  mib=$(awk -v k="$u_peak" 'BEGIN { print k / 1024 }')
  if [ "$mode" = limited ]; then
    printf '%-8s updater %6.2f s (cpu %5.2f s, peak %5.1f MiB; ZIP served in %.2f s)   curl -o %6.2f s (cpu %5.2f s; served in %.2f s)   ratio %s\n' \
      "$1" "$u_wall" "$u_cpu" "$mib" "$u_served" "$other_wall" "$other_cpu" "$c_served" "$ratio"
  else
    printf '%-8s updater %6.2f s (cpu %5.2f s, peak %5.1f MiB)   pipeline %6.2f s (cpu %5.2f s; curl %.2f, md5sum %.2f, unzip %.2f)   ratio %s\n' \
      "$1" "$u_wall" "$u_cpu" "$mib" "$other_wall" "$other_cpu" "$curl_s" "$md5_s" "$unzip_s" "$ratio"
  fi
}

# The warm-up and counted pairs of one mode (unlimited or limited): an updater run, then the other side.
run_pairs() {
  local i label
  ratios=(); updater_walls=(); other_walls=(); peaks=(); curls=(); md5s=(); unzips=(); u_serveds=(); c_serveds=()
  for ((i = 1; i <= warmup + pairs; ++i)); do
    updater_half
    if [ "$mode" = limited ]; then curl_half; else pipeline_half; fi
    ratio=$(awk -v u="$u_wall" -v p="$other_wall" 'BEGIN { printf "%.3f", u / p }')
    if [ "$i" -le "$warmup" ]; then label="warm-up"; else label="pair $((i - warmup))"; fi
    print_pair "$label"
    if [ "$i" -gt "$warmup" ]; then
      ratios+=("$ratio"); updater_walls+=("$u_wall"); other_walls+=("$other_wall"); peaks+=("$u_peak")
      curls+=("${curl_s:-}"); md5s+=("${md5_s:-}"); unzips+=("${unzip_s:-}")
      u_serveds+=("$u_served"); c_serveds+=("${c_served:-}")
    fi
  done
}

# ---------------------------------------------------------------------------------------------------------
# One more updater run, not counted, watched every 20 ms from outside through /proc (no process started
# per sample): the installer open for writing is the download; then, until the product folder appears, the
# verification (an opening of the installer for reading that gets past half of it counts as a full read);
# then the unpacking, until the installer is removed; then the end of the run (relaunch included). Sets
# phases_line.
watch_phases() {
  fresh_folders
  installer="$work/updater/Tesselo-2.0.zip"
  start=$EPOCHREALTIME
  "${updater_command[@]}" > "$work/output.txt" 2>&1 &
  watched=$!
  declare -A first=()
  phase="start"; first[start]=$start; opens=0; full_reads=0; read_fd=""; read_pos=-1; read_max=0
  end_read() { if [ -n "$read_fd" ]; then opens=$((opens + 1)); if ((read_max * 2 >= zip_size)); then full_reads=$((full_reads + 1)); fi; fi; }
  while read -r _ _ state _ 2>/dev/null < "/proc/$watched/stat" && [ "$state" != "Z" ]; do
    writing=""; reading_fd=""; reading_pos=""
    if [ -e "$installer" ]; then
      for fd in /proc/"$watched"/fd/*; do
        if [[ "$fd" -ef "$installer" ]]; then
          pos=""; flags=""
          while read -r key value _; do
            case "$key" in pos:) pos=$value ;; flags:) flags=$value ;; esac
          done 2>/dev/null < "/proc/$watched/fdinfo/${fd##*/}" || true
          # A descriptor open for writing is the download once it has written (the updater keeps one more
          # open for writing, never moved from the start, for the file's lock until the install has ended).
          if [ -n "$flags" ] && (( (8#$flags & 3) != 0 )); then
            if [ -n "$pos" ] && ((pos > 0)); then writing=yes; fi
          else reading_fd=${fd##*/}; reading_pos=$pos; fi
        fi
      done
    fi
    if [ -n "$writing" ]; then now="download"
    elif [ -e "$work/updater/Tesselo.app" ]; then now=$([ -e "$installer" ] && echo "unpack" || echo "end")
    elif [ -e "$installer" ]; then now=$([ "$phase" = "start" ] && echo "download" || echo "verify")
    else now=$phase
    fi
    if [ "$now" = "verify" ] && [ -n "$reading_pos" ]; then
      if [ "$reading_fd" != "$read_fd" ] || ((reading_pos < read_pos)); then end_read; read_fd=$reading_fd; read_max=0; fi
      read_pos=$reading_pos
      ((reading_pos > read_max)) && read_max=$reading_pos
    fi
    if [ "$now" != "$phase" ] && [ -z "${first[$now]:-}" ]; then first[$now]=$EPOCHREALTIME; phase=$now; fi
    if failed_install; then stop "$watched"; fi
    pause 0.02
  done
  end_read
  wait "$watched" || true
  finish=$EPOCHREALTIME
  status=0
  check_updater_run
  phases_line=""
  previous=""
  for name in start download verify unpack end; do
    [ -n "${first[$name]:-}" ] || continue
    if [ -n "$previous" ]; then
      phases_line+="$(awk -v a="${first[$previous]}" -v b="${first[$name]}" -v n="$previous" 'BEGIN { printf "%s %.2f s, ", n, b - a }')"
    fi
    previous=$name
  done
  phases_line+="$(awk -v a="${first[$previous]}" -v b="$finish" -v n="$previous" 'BEGIN { printf "%s %.2f s", n, b - a }')"
}

# ---------------------------------------------------------------------------------------------------------
# The medians of one mode's counted pairs, its ratio and the watched run, kept to be printed at the end;
# ratio_lines gathers each mode's ratio under a label that says what it divides.
med() { printf '%s\n' "$@" | median; }
declare -A summary=()
ratio_lines=""
summarize() {
  local lines spread mib over
  spread=$(printf 'median %.3f (min %.3f, max %.3f)' "$(med "${ratios[@]}")" \
    "$(printf '%s\n' "${ratios[@]}" | sort -g | head -n 1)" "$(printf '%s\n' "${ratios[@]}" | sort -g | tail -n 1)")
  if [ "$mode" = limited ]; then
    lines=$(printf 'median of %d pairs limited to %s MB/s: updater %.2f s (ZIP served in %.2f s), curl -o %.2f s (served in %.2f s); %.1f MB at %s MB/s take %.2f s\n' \
      "$pairs" "$rate" "$(med "${updater_walls[@]}")" "$(med "${u_serveds[@]}")" "$(med "${other_walls[@]}")" \
      "$(med "${c_serveds[@]}")" "$(awk -v s="$zip_size" 'BEGIN { print s / 1e6 }')" "$rate" \
      "$(awk -v s="$zip_size" -v r="$rate_bytes" 'BEGIN { print s / r }')")
    lines+=$'\n'"ratio updater / curl -o, limited to $rate MB/s: $spread"
    ratio_lines+="limited to $rate MB/s: updater / curl -o: $spread"$'\n'
  else
    lines=$(printf 'median of %d pairs: updater %.2f s, pipeline %.2f s (curl %.2f, md5sum %.2f, unzip %.2f)\n' "$pairs" \
      "$(med "${updater_walls[@]}")" "$(med "${other_walls[@]}")" "$(med "${curls[@]}")" "$(med "${md5s[@]}")" \
      "$(med "${unzips[@]}")")
    lines+=$'\n'"ratio updater / pipeline: $spread"
    ratio_lines+="unlimited: updater / (curl -o && md5sum && unzip): $spread"$'\n'
  fi
  mib=$(printf 'updater peak memory: median %.1f MiB (max %.1f MiB)' "$(med "${peaks[@]}" | awk '{ print $1 / 1024 }')" \
    "$(printf '%s\n' "${peaks[@]}" | sort -g | tail -n 1 | awk '{ print $1 / 1024 }')")
  lines+=$'\n'"$mib"
  if [ "$mode" = limited ]; then over=" over the limited link"; else over=""; fi
  lines+=$'\n'"updater phases (one more run$over, watched, not counted): $phases_line; installer opened for reading $opens time(s) before the unpacking, $full_reads of them read through"
  summary[$mode]=$lines
}

for mode in "${modes[@]}"; do
  if [ "$mode" = limited ]; then
    describe "$limited_url"
    echo "pairs over the link limited to $rate MB/s: the updater against curl -o alone"
  else
    describe "$url"
    [ ${#modes[@]} -eq 1 ] || echo "pairs without a limit: the updater against curl -o && md5sum && unzip"
  fi
  run_pairs
  watch_phases
  summarize
done

for mode in "${modes[@]}"; do
  echo
  echo "${summary[$mode]}"
done
if [ ${#modes[@]} -gt 1 ]; then
  echo
  printf '%s' "$ratio_lines"
fi
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
