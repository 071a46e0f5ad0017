#!/usr/bin/env bash
# Writes the fuzz targets' seed inputs into fuzz/corpus/<target>/: a few
# small inputs each, as they come from outside (valid ones first, then
# near misses). The minisign seeds are signed with a key made for them.
# Inputs kept from the fuzzers' findings sit beside these, under names of
# their own.
# Usage: fuzz/make_corpus.sh   (needs minisign)
set -euo pipefail
cd "$(dirname "$0")/corpus"

# seed TARGET NAME FORMAT [ARGS...]: printf's FORMAT and ARGS into the file.
seed() {
  local target=$1 name=$2
  shift 2
  mkdir -p "$target"
  # shellcheck disable=SC2059
  printf "$@" >"$target/$name"
}

secret=6f1c0e9a2b7d4c58a3e1f0b9d2c7a4e6 # the bridge_message target's
nonce=9c0d4e1f2a3b4c5d6e7f8091a2b3c4d5  # the readiness_answer target's

# bridge_message: a first byte of 1 puts the window's secret in front, as the
# page API of a top-level document does; 0 sends the rest as it is.
lesson='http://127.0.0.1:48123/lesson/42'
seed bridge_message set_minimize_to_pip '\1%s\n%s' "$lesson" '{"cmd":"set_minimize_to_pip","args":{"enabled":true}}'
seed bridge_message fit_annotation_panel '\1%s\n%s' 'app://localhost/annotate.html' \
  '{"cmd":"fit_annotation_panel","args":{"label":"annotate-bar","width":600,"height":58.5}}'
seed bridge_message animate_to_pip_corner '\1%s\n%s' "$lesson" \
  '{"cmd":"animate_to_pip_corner","args":{"width":320,"height":180,"margin":16}}'
seed bridge_message open_annotation_overlay '\1%s\n%s' "$lesson" \
  '{"cmd":"open_annotation_overlay","args":{"lang":"ru","unused":[1,{"a":null}]}}'
seed bridge_message wrong_type '\1%s\n%s' "$lesson" '{"cmd":"set_pip_above_fullscreen","args":{"enabled":"yes"}}'
seed bridge_message shell_command '\1%s\n%s' 'app://localhost/' '{"cmd":"updater|check","args":{}}'
seed bridge_message frame_restart '\0%s' '{"cmd":"restart_app"}'
seed bridge_message guessed_secret '\0%s\n%s\n%s' 0123456789abcdef0123456789abcdef 'http://127.0.0.1:48123/' \
  '{"cmd":"restart_app","args":{}}'
seed bridge_message escapes '\1%s\n%s' "$lesson" \
  '{"cmd":"open_annotation_overlay","args":{"lang":"\u0440\u0443 \"\\\ud83c\udf0d"}}'
seed bridge_message nested_too_deep '\0{"cmd":"restart_app","args":%s%s}' \
  "$(printf '[%.0s' $(seq 300))" "$(printf ']%.0s' $(seq 300))"

# readiness_answer: what the web application's server answers the probe.
ready_head='HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\ncache-control: no-store\r\n'
ready_head+='vary: RSC, Next-Router-State-Tree, Next-Router-Prefetch\r\nDate: Tue, 04 Mar 2025 10:00:00 GMT\r\n'
ready_head+='Connection: close\r\n\r\n'
seed readiness_answer next_ready "$ready_head%s" "$nonce"
seed readiness_answer http10_ready 'HTTP/1.0 200 OK\r\n\r\n%s' "$nonce"
seed readiness_answer another_server "$ready_head%s" 0123456789abcdef0123456789abcdef
seed readiness_answer not_found 'HTTP/1.1 404 Not Found\r\ncontent-type: text/html\r\n\r\n<!DOCTYPE html><h1>404</h1>'
seed readiness_answer head_cut_short 'HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\n'
seed readiness_answer chunked 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n%s\r\n0\r\n\r\n' "$nonce"
seed readiness_answer invalid_header 'HTTP/1.1 200 \xff\xfe\r\nX: \xe2\x82\r\n\r\n%s' "$nonce"

