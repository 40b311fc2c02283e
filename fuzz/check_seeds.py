#!/usr/bin/env python3
"""Writes the seed inputs of check_fuzz into a folder: small packages made by Info-ZIP zip, 7-Zip
and Python's zipfile, a valid one and one for each shape that check reports (each breaks one
rule), each as the fuzz target reads it: one option byte, then the package.

    fuzz/check_seeds.py OUT_FOLDER

The option byte (see check_fuzz.cpp): bit 0 places the package behind the target's fixed
1,024-byte PE32 image; bits 1-2 choose the code page (0: 1252, 1: 932, 2: 1251, 3: 437); bit 3
adds a second storage card; bit 4 (with bit 0) gives the image its data directories, and the
certificate table's entry is the input's next 8 bytes. The signed seed is signed by osslsigncode
with a throw-away certificate that OpenSSL makes. The folder is then merged into fuzz/corpus/check/ with libFuzzer's
-merge=1, which keeps only the seeds that add coverage:

    build/fuzz/fuzz/check_fuzz -merge=1 fuzz/corpus/check OUT_FOLDER
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

KEYS = ["AppShortName", "AppLongName", "WindowCaption", "InstallTo", "Install", "Cancel",
        "InstalledSuccessfully", "ExtractionError", "ThereWereErrors", "CreatingUserProfile",
        "UninstallCaption", "FilesWillBeRemoved", "AreYouSure", "InstallationNotFound",
        "UninstalledSuccessfully"]
IMAGE_SIZE = 1024  # the fixed image's size: where the locator finds the archive
INSTALLER, CP932, CP1251, CP437, TWO_CARDS, SIGNED = 1, 2, 4, 6, 8, 16
# The fixed image's optional header (at 88): NumberOfRvaAndSizes, and data directory 4.
DIRECTORY_COUNT_AT, CERTIFICATE_ENTRY_AT = 88 + 92, 88 + 96 + 4 * 8


def setup_ini(change=None, extra=""):
    """Every key once, AppShortName Tern; `change` maps a key to its whole line ("" drops it)."""
    change = change or {}
    lines = ["; seed", "[Strings]"]
    for key in KEYS:
        line = change.get(key, key + "=" + ("Tern" if key == "AppShortName" else key + " text"))
        if line:
            lines.append(line)
    return ("\n".join(lines) + "\n" + extra).encode("utf-8")


def standard(setup=None):
    return [("setup.ini", setup if setup is not None else setup_ini()),
            ("Tern/Tern.exe", b"MZ program"), ("Tern/readme.txt", b"tides\n")]


class RawName(zipfile.ZipInfo):
    """An entry whose name is written as the bytes given, without the UTF-8 mark."""

    def __init__(self, raw):
        super().__init__(raw.decode("latin-1"))
        self.raw = raw

    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits


def python_zip(entries, method=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in entries:
            if isinstance(name, bytes):
                info = RawName(name)
                info.compress_type = method
                z.writestr(info, data)
            else:
                z.writestr(name, data)
    return out.getvalue()


def tool_zip(command, files=None, before=b""):
    """Runs `command` (with {out} for the archive) in a folder holding `files` (name: bytes), the
    archive then read back; `before` is placed in front of the archive first (for zip -A)."""
    files = files if files is not None else dict(standard())
    with tempfile.TemporaryDirectory() as work:
        for name, data in files.items():
            path = os.path.join(work, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        out = os.path.join(work, "out.zip")
        subprocess.run(command.format(out=out), shell=True, cwd=work, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if before:
            with open(out, "rb") as f:
                data = f.read()
            with open(out, "wb") as f:
                f.write(before + data)
            subprocess.run(["zip", "-q", "-A", out], check=True)
        with open(out, "rb") as f:
            return f.read()


def pe_image():
    """The fuzz target's fixed image (fixed_image.h), for seeds that carry a PE of their own."""
    image = bytearray(IMAGE_SIZE)
    struct.pack_into("<H", image, 0, 0x5A4D)
    struct.pack_into("<I", image, 60, 64)
    struct.pack_into("<IHH", image, 64, 0x00004550, 0x014C, 1)
    struct.pack_into("<HHH", image, 84, 224, 0x0102, 0x010B)
    image[312:317] = b".text"
    struct.pack_into("<IIII", image, 320, 0x200, 0x1000, 0x200, 0x200)
    image[0x200] = 0xC3
    return bytes(image)


