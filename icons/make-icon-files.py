#!/usr/bin/env python3
"""Rebuilds icon.ico (Windows) and icon.icns (macOS) from icon.svg; run after changing the SVG.

The Linux build rasterises its PNG icons itself; these two are kept as files because the
platforms that read them are not built here. Needs rsvg-convert (librsvg2-bin).
"""
import pathlib
import struct
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent


def png(size: int) -> bytes:
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "icon.png"
        subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-o", str(out), str(HERE / "icon.svg")],
                       check=True)
        return out.read_bytes()


def ico(sizes) -> bytes:
    images = [png(s) for s in sizes]
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in zip(sizes, images):
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return head + entries + blobs


def icns(kinds) -> bytes:
    body = b""
    for kind, size in kinds:
        data = png(size)
        body += kind.encode() + struct.pack(">I", len(data) + 8) + data
    return b"icns" + struct.pack(">I", len(body) + 8) + body


(HERE / "icon.ico").write_bytes(ico([16, 32, 48, 256]))
(HERE / "icon.icns").write_bytes(icns([("icp4", 16), ("icp5", 32), ("ic07", 128), ("ic08", 256)]))
