#!/usr/bin/env bash
# What users get: an install tree moved elsewhere after `cmake --install`, and
# a copy of the single jar alone on the class path, each start Python and make
# a call; the errors a user can meet while loading are clear Java errors.
#   dist_test.sh BUILD_DIR SOURCE_DIR VERSION [carried]   (PELSOR_JAVA, PELSOR_PYTHON set)
# With "carried", only that the single jar carries PELSOR_PYTHON's version
# and starts it when nothing else chooses.
set -uo pipefail
build=$1 source=$2 version=$3 mode=${4:-all}
java=$PELSOR_JAVA python=$PELSOR_PYTHON
pyver=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
probe=$source/tests/dist/Probe.java
tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAIL: $1" >&2
  [ -n "${2:-}" ] && printf '%s\n' "$2" | sed 's/^/    /' >&2
  failures=$((failures + 1))
}

# run <name> <expected text> <command...>: the output must hold the text.
run() {
  local name=$1 expected=$2 out
  shift 2
  out=$("$@" 2>&1)
  if grep -q -F -- "$expected" <<<"$out" && ! grep -q -E 'WARNING in native method|FATAL ERROR in native method|hs_err' <<<"$out"; then
    echo "ok: $name"
  else
    fail "$name: expected \"$expected\"" "$out"
  fi
}

# A clean process: no paths into the build, a home of its own; only the
# sanitizer build's runtime and options are kept.
keep=()
for v in LD_PRELOAD ASAN_OPTIONS UBSAN_OPTIONS; do
  [ -n "${!v:-}" ] && keep+=("$v=${!v}")
done
clean() {
  env -i PATH=/usr/bin:/bin HOME="$tmp/home" XDG_CACHE_HOME="$tmp/home/.cache" PELSOR_PYTHON="$python" \
    "${keep[@]}" "$@"
}
mkdir -p "$tmp/home"

# The single jar, copied alone, with nothing set: the Python a shell's
# python3 is starts; a bare python3.X is looked up on PATH.
mkdir -p "$tmp/app" "$tmp/bin"
cp "$build/dist/pelsor-$version.jar" "$tmp/app/"
jar=$tmp/app/pelsor-$version.jar
ln -s "$python" "$tmp/bin/python3"
ln -s "$python" "$tmp/bin/python$pyver"
run "single jar: python3 on PATH" "python $pyver executable $tmp/bin/python3" \
  clean env -u PELSOR_PYTHON PATH="$tmp/bin" "$java" -cp "$jar" "$probe"
run "single jar: pelsor.python=python$pyver on PATH" "python $pyver executable $tmp/bin/python$pyver" \
  clean env -u PELSOR_PYTHON PATH="$tmp/bin" "$java" -Dpelsor.python="python$pyver" -cp "$jar" "$probe"
if [ "$mode" = carried ]; then
  [ "$failures" = 0 ] || { echo "$failures failed" >&2; exit 1; }
  exit 0
fi

# The install tree, moved after installing: nothing in it may point back.
cmake --install "$build" --prefix "$tmp/installed" >/dev/null || fail "cmake --install"
mv "$tmp/installed" "$tmp/moved"
for lib in "$tmp"/moved/lib/libpelsor_java-*.so "$tmp"/moved/lib/pelsor/python/java/pelsor.*.so; do
  if readelf -d "$lib" | grep -q -E 'RPATH|RUNPATH'; then fail "$(basename "$lib") carries a RUNPATH"; fi
done
jar=$tmp/moved/share/java/pelsor-$version.jar
run "moved install tree" "sum 5" clean "$java" -Xcheck:jni -Djava.library.path="$tmp/moved/lib" -cp "$jar" "$probe"
run "moved install tree: Python-started" "True" clean PYTHONPATH="$tmp/moved/lib/pelsor/python" JAVA_HOME="$(dirname "$(dirname "$java")")" \
  "$python" -c "import java; print(java.jclass('java.lang.Integer').parseInt('12') == 12)"

# The wheel, built offline and installed into a fresh virtual environment.
if (cd "$source" && PELSOR_BUILD=$build "$python" -m pip wheel --no-index --no-build-isolation --no-deps -q \
      -w "$tmp/wheels" .) >"$tmp/wheel.out" 2>&1 &&
    "$python" -m venv "$tmp/venv" >>"$tmp/wheel.out" 2>&1 &&
    "$tmp/venv/bin/python" -m pip install --no-index -q "$tmp"/wheels/pelsor-*.whl >>"$tmp/wheel.out" 2>&1; then
  run "wheel in a virtual environment" "12 $version" clean JAVA_HOME="$(dirname "$(dirname "$java")")" \
    "$tmp/venv/bin/python" -c "import java; print(java.jclass('java.lang.Integer').parseInt('12'), java.__version__)"
