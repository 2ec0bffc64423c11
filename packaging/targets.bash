# The table of cmake/targets for the scripts that build for every architecture (.ci/cross,
# packaging/release), and what a Debian machine lacks for them. Sourced from the project root.

# The architectures' names, one a line.
target_names() {
  awk '!/^#/ && NF {print $1}' cmake/targets
}

# NAME's GNU triple, emulator and musl triple (- where Debian has none), on one line; nothing
# for a name not in the table.
target_fields() {
  awk -v t="$1" '$1 == t {print $2, $4, $5}' cmake/targets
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
      dpkg --print-foreign-architectures | grep -qx "$t" || dpkg --add-architecture "$t"
      missing+=("musl-dev:$t")
    fi
  done
}

# Installs the packages in `missing`, if any.
install_missing() {
  [ ${#missing[@]} -gt 0 ] || return 0
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    $(printf '%s\n' "${missing[@]}" | sort -u)
}
