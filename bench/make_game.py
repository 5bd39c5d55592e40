#!/usr/bin/env python3
"""Game folders for the benchmarks, made from real x86-64 code (Wine's own PE DLLs, which
compress like a game's programs) and random bytes (like already-compressed assets).

  make_game.py game200 FOLDER   the 200 MB game: 140 MB of code in 40 files, 56 MB of
                                incompressible data in 8 files, 2,000 small text files
  make_game.py dlls FOLDER      281 real DLLs as they are (the first by name of at most 2 MB
                                each), 131 MB: a payload's files
  make_game.py game5g FOLDER    a 5 GB release of mixed sizes: code in files of 4 KB to 1 GB,
                                1.5 GB of incompressible data, 20,000 small files
"""
import glob
import os
import random
import sys

DLLS = sorted(glob.glob("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*.dll"))


def code_bytes(n):
    out = bytearray()
    while len(out) < n:
        for path in DLLS:
            with open(path, "rb") as f:
                out += f.read()
            if len(out) >= n:
                break
    return bytes(out[:n])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def game200(game):
    code = code_bytes(140_000_000)
    for i in range(40):
        write(os.path.join(game, "bin", "module-%02d.dll" % i), code[i * 3_500_000:(i + 1) * 3_500_000])
    rng = random.Random(20261216)
    for i in range(8):
        write(os.path.join(game, "assets", "pack-%d.pak" % i), rng.randbytes(7_000_000))
    for i in range(2000):
        text = ("entry %d of the game's data, some words that repeat\n" % i) * 40
        write(os.path.join(game, "data", "%02d" % (i % 20), "entry-%04d.txt" % i), text.encode())


def dlls(game):
    small = [path for path in DLLS if os.path.getsize(path) <= 2_000_000]
    for path in small[:281]:
        with open(path, "rb") as f:
            write(os.path.join(game, os.path.basename(path)), f.read())


def game5g(game):
    rng = random.Random(5)
    code = code_bytes(300_000_000)
    # Code-like files from 4 KB to 1 GB: 3.3 GB in all, cut from the 300 MB of code with a
    # different start each, so no two are alike.
    sizes = [1_000_000_000, 600_000_000, 300_000_000] + [rng.randrange(4_000, 60_000_000) for _ in range(120)]
    os.makedirs(os.path.join(game, "bin"), exist_ok=True)
    done = 0
    for i, size in enumerate(sizes):
        if done >= 3_300_000_000:
            break
        with open(os.path.join(game, "bin", "part-%03d.bin" % i), "wb") as f:
            left, at = size, rng.randrange(len(code))
            while left:
                piece = code[at:at + min(left, 64 << 20)]
                f.write(piece)
                left -= len(piece)
                at = 0 if at + len(piece) >= len(code) else at + len(piece)
        done += size
    # Incompressible assets: 1.5 GB in files of 50 to 400 MB.
    done, i = 0, 0
    while done < 1_500_000_000:
        size = min(rng.randrange(50_000_000, 400_000_000), 1_500_000_000 - done)
        path = os.path.join(game, "assets", "pack-%02d.pak" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            left = size
            while left:
                piece = os.urandom(min(left, 16 << 20))
                f.write(piece)
                left -= len(piece)
        done += size
        i += 1
    # 20,000 small text files, about 200 MB.
    for i in range(20000):
        text = ("line %d of data file %d\n" % (i * 7919 % 1000, i)) * (rng.randrange(50, 900))
        write(os.path.join(game, "data", "%03d" % (i % 200), "file-%05d.txt" % i), text.encode())


if __name__ == "__main__":
    kind, folder = sys.argv[1], sys.argv[2]
    {"game200": game200, "dlls": dlls, "game5g": game5g}[kind](folder)
