#!/usr/bin/env bash
# Makes or refreshes the signed apt and rpm repositories in one folder,
# ready to be copied to any static web server:
#   scripts/repository.sh REPOSITORY [PACKAGE.deb|PACKAGE.rpm ...]
# adds the packages given (earlier versions stay: an administrator may pin
# one), signs every .rpm that this key has not signed, writes both indexes
# afresh from all the folder holds and signs them, and writes what an
# administrator adds to a machine: the public key
# (palavero-archive-keyring.gpg and .asc) and, once the address is known,
# palavero.sources for apt and palavero.repo for dnf.
#
# PALAVERO_REPOSITORY_KEY: the armored OpenPGP secret key file (no
# passphrase) the repository is signed with. Required.
# PALAVERO_REPOSITORY_URL: the address REPOSITORY is served at (the folder
# above apt/ and rpm/). Without it, palavero.sources and palavero.repo are
# left as an earlier run wrote them.
set -euo pipefail

refuse() {
  echo "$0: $*" >&2
  exit 2
}
[ $# -ge 1 ] || refuse "usage: $0 REPOSITORY [PACKAGE.deb|PACKAGE.rpm ...]"
repository=$1
shift
[ -n "${PALAVERO_REPOSITORY_KEY:-}" ] ||
  refuse "PALAVERO_REPOSITORY_KEY is not set: set it to the armored OpenPGP secret key file the repository is signed with"
[ -f "$PALAVERO_REPOSITORY_KEY" ] || refuse "PALAVERO_REPOSITORY_KEY: no file $PALAVERO_REPOSITORY_KEY"
url=${PALAVERO_REPOSITORY_URL:-}
url=${url%/}
[ -z "$url" ] || [[ "$url" =~ ^https?://[^/]+ ]] ||
  refuse "PALAVERO_REPOSITORY_URL is not an http or https address: $url"
for package in "$@"; do
  [ -f "$package" ] || refuse "no file $package"
  case "$package" in
    *.deb) [ "$(dpkg-deb -f "$package" Architecture)" = amd64 ] || refuse "$package is not for amd64" ;;
    *.rpm) [ "$(rpm -qp --qf '%{ARCH}' "$package" 2>/dev/null)" = x86_64 ] || refuse "$package is not for x86_64" ;;
    *) refuse "$package is neither a .deb nor an .rpm" ;;
  esac
done

"$(dirname "$0")/deps.sh" package
work=$(mktemp -d)
export GNUPGHOME=$work/gnupg
trap 'gpgconf --kill gpg-agent 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$GNUPGHOME"
gpg --batch --quiet --import "$PALAVERO_REPOSITORY_KEY" 2>/dev/null ||
  refuse "PALAVERO_REPOSITORY_KEY: $PALAVERO_REPOSITORY_KEY is not an OpenPGP key file"
