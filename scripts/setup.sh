#!/usr/bin/env bash
# Installs the Debian packages and builds the static Windows dependencies (libcurl, minizip,
# the 7z decoder, GoogleTest) for i686 and x86_64 into build/deps; skips what is already there, and
# takes them from the machine's cache of earlier builds (outside the work tree) when it has them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$root/build/deps
src=$deps/src
jobs=$(nproc)
# Built dependencies of every clone on this machine, one folder per key of what builds them.
cache=${QX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/qxplayer-installer}

# The release executable is 32-bit: the tests run it under WOW64, which needs the i386 half of Wine
# (wine32:i386). It must be installed before any prefix is made; a prefix made without it lacks
# syswow64 and can never start a 32-bit program.
# tinyproxy: the tests start their own on a free port with their own settings; whether the package's
# service runs on its default port makes no difference to them.
packages=(mingw-w64 g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386 fonts-wine xvfb xauth
  libz-mingw-w64-dev rapidjson-dev osslsigncode imagemagick 7zip dpkg-dev googletest cmake make
  openssl python3 curl fonts-wqy-microhei ca-certificates librsvg2-bin xdotool tinyproxy ccache locales)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture for the 32-bit half of Wine"
  dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed' || missing+=("$p")
done

enable_sources() {
  local f=/etc/apt/sources.list.d/debian.sources
  if [ -f "$f" ] && grep -q '^Types: deb$' "$f"; then
    sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"
    apt-get update -q
  elif [ ! -f "$f" ] && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >> /etc/apt/sources.list
    apt-get update -q
  fi
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  enable_sources
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The source packages that the libraries are built from, and the version of each that apt fetches.
source_packages=(curl 7zip zlib/bookworm)
source_dsc() {  # $1 = apt source package: the .dsc file name that `apt-get source` fetches now
  apt-get source --print-uris -q "$1" 2>/dev/null | awk '$2 ~ /\.dsc$/ { print $2; exit }'
}

# The tests' Chinese machine runs Wine in the host locale zh_CN.UTF-8, which gives it code page 936.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  echo "setup: generating the zh_CN.UTF-8 locale"
  localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

# Source packages are fetched once into build/deps/src, again when apt offers another version.
fetch_source() {  # $1 = apt source package, $2 = folder glob it unpacks to
  local dsc
  dsc=$(source_dsc "$1")
  if ! compgen -G "$src/$2" >/dev/null || { [ -n "$dsc" ] && [ ! -f "$src/$dsc" ]; }; then
    enable_sources
    rm -rf "$src"/$2
    mkdir -p "$src"
    (cd "$src" && apt-get source -q "$1") >&2
  fi
  compgen -G "$src/$2" | head -n 1
}

# What the built libraries depend on: this script, the cross toolchain files, the source package
# versions, and the compilers and packages that build or feed them. Any change gives a new key.
deps_key() {
  local package
  {
    cat "$root/scripts/setup.sh" "$root"/cmake/toolchain-*.cmake
    for package in "${source_packages[@]}"; do printf '%s %s\n' "$package" "$(source_dsc "$package")"; done
    dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix \
      gcc-mingw-w64-i686-posix gcc-mingw-w64-x86-64-posix mingw-w64-common libz-mingw-w64-dev googletest cmake
  } | sha256sum | cut -c1-16
}

# A dependency is rebuilt when the stamp in its marker file differs from how it is built now, so that
# a tree built with older options does not keep a stale library.
is_built() {  # $1 marker file, $2 stamp
  [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]
}

# C flags of the dependencies: each function in its own section for the product's --gc-sections.
# On i686 also no unwind tables. There they are DWARF data that serves only to carry a C++
# exception through a function, and none can pass through these C libraries: the product catches
# no exception around a call into them, so one thrown in a callback ends the process either way.
# ld keeps every function that has such data, so leaving it out also lets --gc-sections drop unused
# C code. On x86_64 the tables are the SEH unwind data that Windows itself relies on: they stay.
dep_c_flags() {  # $1 = arch
  local flags="-ffunction-sections -fdata-sections"
  [ "$1" = i686 ] && flags+=" -fno-asynchronous-unwind-tables"
  printf '%s' "$flags"
}

# libcurl, size-optimised. Beyond HTTP(S) only what the product asks of it stays: no cookies, MIME
# forms, alt-svc, HSTS, DoH, netrc, date parsing, progress meter, header API, option-name API, unix
# sockets, Digest/NTLM/Negotiate (the product never changes the Basic-only default of
# CURLOPT_HTTPAUTH/PROXYAUTH), nor zlib (the product never sets CURLOPT_ACCEPT_ENCODING, so no body
# is ever decoded). Proxies stay.
curl_options=(
  -DCMAKE_BUILD_TYPE=MinSizeRel
  -DBUILD_SHARED_LIBS=OFF -DCURL_STATICLIB=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON
  -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF
  -DCURL_ZLIB=OFF -DCURL_USE_LIBPSL=OFF -DENABLE_UNIX_SOCKETS=OFF
  -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_MIME=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON
  -DCURL_DISABLE_DOH=ON -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_PARSEDATE=ON
  -DCURL_DISABLE_PROGRESS_METER=ON -DCURL_DISABLE_GETOPTIONS=ON -DCURL_DISABLE_CRYPTO_AUTH=ON
  -DCURL_DISABLE_NTLM=ON
  -DENABLE_UNICODE=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
)

build_curl() {  # $1 = arch
  local arch=$1 out=$deps/$1 dir stamp cflags
  # The C runtime's own sscanf, as in builds with Microsoft's compiler, rather than MinGW's larger one.
  cflags="$(dep_c_flags "$arch") -DCURL_DISABLE_HEADERS_API -D__USE_MINGW_ANSI_STDIO=0"
  stamp="curl $cflags ${curl_options[*]}"
  is_built "$out/.curl-done" "$stamp" && return 0
  dir=$(fetch_source curl 'curl-[0-9]*/')
  rm -rf "$deps/work/curl-$arch"
  # Schannel TLS; no CA path baked in from the build host.
  cmake -S "$dir" -B "$deps/work/curl-$arch" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" -DCMAKE_INSTALL_PREFIX="$out" \
    "-DCMAKE_C_FLAGS=$cflags" "${curl_options[@]}" > "$deps/work/curl-$arch.log" 2>&1
  cmake --build "$deps/work/curl-$arch" -j "$jobs" >> "$deps/work/curl-$arch.log" 2>&1
  cmake --install "$deps/work/curl-$arch" >> "$deps/work/curl-$arch.log" 2>&1
  printf '%s\n' "$stamp" > "$out/.curl-done"
}

# Small C libraries are compiled file by file into one static archive, size-optimised.
c_archive_flags() {  # $1 = arch
  printf '%s' "-Os $(dep_c_flags "$1")"
}

build_c_archive() {  # $1 arch, $2 archive name, $3 source folder, $4 extra flags, rest = sources
  local arch=$1 name=$2 dir=$3 flags=$4; shift 4
  local obj=$deps/work/$name-$arch cc=$arch-w64-mingw32-gcc-posix
  rm -rf "$obj"; mkdir -p "$obj" "$deps/$arch/lib"
  for f in "$@"; do
    # shellcheck disable=SC2086
    "$cc" $(c_archive_flags "$arch") -c $flags -I"$dir" -I"/usr/$arch-w64-mingw32/include" "$dir/$f" -o "$obj/${f%.c}.o"
  done
  rm -f "$deps/$arch/lib/lib$name.a"
  "$arch-w64-mingw32-ar" rcs "$deps/$arch/lib/lib$name.a" "$obj"/*.o
}

minizip_flags="-DNOCRYPT -DNOUNCRYPT"
minizip_sources=(zip.c unzip.c ioapi.c iowin32.c)

build_minizip() {
  local arch=$1 out=$deps/$1 dir stamp
  stamp="minizip $(c_archive_flags "$arch") $minizip_flags ${minizip_sources[*]}"
  is_built "$out/.minizip-done" "$stamp" && return 0
  dir=$(fetch_source zlib/bookworm 'zlib-[0-9]*/')/contrib/minizip
  build_c_archive "$arch" minizip "$dir" "$minizip_flags" "${minizip_sources[@]}"
  mkdir -p "$out/include/minizip"
  cp "$dir"/{zip.h,unzip.h,ioapi.h,iowin32.h} "$out/include/minizip/"
  printf '%s\n' "$stamp" > "$out/.minizip-done"
}

# The reader of the skin, which scripts/pack-skin.sh packs with LZMA2 alone: no PPMd and no
# branch or delta filters.
sevenzip_flags="-DZ7_NO_METHODS_FILTERS"
sevenzip_sources=(7zAlloc.c 7zArcIn.c 7zBuf.c 7zBuf2.c 7zCrc.c 7zCrcOpt.c 7zDec.c 7zFile.c 7zStream.c
  Bcj2.c CpuArch.c Lzma2Dec.c LzmaDec.c)

build_7z() {
  local arch=$1 out=$deps/$1 dir stamp
  stamp="7zdec $(c_archive_flags "$arch") $sevenzip_flags ${sevenzip_sources[*]}"
  is_built "$out/.7zdec-done" "$stamp" && return 0
  dir=$(fetch_source 7zip '7zip-[0-9]*/')/C
  build_c_archive "$arch" 7zdec "$dir" "$sevenzip_flags" "${sevenzip_sources[@]}"
  mkdir -p "$out/include/7z"
  cp "$dir"/*.h "$out/include/7z/"
  printf '%s\n' "$stamp" > "$out/.7zdec-done"
}

build_gtest() {
  local arch=$1 out=$deps/$1
  [ -f "$out/.gtest-done" ] && return 0
  rm -rf "$deps/work/gtest-$arch"
  cmake -S /usr/src/googletest -B "$deps/work/gtest-$arch" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$out" -Dgtest_disable_pthreads=OFF \
    > "$deps/work/gtest-$arch.log" 2>&1
  cmake --build "$deps/work/gtest-$arch" -j "$jobs" >> "$deps/work/gtest-$arch.log" 2>&1
  cmake --install "$deps/work/gtest-$arch" >> "$deps/work/gtest-$arch.log" 2>&1
  touch "$out/.gtest-done"
}

mkdir -p "$deps/work"
# RapidJSON is header-only: give the cross compiler its folder alone, not all of /usr/include.
mkdir -p "$deps/common/include"
[ -e "$deps/common/include/rapidjson" ] || ln -s /usr/include/rapidjson "$deps/common/include/rapidjson"

# The key needs the source lists: on a machine where they were never enabled, apt knows no versions.
enable_sources
key=$(deps_key)
entry=$cache/deps-$key
deps_whole() {  # $1 = folder holding x86_64/ and i686/
  local arch marker
  for arch in x86_64 i686; do
    for marker in gtest minizip 7zdec curl; do [ -f "$1/$arch/.$marker-done" ] || return 1; done
  done
}
if [ "$(cat "$deps/.key" 2>/dev/null)" = "$key" ] && deps_whole "$deps"; then
  echo "setup: dependencies ready in build/deps"
  exit 0
fi
if [ -f "$entry/.complete" ] && deps_whole "$entry"; then
  for arch in x86_64 i686; do
    rm -rf "${deps:?}/$arch"
    cp -a "$entry/$arch" "$deps/$arch"
  done
  printf '%s\n' "$key" > "$deps/.key"
  echo "setup: dependencies ready in build/deps (from the cache $entry)"
  exit 0
fi

trap 'echo "setup: a dependency failed to build; logs are in build/deps/work/" >&2' ERR
for arch in x86_64 i686; do
  for step in gtest minizip 7z curl; do
    "build_$step" "$arch"
  done
done
printf '%s\n' "$key" > "$deps/.key"
# Into the cache whole or not at all: a setup stopped half-way leaves nothing another clone would take.
if mkdir -p "$cache" 2>/dev/null; then
  scratch=$(mktemp -d "$cache/.deps-$key.XXXXXX")
  cp -a "$deps/x86_64" "$deps/i686" "$scratch/" && touch "$scratch/.complete" &&
    { mv -T "$scratch" "$entry" 2>/dev/null || rm -rf "$scratch"; }
fi
echo "setup: dependencies ready in build/deps"