# server_output: a first byte under 128 is the line limit (else the
# spawner's), the second how many bytes one read brings.
seed server_output next_start '\xff\x07%s' $'   \xe2\x96\xb2 Next.js 15.1.0\n   - Local:        http://127.0.0.1:48123\n\n \xe2\x9c\x93 Starting...\n \xe2\x9c\x93 Ready in 312ms\n'
seed server_output crlf_lines '\x10\x03line one\r\nline two is longer than sixteen bytes\r\n\r\n'
seed server_output characters_at_cuts '\x08\x01%s' $'\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xf0\x9f\x8c\x8d \xe6\x97\xa5\xe6\x9c\xac\n'
seed server_output invalid_bytes '\x05\x05bad \xff\xfe bytes \xe2\x82 cut\n\xf0\x9f\x98'
seed server_output no_last_newline '\xff\x1f[Error: listen EADDRINUSE: address already in use 127.0.0.1:48123]'
seed server_output trailing_space '\x40\x02warn  \t \xe3\x80\x80\n\n\n'

# loopback_request: what reaches the sign-in server's port.
browser='Host: 127.0.0.1:48123\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n'
browser+='Accept: text/html,application/xhtml+xml\r\nAccept-Language: en-US,en;q=0.5\r\nConnection: keep-alive\r\n'
seed loopback_request callback "GET /callback?code=4%%2F0AY0e-g7&state=af0ifjsldkj HTTP/1.1\r\n$browser\r\n"
seed loopback_request form_post "POST /callback HTTP/1.1\r\n${browser}Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 18\r\n\r\ncode=abc&state=xyz"
seed loopback_request favicon "GET /favicon.ico HTTP/1.1\r\n$browser\r\n"
seed loopback_request absolute_form 'GET http://evil.example/cb HTTP/1.1\r\nHost: evil.example\r\n\r\n'
seed loopback_request user_part 'GET @evil.example/cb?code=1 HTTP/1.1\r\n\r\n'
seed loopback_request bad_length 'POST /cb HTTP/1.1\r\nContent-Length: 1x\r\n\r\n'
seed loopback_request two_lengths 'POST /cb HTTP/1.1\r\nContent-Length: 5\r\ncontent-length:\t7 \r\n\r\nhello'
seed loopback_request options 'OPTIONS * HTTP/1.1\r\n\r\n'
seed loopback_request http2_preface 'PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n'

# update_manifest: the release server's updater.json.
signature='dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkK'
releases='https://releases.palavero.com/palavero-releases/desktop/0.1.8'
seed update_manifest platforms '{
  "version": "0.1.8",
  "notes": "The annotation overlay opens on the lesson'"'"'s monitor.",
  "pub_date": "2025-03-04T10:00:00.123Z",
  "platforms": {
    "linux-x86_64-appimage": {"signature": "%s", "url": "%s/Palavero_0.1.8_amd64.AppImage.tar.gz"},
    "linux-x86_64-deb": {"signature": "%s", "url": "%s/palavero_0.1.8_amd64.deb"},
    "linux-x86_64-rpm": {"signature": "%s", "url": "%s/palavero-0.1.8-1.x86_64.rpm"},
    "darwin-aarch64": {"signature": "%s", "url": "%s/Palavero.app.tar.gz"}
  }
}
' "$signature" "$releases" "$signature" "$releases" "$signature" "$releases" "$signature" "$releases"
seed update_manifest single_download '{"version":"1.0.0-rc.1+build.5","notes":null,"pub_date":"2025-03-04T10:00:00+03:00","url":"%s/Palavero.AppImage","signature":"%s"}' "$releases" "$signature"
seed update_manifest generic_key_only '{"version":"0.2.0-beta.11","pub_date":"2024-02-29t23:59:59.999999999-05:30","platforms":{"linux-x86_64":{"url":"%s/x","signature":"%s"}}}' "$releases" "$signature"
seed update_manifest no_download '{"version":"0.1.9","platforms":null}'
seed update_manifest bad_date '{"version":"0.1.9","pub_date":"2025-02-29T10:00:00Z"}'
seed update_manifest date_offset_24h '{"version":"0.1.9","pub_date":"2026-01-01T00:00:00+24:00"}'
seed update_manifest date_lowercase '{"version":"0.1.9","pub_date":"2026-01-01t10:00:00z"}'
seed update_manifest bad_version '{"version":"01.2.3","url":"x","signature":"y"}'
seed update_manifest not_object '["0.1.8"]'
seed update_manifest other_versions '{"version":"0.1.7-alpha.1","minimum":"0.1.7","previous":"0.1.7-alpha.beta","x":"1.0.0-0A.is.legal"}'

