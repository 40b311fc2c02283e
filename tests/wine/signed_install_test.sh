#!/usr/bin/env bash
# A signed installer installs under Wine:
#   tests/wine/signed_install_test.sh STUB_E2E_TESTS.exe STUB.exe APP.exe
#
# Builds an installer from the stub and a package that Info-ZIP zip writes (setup.ini and APP as
# PsfxSigned\PsfxSigned.exe), signs it with osslsigncode and a throw-away certificate made here
# with openssl, checks that osslsigncode verify accepts it, and hands it to the end-to-end test
# StubE2E.ASignedInstallerInstalls (through POCKETSFX_SIGNED_INSTALLER), which installs it with
# the real stub under Wine. Passes only when that test ran and passed: a test that skipped, or a
# filter that matched no test, is a failure here. Everything stays in a temporary folder of its
# own, the Wine prefix too unless POCKETSFX_WINEPREFIX names one.
set -u
if [ $# -ne 3 ]; then
  echo "usage: $0 STUB_E2E_TESTS.exe STUB.exe APP.exe" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
. "$here/test_lib.sh"
tests=$1 stub=$2 app=$3
for program in zip openssl osslsigncode; do
  if ! command -v "$program" >/dev/null; then
    echo "signed_install_test.sh: $program is missing" >&2
    exit 1
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/pocketsfx-signed-XXXXXX") || exit 1
use_own_prefix "$work"
cleanup() {
  drop_own_prefix
  rm -rf "$work"
}
trap cleanup EXIT
set -e
mkdir "$work/package" "$work/package/PsfxSigned"
cp "$app" "$work/package/PsfxSigned/PsfxSigned.exe"
printf '%s\r\n' '[Strings]' 'AppShortName=PsfxSigned' 'AppLongName=PsfxSigned for tests' \
  'WindowCaption=PsfxSigned Setup' 'InstallTo=Install PsfxSigned to' 'Install=Install' \
  'Cancel=Cancel' 'InstalledSuccessfully=PsfxSigned was installed.' \
  'ExtractionError=PsfxSigned could not be extracted. Error' \
  'ThereWereErrors=PsfxSigned was installed, but there were errors:' \
  'CreatingUserProfile=Creating the profile...' 'UninstallCaption=Remove' \
  'FilesWillBeRemoved=All files will be removed.' 'AreYouSure=Are you sure?' \
  'InstallationNotFound=Not installed.' 'UninstalledSuccessfully=Removed.' \
  > "$work/package/setup.ini"
(cd "$work/package" && zip -q -r -X ../package.zip setup.ini PsfxSigned)
cat "$stub" "$work/package.zip" > "$work/unsigned.exe"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=PsfxSigned Test Publisher" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha1 \
  -in "$work/unsigned.exe" -out "$work/PsfxSignedSetup.exe" >/dev/null
osslsigncode verify -ignore-cdp -CAfile "$work/cert.pem" -in "$work/PsfxSignedSetup.exe" \
  | grep -q "Signature verification: ok"
set +e
run_one_test "$work/test.log" StubE2E.ASignedInstallerInstalls \
  env POCKETSFX_SIGNED_INSTALLER="Z:${work//\//\\}\\PsfxSignedSetup.exe" \
  "$here/wine-run.sh" "$tests"
