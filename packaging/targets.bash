# The table of cmake/targets for the scripts that build for every architecture (.ci/cross,
# packaging/release, packaging/check-deb), and what a Debian machine lacks for them. Sourced.

divcheck_targets=$(dirname "${BASH_SOURCE[0]}")/../cmake/targets

# The architectures' names, one a line.
target_names() {
  awk '!/^#/ && NF {print $1}' "$divcheck_targets"
}

# The architectures that Debian 12 carries, for which a Debian package is built; one a line.
deb_target_names() {
  awk '!/^#/ && NF && $6 == "yes" {print $1}' "$divcheck_targets"
}

# NAME's GNU triple, emulator and musl triple (- where Debian has none), on one line; nothing
# for a name not in the table.
target_fields() {
  awk -v t="$1" '$1 == t {print $2, $4, $5}' "$divcheck_targets"
}

# Adds to the array `missing` the Debian packages that building for NAME... and running what is
# built there need: the cross compiler, qemu-user and musl. Makes each architecture with musl
# known to dpkg on the way, so that apt can install its musl-dev.
add_missing_for_targets() {
  local t triple emulator musl
  for t; do
    read -r triple emulator musl < <(target_fields "$t") || true
    if [ -z "${triple:-}" ]; then
      echo "unknown architecture $t (see cmake/targets)" >&2
      return 2
    fi
    command -v "$triple-g++" >/dev/null || missing+=("g++-$triple")
    command -v "$emulator-static" >/dev/null || missing+=(qemu-user-static)
    if [ "$musl" != - ] && [ ! -f "/usr/lib/$musl/rcrt1.o" ]; then
      add_architecture "$t"
      missing+=("musl-dev:$t")
    fi
  done
}

# Adds to `missing` the C library of each architecture NAME..., installed beside this machine's
# through multiarch: what dpkg-shlibdeps reads a package's Depends from, and what the package's
# program runs on. It must be the same version as this machine's own, which the archive may
# carry for some architectures only in an earlier point release: that version is asked for.
add_missing_debian_libc() {
  local t version
  version=$(dpkg-query -W -f='${Version}' "libc6:$(dpkg --print-architecture)")
  for t; do
    dpkg-query -W -f='${db:Status-Status}' "libc6:$t" 2>/dev/null | grep -qx installed && continue
    add_architecture "$t"
    missing+=("libc6:$t=$version")
  done
}

# The architectures NAME... whose C library can stand beside this machine's: installed, or
# carried by the archive at this machine's version (multiarch asks for the same version on
# every architecture). One a line; each other is named on standard error. Reads the package
# lists: update them after adding the architectures.
debian_libc_available() {
  local t version
  version=$(dpkg-query -W -f='${Version}' "libc6:$(dpkg --print-architecture)")
  for t; do
    if dpkg-query -W -f='${db:Status-Status}' "libc6:$t" 2>/dev/null | grep -qx installed ||
       apt-cache show "libc6:$t=$version" 2>/dev/null | grep '^Package:' >/dev/null; then
      echo "$t"
    else
      echo "the archive carries no libc6:$t at this machine's version, $version" >&2
    fi
  done
}

add_architecture() {
  dpkg --print-foreign-architectures | grep -qx "$1" || dpkg --add-architecture "$1"
}

# Installs the packages in `missing`, if any.
install_missing() {
  [ ${#missing[@]} -gt 0 ] || return 0
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    $(printf '%s\n' "${missing[@]}" | sort -u)
}