mapfile -t secret < <(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "sec" { primary = 1 } $1 == "fpr" && primary { print $10; primary = 0 }')
[ ${#secret[@]} -eq 1 ] ||
  refuse "PALAVERO_REPOSITORY_KEY: $PALAVERO_REPOSITORY_KEY holds ${#secret[@]} secret keys, not one"
fingerprint=${secret[0]}
sign=(gpg --batch --yes --quiet --pinentry-mode loopback --local-user "$fingerprint" --digest-algo SHA512)

mkdir -p "$repository"
repository=$(realpath "$repository")
# What a package is, whoever signed it (a published .rpm carries the
# repository's signature, which leaves its header and payload as they were).
identity() {
  case "$1" in
    *.rpm) rpm -qp --qf '%{SHA256HEADER} %{PAYLOADDIGEST}' "$1" 2>/dev/null ;;
    *) sha256sum <"$1" ;;
  esac
}
# Replacing a published package under the same name is allowed (every test
# build is 0.1.7) but said: machines that installed the earlier one keep it.
publish() {
  local from=$1 to=$2
  if [ -f "$to" ]; then
    [ "$(identity "$from")" = "$(identity "$to")" ] && return
    echo "$(basename "$to") was published with other contents: replaced" >&2
  fi
  mkdir -p "$(dirname "$to")"
  cp "$from" "$to.new"
  mv "$to.new" "$to"
}

# apt: one suite, "stable", component "main", amd64.
apt=$repository/apt
for package in "$@"; do
  [[ "$package" == *.deb ]] || continue
  name=$(dpkg-deb -f "$package" Package)
  publish "$package" "$apt/pool/main/${name:0:1}/$name/$(basename "$package")"
done
binary=$apt/dists/stable/main/binary-amd64
mkdir -p "$apt/pool" "$binary"
(cd "$apt" && apt-ftparchive packages pool >"$work/Packages")
gzip -9n <"$work/Packages" >"$binary/Packages.gz"
xz -6 <"$work/Packages" >"$binary/Packages.xz"
mv "$work/Packages" "$binary/Packages"
rm -f "$apt/dists/stable/Release" "$apt/dists/stable/InRelease" "$apt/dists/stable/Release.gpg"
release=APT::FTPArchive::Release
(cd "$apt" && apt-ftparchive -o "$release::Origin=Palavero" -o "$release::Label=Palavero" \
  -o "$release::Suite=stable" -o "$release::Codename=stable" -o "$release::Architectures=amd64" \
  -o "$release::Components=main" -o "$release::Description=Palavero desktop for Linux" \
  release dists/stable >"$work/Release")
"${sign[@]}" --clearsign -o "$apt/dists/stable/InRelease" "$work/Release"
"${sign[@]}" --armor --detach-sign -o "$apt/dists/stable/Release.gpg" "$work/Release"
mv "$work/Release" "$apt/dists/stable/Release"

# The public key, as apt (binary) and rpm and dnf (armored) read it.
gpg --batch --export --export-options export-minimal "$fingerprint" >"$repository/palavero-archive-keyring.gpg"
gpg --batch --armor --export --export-options export-minimal "$fingerprint" >"$repository/palavero-archive-keyring.asc"

# rpm: each package signed, then the metadata, whose repomd.xml is signed.
rpm=$repository/rpm
mkdir -p "$rpm"
for package in "$@"; do
  [[ "$package" == *.rpm ]] && publish "$package" "$rpm/$(basename "$package")"
done
rpmkeys --dbpath "$work/rpmdb" --import "$repository/palavero-archive-keyring.asc"
for package in "$rpm"/*.rpm; do
  [ -f "$package" ] || continue
  # An unsigned package passes as "digests OK"; only "signatures OK" is this key's.
  rpmkeys --dbpath "$work/rpmdb" --checksig "$package" 2>/dev/null | grep -q ' signatures OK$' && continue
  # Debian's rpm looks for a gpg2 that is not there. No terminal is asked
  # for anything (loopback), so the one it would name does not matter.
  GPG_TTY=/dev/null rpmsign --addsign --define "__gpg $(command -v gpg)" --define "_gpg_name $fingerprint" \
    --define "_gpg_digest_algo sha256" --define "_gpg_sign_cmd_extra_args --batch --pinentry-mode loopback" \
    "$package" >/dev/null
done
# gzip, which every dnf reads (newer createrepo_c's zstd is not read by older ones).
createrepo_c --quiet --update --general-compress-type=gz "$rpm"
"${sign[@]}" --armor --detach-sign -o "$rpm/repodata/repomd.xml.asc" "$rpm/repodata/repomd.xml"

# What an administrator adds to a machine, and what a package carrying its
# source installs: the same bytes, so neither finds the other's file changed.
# The package puts the keys where these files say they are.
if [ -n "$url" ]; then
  cat >"$repository/palavero.sources" <<EOF
# Palavero desktop for Linux. To stop updates from here, add "Enabled: no".
Types: deb
URIs: $url/apt
Suites: stable
Components: main
Architectures: amd64
Signed-By: /usr/share/keyrings/palavero-archive-keyring.gpg
EOF
  cat >"$repository/palavero.repo" <<EOF
# Palavero desktop for Linux. To stop updates from here, set enabled=0.
[palavero]
name=Palavero
baseurl=$url/rpm
enabled=1
gpgcheck=1
repo_gpgcheck=1
gpgkey=file:///etc/pki/rpm-gpg/RPM-GPG-KEY-palavero
EOF
elif [ ! -f "$repository/palavero.sources" ]; then
  echo "PALAVERO_REPOSITORY_URL is not set: no palavero.sources or palavero.repo for administrators" >&2
fi
echo "$repository: signed with $(gpg --batch --with-colons --list-keys "$fingerprint" | awk -F: '$1 == "uid" { print $10; exit }'), fingerprint $fingerprint"