else
  fail "wheel" "$(cat "$tmp/wheel.out")"
fi

# The single jar, alone, as the settings choose.
run "single jar" "sum 5" clean "$java" -Xcheck:jni -cp "$jar" "$probe"
run "single jar: versions" "pelsor $version java $version" clean "$java" -cp "$jar" "$probe"
run "single jar: sys.executable" "python $pyver executable $python" clean "$java" -cp "$jar" "$probe"
cache=$tmp/home/.cache/pelsor
mode=$(stat -c %a "$cache")
[ "$mode" = 700 ] && echo "ok: cache is private" || fail "cache directory mode $mode, not 700"

# Two JVMs extracting into one empty cache at once both start.
rm -rf "$cache"
clean "$java" -cp "$jar" "$probe" >"$tmp/a.out" 2>&1 &
clean "$java" -cp "$jar" "$probe" >"$tmp/b.out" 2>&1
wait
for f in a b; do
  grep -q "sum 5" "$tmp/$f.out" && echo "ok: concurrent start $f" || fail "concurrent start $f" "$(cat "$tmp/$f.out")"
done
[ -z "$(find "$cache" -name '.extract-*')" ] && echo "ok: no leftover extraction" || fail "leftover extraction directories"

# The library named alone decides which Python starts; a pyenv's Python is
# found under $PYENV_ROOT (the clean home has no ~/.pyenv).
pyenv_env=()
case $python in */versions/*/bin/*) pyenv_env=(PYENV_ROOT="${python%/versions/*}") ;; esac
run "pelsor.library alone" "python $pyver executable" clean env -u PELSOR_PYTHON "${pyenv_env[@]}" "$java" \
  -Dpelsor.library="$tmp/moved/lib/libpelsor_java-$pyver.so" -cp "$tmp/moved/share/java/pelsor-$version.jar" "$probe"

# Errors while loading.
run "a version not built" "was asked for (pelsor.python=3.99), but pelsor was not built for it" \
  clean "$java" -Dpelsor.python=3.99 -cp "$jar" "$probe"
mkdir -p "$tmp/nolib/bin"
cp /bin/true "$tmp/nolib/bin/python$pyver"
if [ ! -e "/usr/lib/x86_64-linux-gnu/libpython$pyver.so.1.0" ] && [ ! -e "/usr/lib/libpython$pyver.so.1.0" ]; then
  run "libpython not found" "libpython$pyver.so.1.0 not found beside $tmp/nolib/bin/python$pyver" \
    clean "$java" -Dpelsor.python="$tmp/nolib/bin/python$pyver" -cp "$jar" "$probe"
fi
touch "$tmp/file"
run "cache not writable" "is not writable" clean "$java" -Dpelsor.cache="$tmp/file/cache" -cp "$jar" "$probe"
run "cache not writable: what to set" "set pelsor.cache (or PELSOR_CACHE)" \
  clean "$java" -Dpelsor.cache="$tmp/file/cache" -cp "$jar" "$probe"
if [ "$(id -u)" = 0 ]; then
  mkdir -m 700 "$tmp/foreign"
  chown nobody "$tmp/foreign"
  run "cache owned by another user" "is owned by nobody" clean "$java" -Dpelsor.cache="$tmp/foreign" -cp "$jar" "$probe"
fi
mkdir -m 777 "$tmp/shared"
run "cache writable by others" "may be written by other users" \
  clean "$java" -Dpelsor.cache="$tmp/shared" -cp "$jar" "$probe"

# The cache's security: whoever may change a directory on the way to the
# code, or a file of it, could hand this JVM that code. Each case is a cache
# made by the test: <name> <expected text> <cache path> <setup commands>.
secure() {
  local name=$1 expected=$2 dir=$3 setup=$4
  (eval "$setup") || { fail "$name: setup"; return; }
  run "cache: $name" "$expected" clean "$java" -Dpelsor.cache="$dir" -cp "$jar" "$probe"
}
mkdir -m 1777 "$tmp/sticky"
secure "below a sticky world-writable directory" "sum 5" "$tmp/sticky/cache" :
mkdir -m 777 "$tmp/open"
secure "below a world-writable directory without the sticky bit" "may be written by other users" \
  "$tmp/open/cache" :
# Under a umask that lets the group write, what the first start writes (the
# bytecode of the java package too) must pass the second start's checks.
(umask 002 && clean "$java" -Dpelsor.cache="$tmp/umask" -cp "$jar" "$probe" >/dev/null 2>&1)
secure "reused after a start under umask 002" "sum 5" "$tmp/umask" "umask 002"
# A good cache, copied for each case that spoils a part of it.
good=$tmp/good
clean "$java" -Dpelsor.cache="$good" -cp "$jar" "$probe" >/dev/null 2>&1
spoil() { # spoil <name> <expected> <command run in the copy's version directory>
  local copy=$tmp/spoiled-$((++spoiled))
  cp -a "$good" "$copy"
  secure "$1" "$2" "$copy" "cd $copy/*/$pyver && $3"
}
spoiled=0
spoil "a group-writable directory below the version" "may be written by other users" "chmod g+w lib"
spoil "a group-writable file below the version" "may be written by other users" "chmod g+w python/java/_collections.py"
spoil "a library replaced by a symbolic link" "is a symbolic link" \
  "mv lib/libpelsor_java-$pyver.so ../moved.so && ln -s ../moved.so lib/libpelsor_java-$pyver.so"
