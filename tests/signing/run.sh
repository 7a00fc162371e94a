#!/usr/bin/env bash
# The release's signing, end to end with a throw-away code-signing authority:
# a root made for this run (its key deleted as soon as it has issued the one
# publisher certificate), trusted only inside a Wine prefix of this test's own.
#
#   run.sh EXE TRUSTCHECK_EXE ARCH WORKDIR
#
# Shows that scripts/sign-exe gives an exe that osslsigncode accepts, that a
# copy with one byte changed is refused, that removing the signature gives the
# unsigned bytes back, and what Windows' WinVerifyTrust (Wine's) answers for
# the signed, the changed and the unsigned file, before and after the root is
# trusted (Wine's answers differ from Windows' in one case, said below).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -eq 4 ] || { echo "usage: $0 EXE TRUSTCHECK_EXE ARCH WORKDIR" >&2; exit 2; }
exe="$1" trustcheck="$2" arch="$3" work="$4"

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
export WINEPREFIX="$work/wineprefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  # Only this test's own prefix: its wineserver ends, and the rest with it.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -rf "$work/ca" "$work/wineprefix"
}
trap cleanup EXIT
failures=0
expect() {  # expect WHAT WANTED GOT
  if [ "$2" = "$3" ]; then
    echo "ok   $1: $3"
  else
    echo "FAIL $1: wanted $2, got $3"
    failures=$((failures + 1))
  fi
}

# The authority and the publisher.
ca="$work/ca"
mkdir -p "$ca"
{
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tidora signing test root $$" \
    -addext "basicConstraints=critical,CA:TRUE,pathlen:0" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$ca/root.key" -out "$ca/root.crt"
  openssl req -newkey rsa:2048 -nodes -subj "/CN=Tidora signing test publisher/O=Quenby" \
    -keyout "$ca/publisher.key" -out "$ca/publisher.csr"
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
    >"$ca/ext"
  openssl x509 -req -in "$ca/publisher.csr" -CA "$ca/root.crt" -CAkey "$ca/root.key" -set_serial 1 -days 2 \
    -extfile "$ca/ext" -out "$ca/publisher.crt"
} 2>"$ca/openssl.log" >&2 || { cat "$ca/openssl.log" >&2; exit 1; }
rm -f "$ca/root.key"
openssl x509 -in "$ca/root.crt" -outform DER -out "$work/root.der"
openssl pkcs12 -export -inkey "$ca/publisher.key" -in "$ca/publisher.crt" -certfile "$ca/root.crt" \
  -passout pass:throw-away -out "$ca/publisher.pfx"
rm -f "$ca/publisher.key"

# Signed as the release signs.
cp "$exe" "$work/unsigned.exe"
TIDORA_SIGN_PFX="$ca/publisher.pfx" TIDORA_SIGN_PASSWORD=throw-away TIDORA_SIGN_TSA= \
  "$root/scripts/sign-exe" "$work/unsigned.exe" "$work/signed.exe" >/dev/null
# One byte of code changed, far from the headers and the signature.
cp "$work/signed.exe" "$work/changed.exe"
offset=$(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
count, optsize = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
for i in range(count):
    at = pe + 24 + optsize + 40 * i
    if data[at:at + 8].rstrip(b"\0") == b".text":
        size, ptr = struct.unpack_from("<II", data, at + 16)
        print(ptr + size // 2)
' "$work/signed.exe")
python3 -c '
import sys
path, offset = sys.argv[1], int(sys.argv[2])
with open(path, "r+b") as f:
    f.seek(offset); byte = f.read(1)[0]
    f.seek(offset); f.write(bytes([byte ^ 0x01]))
' "$work/changed.exe" "$offset"

echo "osslsigncode verify, signed:"
verify_signed=$(osslsigncode verify -CAfile "$ca/root.crt" -in "$work/signed.exe" 2>&1) && status=0 || status=$?
sed 's/^/  /' <<<"$verify_signed"
expect "osslsigncode accepts the signed exe" 0 "$status"
expect "the signature names the publisher" yes \
  "$(grep -q 'Tidora signing test publisher' <<<"$verify_signed" && echo yes || echo no)"
osslsigncode verify -CAfile "$ca/root.crt" -in "$work/changed.exe" >"$work/changed.log" 2>&1 && status=0 || status=$?
echo "osslsigncode verify, one byte changed at $offset:"
grep -i -E 'mismatch|failed|digest' "$work/changed.log" | sed 's/^/  /'
expect "osslsigncode refuses the changed copy" 1 "$([ "$status" -ne 0 ] && echo 1 || echo 0)"
# Trust comes from the root: with the system's roots alone the same signature
# does not verify.
osslsigncode verify -CAfile /etc/ssl/certs/ca-certificates.crt -in "$work/signed.exe" >"$work/system-roots.log" 2>&1 \
  && status=0 || status=$?
expect "osslsigncode refuses the signed exe without the throw-away root" 1 "$([ "$status" -ne 0 ] && echo 1 || echo 0)"
osslsigncode remove-signature -in "$work/signed.exe" -out "$work/removed.exe" >/dev/null
expect "removing the signature gives the unsigned bytes" same \
  "$(cmp -s "$work/unsigned.exe" "$work/removed.exe" && echo same || echo different)"

# WinVerifyTrust in a prefix of this test's own.
. "$root/scripts/wine-arch"
TIDORA_ARCH="$arch"
pick_wine_arch
# Booted where Wine's 32-bit half runs: its syswow64 half is filled in only
# by a boot that can start 32-bit programs, and the checker is one.
in_wine_arch wine wineboot --init </dev/null >"$work/wine.log" 2>&1
in_wine_arch timeout 60 wineserver -w </dev/null >>"$work/wine.log" 2>&1 || true
trustcheck() {  # prints WinVerifyTrust's answer for FILE
  in_wine_arch wine "$trustcheck" verify "$(in_wine_arch winepath -w "$1" 2>/dev/null)" </dev/null 2>>"$work/wine.log" | tr -d '\r'
}
declare -A before
for file in signed changed unsigned; do
  before[$file]=$(trustcheck "$work/$file.exe")
done
in_wine_arch wine "$trustcheck" trust "$(in_wine_arch winepath -w "$work/root.der" 2>/dev/null)" </dev/null \
  >>"$work/wine.log" 2>&1 && trusted=yes || trusted=no
expect "the prefix trusts the throw-away root" yes "$trusted"
# Wine's answers: 0 trusted, 0x800b0109 CERT_E_UNTRUSTEDROOT, 0x80096010
# TRUST_E_BAD_DIGEST, 0x800b0100 TRUST_E_NOSIGNATURE.
echo "WinVerifyTrust (WINTRUST_ACTION_GENERIC_VERIFY_V2) in the test's prefix:"
for file in signed changed unsigned; do
  echo "  $file.exe: ${before[$file]} before the root is trusted, $(trustcheck "$work/$file.exe") after"
done
# Windows answers CERT_E_UNTRUSTEDROOT before the root is trusted; Wine 8.0
# answers success (its Authenticode policy checks the file's digest, not
# whether the root is trusted), so that one is shown above and not asserted.
expect "WinVerifyTrust: the changed copy, before the root is trusted" 0x80096010 "${before[changed]}"
expect "WinVerifyTrust: the signed exe under the trusted root" 0x00000000 "$(trustcheck "$work/signed.exe")"
expect "WinVerifyTrust: the changed copy" 0x80096010 "$(trustcheck "$work/changed.exe")"
expect "WinVerifyTrust: the unsigned exe" 0x800b0100 "$(trustcheck "$work/unsigned.exe")"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