# desktop_entry: the handler entry a start finds.
seed desktop_entry ours '[Desktop Entry]\nType=Application\nName=Palavero\nExec=/usr/lib/palavero/palavero %%u\nTerminal=false\nMimeType=x-scheme-handler/palavero\nNoDisplay=true\n'
seed desktop_entry moved_program '# kept\n[Desktop Entry]\nType=Application\nName=Palavero\nName[ru]=\xd0\x9f\xd0\xb0\xd0\xbb\xd0\xb0\xd0\xb2\xd0\xb5\xd1\x80\xd0\xbe\nExec="/old/place/palavero" %%u\nMimeType=text/plain;\nX-Custom=yes\n\n[Other]\nKey=1\n'
seed desktop_entry full_entry '[Desktop Entry]
Version=1.0
Type=Application
Name=Palavero
GenericName=Online lessons
GenericName[de]=Online-Unterricht
Comment=Lessons with a shared whiteboard
Icon=palavero
Exec=/usr/bin/palavero %%U
TryExec=palavero
Terminal=false
Categories=Education;Network;
Keywords=lesson;tutor;whiteboard;
MimeType=x-scheme-handler/palavero;x-scheme-handler/http;
StartupWMClass=palavero
Actions=new-window;

[Desktop Action new-window]
Name=New Window
Exec=/usr/bin/palavero --new-window
'
seed desktop_entry somebody_else '[Something Else]\nKey=1\n'
seed desktop_entry not_a_key_file 'this is not a key file\n'
seed desktop_entry escapes '[Desktop Entry]\nName=Pala\\svero\\n\nMimeType=text/plain\\;x;\nExec=a\\qb %%u\nComment= spaced \\t\n'

# settings_file: settings.json in the data folder.
seed settings_file ours '{"zoom":{"main":1.25}}\n'
seed settings_file other_keys '{"zoom":{"main":0.9,"annotate":1.5},"theme":"dark","window":{"width":1280,"height":800,"ratio":0.1}}\n'
seed settings_file level_not_a_number '{"zoom":{"main":"big"}}'
seed settings_file level_out_of_range '{"zoom":{"main":7}}'
seed settings_file zoom_not_object '{"zoom":1.1,"zoom":{"main":2}}'
seed settings_file not_object '[1,2,3]'
seed settings_file empty ''
seed settings_file numbers '{"a":-0,"b":-0.0,"c":1e2,"d":18446744073709551615,"e":-9223372036854775808,"f":1.7976931348623157e308,"g":5e-324,"h":"\\u00e9\\ud83d\\ude00\\u0001"}'

# download_name: the name a page suggests.
seed download_name notes 'lesson-notes.pdf'
seed download_name tar_gz 'archive.tar.gz'
seed download_name path '../../.config/autostart/evil.desktop'
seed download_name hidden '.bashrc'
seed download_name cyrillic '\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82 \xd0\xb7\xd0\xb0 \xd0\xbc\xd0\xb0\xd1\x80\xd1\x82.docx'
seed download_name right_to_left 'notes\xe2\x80\xaegpj.exe'
seed download_name controls 'a\tb\x00c\x7fd\xc2\x85e.txt  '
seed download_name invalid '\xff\xfe\xe2\x82 bin.bin'
seed download_name long "%s.tar.gz" "$(printf 'x%.0s' $(seq 300))"
seed download_name wide_spaces "%s.txt" "$(printf '\xe3\x80\x80%.0s' $(seq 90))x"
seed download_name only_wide_spaces_before_a_letter "%sx" "$(printf '\xe3\x80\x80%.0s' $(seq 90))"
seed download_name full_and_numbered "%s (2)" "$(printf 'a%.0s' $(seq 251))"