def signed_installer(package):
    """`package` behind the fixed image with its data directories, signed by osslsigncode: the
    certificate table's entry, then the package and the table, as the target reads them."""
    image = bytearray(pe_image())
    struct.pack_into("<I", image, DIRECTORY_COUNT_AT, 16)
    with tempfile.TemporaryDirectory() as work:
        unsigned, out = os.path.join(work, "in.exe"), os.path.join(work, "out.exe")
        with open(unsigned, "wb") as f:
            f.write(bytes(image) + package)
        for command in (["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                         "-subj", "/CN=Seed Publisher", "-keyout", "key.pem", "-out", "cert.pem"],
                        ["osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-h",
                         "sha1", "-in", unsigned, "-out", out]):
            subprocess.run(command, cwd=work, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        with open(out, "rb") as f:
            data = f.read()
    entry = data[CERTIFICATE_ENTRY_AT:CERTIFICATE_ENTRY_AT + 8]
    return entry + data[IMAGE_SIZE:]


def flip_data(archive, name):
    """`archive` with a byte of `name`'s data changed."""
    b = bytearray(archive)
    at = b.find(name.encode())
    extra = struct.unpack_from("<H", b, at - 2)[0]
    b[at + len(name) + extra + 2] ^= 0x5A
    return bytes(b)


def unicode_path_zip():
    stored, utf8 = b"Tern/caf\x82.txt", "Tern/caf\u00e9.txt".encode()
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in standard():
            z.writestr(name, data)
        info = RawName(stored)
        info.extra = struct.pack("<HHBI", 0x7075, 5 + len(utf8), 1,
                                 zipfile.crc32(stored)) + utf8
        z.writestr(info, b"x")
    return out.getvalue()


def seeds():
    good = python_zip(standard())
    info_zip = tool_zip("zip -q -r -X {out} setup.ini Tern")
    long_name = "L" * 120
    yield "good-plain", 0, good
    yield "good-installer", INSTALLER, good
    yield "good-installer-two-cards", INSTALLER | TWO_CARDS, good
    yield "info-zip", INSTALLER, info_zip
    yield "info-zip-stored", 0, tool_zip("zip -q -0 -r -X {out} setup.ini Tern")
    yield "7zip", INSTALLER, tool_zip("7zz a -tzip {out} setup.ini Tern")
    yield "bsdtar", INSTALLER, tool_zip("bsdtar -a -cf {out} setup.ini Tern")
    yield "zip-A", INSTALLER, tool_zip("zip -q -r -X {out} setup.ini Tern",
                                       before=bytes(IMAGE_SIZE))[IMAGE_SIZE:]
    yield "zip64", INSTALLER, tool_zip("zip -q -fz -r -X {out} setup.ini Tern")
    yield "encrypted", 0, tool_zip("zip -q -P secret -r -X {out} setup.ini Tern")
    yield "bzip2", 0, tool_zip("7zz a -tzip -mm=BZip2 {out} setup.ini Tern")
    yield "lzma", 0, tool_zip("7zz a -tzip -mm=LZMA {out} setup.ini Tern")
    yield "deflate64", 0, tool_zip("7zz a -tzip -mm=Deflate64 {out} setup.ini Tern")
    split = dict(standard())
    split["Tern/big.bin"] = os.urandom(66000)
    yield "split-last-part", INSTALLER, tool_zip("zip -q -0 -s 64k -r -X {out} setup.ini Tern",
                                                 split)
    yield "data-after-directory", 0, good + b"trailing bytes after the end record"
    yield "comment", INSTALLER, tool_zip("echo 'a comment' | zip -q -z -r -X {out} setup.ini Tern")
    yield "gap", INSTALLER, bytes(16) + good
    yield "not-pe", 0, b"#" * 700 + good
    yield "bare-stub", INSTALLER, b""
    yield "mz-without-pe", 0, b"MZ" + bytes(62) + good
    two_sections = bytearray(pe_image())
    struct.pack_into("<H", two_sections, 70, 2)  # the second section header is cut short
    yield "pe-headers-cut", 0, bytes(two_sections[:64 + 24 + 224 + 40 + 10])
    yield "pe-cut", 0, pe_image()[:IMAGE_SIZE // 2 + 100]
    yield "own-pe", 0, pe_image() + good
    yield "no-zip", 0, os.urandom(600)
    yield "empty-zip", INSTALLER, python_zip([])
    yield "damaged-data", 0, flip_data(python_zip(standard() + [("Tern/data.bin", b"d" * 400)]),
                                       "Tern/data.bin")
    signed = bytearray(good)
    signed[-22:-22] = b"PK\x05\x05\x00\x00"  # an empty digital-signature record
    yield "directory-end-signature", 0, bytes(signed)
    yield "limits", 0, python_zip([("setup.ini", setup_ini()), ("Tern/" + "x" * 1100, b"")])
    yield "setup-missing", 0, python_zip([("Tern/Tern.exe", b"MZ")])
    yield "setup-place", 0, python_zip([("Tern/SETUP.INI", setup_ini()), ("Tern/Tern.exe", b"MZ")])
    yield "setup-latin1", 0, python_zip(standard(setup_ini({"WindowCaption": "WindowCaption=Caf\xe9"}).replace(
        "Caf\xe9".encode(), b"Caf\xe9")))
    yield "setup-utf16", 0, python_zip(standard(setup_ini().decode().encode("utf-16")))
    ini = setup_ini()
    yield "setup-bom", 0, python_zip(standard(b"\xef\xbb\xbf" + ini[ini.find(b"[Strings]"):]))
    yield "setup-key-missing", 0, python_zip(standard(setup_ini({"Cancel": ""})))
    yield "setup-key-repeated", 0, python_zip(standard(setup_ini(extra="AreYouSure=again\n")))
    yield "setup-blanks", 0, python_zip(standard(setup_ini({"Install": "Install =Install",
                                                            "Cancel": "Cancel= Cancel"})))
    yield "setup-long-value", 0, python_zip(standard(setup_ini(
        {"InstalledSuccessfully": "InstalledSuccessfully=" + "x" * 250})))
    yield "setup-unknown-key", 0, python_zip(standard(setup_ini(extra="AppShortname=Tern\n")))
    yield "setup-header", 0, python_zip(standard(ini.replace(b"[Strings]", b"[Strings] ; texts")))
    yield "setup-syntax", 0, python_zip(standard(setup_ini(extra="Tidepool texts\n")))
    yield "setup-empty", 0, python_zip(standard(b""))
    yield "setup-nul", 0, python_zip(standard(setup_ini() + b"\0more\n"))
    yield "short-name-empty", 0, python_zip(standard(setup_ini({"AppShortName": "AppShortName="})))
    yield "short-name-star", 0, python_zip(standard(setup_ini({"AppShortName": "AppShortName=Te*rn"})))
    yield "short-name-dots", INSTALLER, python_zip(standard(setup_ini(
        {"AppShortName": "AppShortName=..\\Windows"})))
    yield "exe-missing", 0, python_zip([("setup.ini", setup_ini()), ("Tern/tern-app.exe", b"MZ")])
    yield "outside-and-unsafe", INSTALLER, python_zip(standard() + [
        ("Other/notes.txt", b"x"), ("Tern/../evil.txt", b"x"), ("/abs.txt", b"x"),
        ("Tern\\back.txt", b"x"), ("Tern/c:colon.txt", b"x"), ("Tern//empty.txt", b"x")])
    yield "name-lengths", 0, python_zip(standard() + [
        ("Tern/" + "a" * 255, b"x"), ("Tern/" + "p" * 245, b"x"), ("Tern/" + "n" * 230, b"x")])
    yield "post-install-length", 0, python_zip([
        ("setup.ini", setup_ini({"AppShortName": "AppShortName=" + long_name})),
        (long_name + "/x", b"x")])
    yield "location-length", TWO_CARDS, python_zip([
        ("setup.ini", setup_ini({"AppShortName": "AppShortName=" + "L" * 200})),
        ("L" * 200 + "/" + "L" * 200 + ".exe", b"MZ")])
    yield "duplicate-and-case", 0, python_zip(standard() + [
        ("Tern/readme.txt", b"again\n"), ("Tern/README.txt", b"again\n"),
        (b"Tern/\x8e.txt", b"x"), (b"Tern/\x9e.txt", b"y")])
    yield "folder-entries", INSTALLER, python_zip(standard() + [
        ("Tern/", b""), ("Tern/sub/", b""), ("Tern/sub/file.txt", b"f")])
    yield "utf8-flag", 0, python_zip(standard() + [("Tern/\u00e9t\u00e9.txt", b"x")])
    utf8_tree = dict(standard())
    utf8_tree["Tern/\u00e9t\u00e9.txt"] = b"x"
    yield "utf8-name", 0, tool_zip("zip -q -r -X {out} setup.ini Tern", utf8_tree)
    yield "codepage-932", CP932, python_zip(standard() + [(b"Tern/a\x81\x20.txt", b"x"),
                                                          (b"Tern/\x83\x5c.txt", b"x")])
    yield "codepage-1251", CP1251, python_zip(standard() + [(b"Tern/\xc0\xe0.txt", b"x")])
    yield "codepage-437", CP437, python_zip(standard() + [(b"Tern/caf\x82.txt", b"x")])
    yield "unicode-path", 0, unicode_path_zip()
    yield "text-width", 0, python_zip(standard(setup_ini(
        {"InstallTo": "InstallTo=Installer Tern dans le dossier de votre choix"})))
    yield "stored", 0, python_zip(standard(), zipfile.ZIP_STORED)
    yield "signed-installer", INSTALLER | SIGNED, signed_installer(good)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_seeds.py OUT_FOLDER")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, flags, package in seeds():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes([flags]) + package)


if __name__ == "__main__":
    main()
