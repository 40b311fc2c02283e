#!/usr/bin/env python3
"""Makes the benchmark archives with Python's zipfile.

  make_packages.py DIR [--files 2000] [--mib 100] [--big-mib 1024] [--entries 100000]

DIR/package.zip   an application package: setup.ini, App/App.exe (a PE image the simulated device
                  records as run) and about FILES files and MIB MiB of mixed compressibility in
                  nested folders below App/
DIR/big-deflated.zip, DIR/big-stored.zip   one entry of BIG_MIB MiB each
DIR/small-deflated.zip                     one entry of 1 MiB
DIR/many.zip      ENTRIES tiny entries in 1,000 folders

A file that exists already is kept; each is written under a temporary name and renamed when
complete, so an interrupted run leaves no partial archive behind.
"""
import argparse
import os
import random
import zipfile

CHUNK = 1 << 20


def chunk_source(seed, compressible):
    rnd = random.Random(seed)
    words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9)))
             for _ in range(500)]
    noise = rnd.randbytes(CHUNK * 2)
    while True:
        if compressible:
            out = bytearray()
            while len(out) < CHUNK:
                out += rnd.choice(words) + b" "
            yield bytes(out[:CHUNK])
        else:
            start = rnd.randrange(CHUNK)
            yield noise[start:start + CHUNK]


SETUP_INI = """[Strings]
AppShortName=App
AppLongName=Benchmark Application
WindowCaption=App Setup
InstallTo=Install App to
Install=Install
Cancel=Cancel
InstalledSuccessfully=App was installed.
ExtractionError=App could not be extracted. Error
ThereWereErrors=App was installed, but there were errors:
CreatingUserProfile=Creating the user profile...
UninstallCaption=Remove App
FilesWillBeRemoved=All App files will be removed.
AreYouSure=Are you sure?
InstallationNotFound=No App installation was found.
UninstalledSuccessfully=App was removed.
""".replace("\n", "\r\n").encode()


def make_package(path, files, mib):
    rnd = random.Random(1)
    total = mib << 20
    # sizes: many small files and a few large ones, summing to about `total`
    weights = [rnd.paretovariate(1.2) for _ in range(files)]
    scale = total / sum(weights)
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as zf:
        stamp = (2025, 1, 1, 12, 0, 0)
        zf.writestr(zipfile.ZipInfo("setup.ini", date_time=stamp), SETUP_INI)
        zf.writestr(zipfile.ZipInfo("App/App.exe", date_time=stamp), b"MZ" + bytes(4094))
        for i, w in enumerate(weights):
            size = max(0, int(w * scale))
            folder = "App/%02d/%02d" % (i % 20, (i // 20) % 10)
            kind = i % 3  # 0 text, 1 random, 2 text stored
            info = zipfile.ZipInfo("%s/file%04d.%s" % (folder, i, "bin" if kind == 1 else "txt"),
                                   date_time=(2025, 1, 1, 12, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if kind == 2 else zipfile.ZIP_DEFLATED
            src = chunk_source(i, kind != 1)
            with zf.open(info, "w") as f:
                left = size
                while left > 0:
                    block = next(src)[:min(left, CHUNK)]
                    f.write(block)
                    left -= len(block)


def make_single(path, mib, method):
    with zipfile.ZipFile(path, "w", compresslevel=1) as zf:
        info = zipfile.ZipInfo("big.bin", date_time=(2025, 1, 1, 12, 0, 0))
        info.compress_type = method
        src = chunk_source(7, True)
        with zf.open(info, "w", force_zip64=False) as f:
            for _ in range(mib):
                f.write(next(src))


def make_many(path, entries):
    """Stored one-byte entries, written by hand: zipfile would add a Zip64 end record for more
    than 65,535 entries, which the reader (like the device's) does not take. The end record's
    counts are capped at 65,535; the reader reads the directory until its signature stops."""
    import struct
    import zlib
    local = bytearray()
    central = bytearray()
    crc = zlib.crc32(b"x")
    for i in range(entries):
        name = ("d%03d/e%06d.txt" % (i % 1000, i)).encode()
        offset = len(local)
        local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0x6000, 0x5A21, crc, 1, 1,
                             len(name), 0) + name + b"x"
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 10, 0, 0, 0x6000, 0x5A21,
                               crc, 1, 1, len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name
    count = min(entries, 0xFFFF)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(local), 0)
    with open(path, "wb") as f:
        f.write(local)
        f.write(central)
        f.write(end)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--mib", type=int, default=100)
    ap.add_argument("--big-mib", type=int, default=1024)
    ap.add_argument("--entries", type=int, default=100000)
    a = ap.parse_args()
    os.makedirs(a.dir, exist_ok=True)

    def make(name, maker, *args):
        path = os.path.join(a.dir, name)
        if os.path.exists(path):
            return
        print("making", path, flush=True)
        maker(path + ".part", *args)
        os.replace(path + ".part", path)

    make("package.zip", make_package, a.files, a.mib)
    make("small-deflated.zip", make_single, 1, zipfile.ZIP_DEFLATED)
    make("small-stored.zip", make_single, 1, zipfile.ZIP_STORED)
    make("big-deflated.zip", make_single, a.big_mib, zipfile.ZIP_DEFLATED)
    make("big-stored.zip", make_single, a.big_mib, zipfile.ZIP_STORED)
    make("many.zip", make_many, a.entries)


if __name__ == "__main__":
    main()