# url: an address, a 0x00, another address.
seed url lesson 'http://127.0.0.1:48123/lesson/42?room=a#board\0http://127.0.0.1:48123/'
seed url splash 'app://localhost/index.html\0APP://LOCALHOST/'
seed url other_port 'http://localhost:3000/\0http://127.0.0.1:3000/'
seed url elsewhere 'https://evil.example/\0http://127.0.0.1.evil.example:48123/'
seed url mail 'mailto:teacher@example.com?subject=Lesson\0tel:+7-900-000-00-00'
seed url other_schemes 'file:///etc/passwd\0javascript:alert(1)'
seed url user_part 'http://user:pass@127.0.0.1:48123/\0http://127.0.0.1@evil.example/'
seed url ipv6 'http://[::1]:48123/\0HTTP://LOCALHOST:48123/x/../y'
seed url encoded_host 'http://127.0.0.%%31:48123/\0http://loc%%61lhost:48123/'
seed url dot_segments_before_a_path 'x:/.//evil.example/a\0app:/..//127.0.0.1:48123/'
seed url international 'http://\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.\xd1\x80\xd1\x84/\0data:text/html,<b>x</b>'

# update_archive: a release as downloaded. The smallest whole AppImage: an
# ELF header with the type-2 mark and no tables, then a squashfs superblock
# that says it uses its own 96 bytes.
appimage() {
  printf '\x7fELF\x02\x01\x01\x00AI\x02'
  head -c 53 /dev/zero
  printf 'hsqs'
  head -c 36 /dev/zero
  printf '\x60'
  head -c 55 /dev/zero
}
mkdir -p update_archive
archive=$(mktemp -d)
appimage >update_archive/appimage
appimage >"$archive/Palavero.AppImage"
printf 'Palavero 0.1.8\n' >"$archive/VERSION"
tar --format=ustar --blocking-factor=1 --owner=0 --group=0 --mtime=@1741082400 -C "$archive" -cf update_archive/tar VERSION Palavero.AppImage
gzip -9 -n -c update_archive/tar >update_archive/tar_gz
# Two gzip members, as `cat a.gz b.gz` makes: zcat reads them as one.
head -c 1024 update_archive/tar | gzip -n >update_archive/tar_gz_two_members
tail -c +1025 update_archive/tar | gzip -n >>update_archive/tar_gz_two_members
head -c 100 update_archive/tar_gz >update_archive/tar_gz_cut_short
head -c 120 update_archive/appimage >update_archive/appimage_cut_short
printf '!<arch>\ndebian-binary   1741082400  0     0     100644  4         `\n2.0\n' >update_archive/deb
printf '\xed\xab\xee\xdb\x03\x00\x00\x01palavero-0.1.8-1' >update_archive/rpm
rm -rf "$archive"

# minisign: a signature file, 0x00, the public key file, 0x00, the download.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
printf 'An AppImage of Palavero 0.1.8\n' >"$work/release"
minisign -S -s "$work/key.sec" -m "$work/release" -x "$work/prehashed.sig" -t "version:0.1.8 file:Palavero.AppImage" >/dev/null
minisign -S -l -s "$work/key.sec" -m "$work/release" -x "$work/legacy.sig" -t "timestamp:1741082400 version:0.1.8" >/dev/null
mkdir -p minisign
for kind in prehashed legacy; do
  cat "$work/$kind.sig" <(printf '\0') "$work/key.pub" <(printf '\0') "$work/release" >"minisign/$kind"
done
# The same signature over another download, and a relabelled one ("ED" to "Ed").
cat "$work/prehashed.sig" <(printf '\0') "$work/key.pub" <(printf '\0') <(printf 'Another file\n') >minisign/other_download
relabelled=$(sed -n 2p "$work/prehashed.sig" | base64 -d | { printf 'Ed'; tail -c +3; } | base64 -w0)
{ sed -n 1p "$work/prehashed.sig"; echo "$relabelled"; sed -n '3,$p' "$work/prehashed.sig"; } >"$work/relabelled.sig"
cat "$work/relabelled.sig" <(printf '\0') "$work/key.pub" <(printf '\0') "$work/release" >minisign/relabelled
