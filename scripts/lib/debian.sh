# SPDX-License-Identifier: MIT
# The source package in debian/, as scripts/package and the gates that
# build it (scripts/gates/source-package, autopkgtest, reproducible) make
# and read it.
# shellcheck shell=bash

# Debian packages, each for a reason docs/DEVELOPING.md gives. What building
# the source package needs besides its Build-Depends (debian/control):
DEBIAN_PACKAGES=(debhelper)                        # dh and its CMake support
# What the gates that build it in a chroot need:
CHROOT_PACKAGES=(
  mmdebstrap                                       # the Debian 12 chroot's tarball
  uidmap                                           # newuidmap: the chroot's users in a user namespace
)
SBUILD_PACKAGES=(sbuild)                           # the build in a clean chroot
AUTOPKGTEST_PACKAGES=(autopkgtest)                 # debian/tests/, against the installed packages
REPROTEST_PACKAGES=(
  reprotest diffoscope-minimal                     # two builds, one varied, and how they differ
  disorderfs faketime locales-all sudo             # the variations: file order, time, locale, user
)

# Installs the source package's Build-Depends that are missing, the test
# suite's included, as dpkg-checkbuilddeps reads them from debian/control.
install_build_depends() {
  install_missing dpkg-dev
  local unmet
  unmet=$(cd "$ROOT" && dpkg-checkbuilddeps 2>&1 | sed -n 's/.*Unmet build dependencies: //p') || true
  [ -n "$unmet" ] || return 0
  # Versions and build profiles dropped: Debian 12's packages meet them.
  # shellcheck disable=SC2046 # a list of package names
  install_missing $(sed 's/([^)]*)//g; s/<[^>]*>//g' <<<"$unmet")
}

# The package's version, as debian/changelog gives it.
source_package_version() {
  dpkg-parsechangelog -l "$ROOT/debian/changelog" -S Version
}

# Makes the source package (.dsc and .tar.xz) of the last commit in the
# folder given, afresh, leaving the unpacked tree beside it. Sets
# SOURCE_PACKAGE_DSC and SOURCE_PACKAGE_TREE.
make_source_package() {
  local dir=$1 version
  version=$(source_package_version)
  rm -rf "$dir"
  mkdir -p "$dir"
  git -C "$ROOT" archive --prefix="teapot-viewer-$version/" HEAD | tar -x -C "$dir"
  (cd "$dir" && dpkg-source --build "teapot-viewer-$version" >/dev/null)
  SOURCE_PACKAGE_DSC=$dir/teapot-viewer_$version.dsc
  SOURCE_PACKAGE_TREE=$dir/teapot-viewer-$version
}

# sbuild and autopkgtest map the chroot's users to the caller's subordinate
# ones (/etc/subuid, /etc/subgid). Debian gives every user made by adduser a
# range, but not root: as root, a range is given to it once here; anyone
# else without one is told how to get one.
ensure_subordinate_ids() {
  local user
  user=$(id -un)
  if grep -q "^$user:" /etc/subuid 2>/dev/null && grep -q "^$user:" /etc/subgid 2>/dev/null; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    say "$user has no subordinate user and group ids; as root, give it some, then run this again:"
    say "  usermod --add-subuids 100000-165535 --add-subgids 100000-165535 $user"
    exit 1
  fi
  say "Giving root the subordinate ids 100000-165535 for user namespaces"
  usermod --add-subuids 100000-165535 --add-subgids 100000-165535 root
}

# A Debian 12 chroot as a tarball, as sbuild and autopkgtest unpack it, made
# once with mmdebstrap from the archive the machine installs from, holding
# what a build daemon's holds (the buildd variant: essential packages and
# build-essential).
make_bookworm_chroot() {
  local tarball=$1
  [ -f "$tarball" ] && return 0
  say "== a Debian 12 chroot, by mmdebstrap, into $tarball"
  # The format is named: mmdebstrap would take it from the file's name, and
  # the .part behind it would make a folder.
  mmdebstrap --variant=buildd --format=tar --skip=output/mknod bookworm "$tarball.part" \
    "deb $(bookworm_archive) bookworm main" >"$tarball.log" 2>&1 || {
    tail -n 20 "$tarball.log" >&2
    say "mmdebstrap failed; its log is $tarball.log"
    exit 1
  }
  mv "$tarball.part" "$tarball"
}

# Makes the source package of the last commit in the folder given and
# builds the binary packages from it there, as a user builds them: without
# the test suite (the source-package gate runs it) and without the
# debugging symbol packages. dpkg-buildpackage takes the packages' time
# from debian/changelog, so a SOURCE_DATE_EPOCH of the caller's is not
# passed on. Sets what make_source_package sets.
build_binary_packages() {
  local dir=$1
  install_missing "${DEBIAN_PACKAGES[@]}"
  install_build_depends
  make_source_package "$dir"
  (
    cd "$SOURCE_PACKAGE_TREE"
    env -u SOURCE_DATE_EPOCH DEB_BUILD_OPTIONS="nocheck noautodbgsym parallel=$(nproc)" \
      dpkg-buildpackage --build=binary --no-sign >../dpkg-buildpackage.log 2>&1
  ) || {
    tail -n 40 "$dir/dpkg-buildpackage.log" >&2
    say "FAIL: dpkg-buildpackage failed; its whole output is in $dir/dpkg-buildpackage.log"
    exit 1
  }
}