spoil "a file of the package missing" "lacks python/java/_collections.py" "rm python/java/_collections.py"
# The caches of other jar contents go once no JVM uses them: A's stays
# while a JVM runs from it, and the first start of C removes A's and B's.
contents() { # contents <jar> <copy> <n>: a copy whose index ends in n more empty lines
  "$python" - "$1" "$2" "$3" <<'EOF'
import sys, zipfile
src, dst, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
with zipfile.ZipFile(src) as a, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as b:
    for i in a.infolist():
        data = a.read(i)
        b.writestr(i, data + b"\n" * n if i.filename.endswith("/native/linux-x86_64/index") else data)
EOF
}
contents "$jar" "$tmp/b.jar" 1 && contents "$jar" "$tmp/c.jar" 2
stale=$tmp/stale
mkfifo "$tmp/hold"
clean "$java" -Dpelsor.cache="$stale" -cp "$jar" "$probe" "" wait <"$tmp/hold" >"$tmp/held.out" 2>&1 &
held=$!
exec 3>"$tmp/hold"
for _ in $(seq 600); do grep -q "^package" "$tmp/held.out" && break; sleep 0.1; done
clean "$java" -Dpelsor.cache="$stale" -cp "$tmp/b.jar" "$probe" >/dev/null 2>&1
n=$(find "$stale" -mindepth 1 -maxdepth 1 -name "$version-*" | wc -l)
[ "$n" = 2 ] && echo "ok: cache in use stays" || fail "cache in use stays: $n caches" "$(ls -la "$stale"; cat "$tmp/held.out")"
exec 3>&-
wait "$held"
run "cache of C" "sum 5" clean "$java" -Dpelsor.cache="$stale" -cp "$tmp/c.jar" "$probe"
left=$(find "$stale" -mindepth 1 -maxdepth 1 | sed "s|$stale/||" | sort | tr '\n' ' ')
[ "$(echo "$left" | wc -w)" = 1 ] && echo "ok: unused caches removed" || fail "unused caches removed: $left"

if [ "$(id -u)" = 0 ]; then
  # A link in a sticky directory, owned by another user, who may replace it
  # at any time: the cache is used by the real path it names at start-up.
  mkdir -m 700 "$tmp/mine"
  ln -s "$tmp/mine" "$tmp/sticky/link"
  chown -h nobody "$tmp/sticky/link"
  secure "through another user's link, by its real path" "package $tmp/mine/" "$tmp/sticky/link" :
  mkdir -m 755 "$tmp/theirs"
  chown nobody "$tmp/theirs"
  secure "below a directory of another user" "owned by nobody" "$tmp/theirs/cache" :
  spoil "a file below the version owned by another user" "owned by nobody" "chown nobody python/java/_jvm.py"
else
  echo "skip: the cases of another user's link and directories need root (chown)"
fi

[ "$failures" = 0 ] || { echo "$failures failed" >&2; exit 1; }
