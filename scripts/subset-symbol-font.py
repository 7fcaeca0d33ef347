#!/usr/bin/env python3
"""Builds the page's symbol font: the glyphs of DejaVu Sans Mono for the symbols the page writes
that its Latin web fonts lack, plus a Bitcoin sign and a circled z composed from DejaVu's own
glyphs (no font on the build machines has either), written as WOFF under the name
"Vorlan Symbols" (the DejaVu licence asks a changed font to drop the Bitstream and Vera names).

  python3 scripts/subset-symbol-font.py /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf \
      web/src/styles/fonts/vorlan-symbols.woff

Only the standard library: TrueType tables are read and written by hand.
"""
import struct
import sys
import zlib

# Every symbol the page writes that a Latin subset may lack. Keep in step with the page's texts.
SYMBOLS = "±·×÷Ðɱ ΔΞ–—…₳↑→↓↔↻−≥▲▸▼▾◆◈◎★⚠⚡✕"
BITCOIN = 0x20BF
CIRCLED_Z = 0x24E9
# The full-width plus of "＋ New trade note", drawn with the font's own plus.
FULLWIDTH_PLUS = 0xFF0B


def read_tables(data):
    count = struct.unpack(">H", data[4:6])[0]
    out = {}
    for i in range(count):
        tag, _, off, length = struct.unpack(">4sIII", data[12 + 16 * i : 28 + 16 * i])
        out[tag.decode("latin-1")] = data[off : off + length]
    return out


def read_cmap(c):
    n = struct.unpack(">H", c[2:4])[0]
    m = {}
    for i in range(n):
        pid, eid, off = struct.unpack(">HHI", c[4 + 8 * i : 12 + 8 * i])
        if struct.unpack(">H", c[off : off + 2])[0] != 4 or (pid, eid) not in ((3, 1), (0, 3)):
            continue
        seg2 = struct.unpack(">H", c[off + 6 : off + 8])[0]
        seg = seg2 // 2
        ends = struct.unpack(">%dH" % seg, c[off + 14 : off + 14 + seg2])
        starts = struct.unpack(">%dH" % seg, c[off + 16 + seg2 : off + 16 + 2 * seg2])
        deltas = struct.unpack(">%dh" % seg, c[off + 16 + 2 * seg2 : off + 16 + 3 * seg2])
        rpos = off + 16 + 3 * seg2
        roffs = struct.unpack(">%dH" % seg, c[rpos : rpos + seg2])
        for s in range(seg):
            for ch in range(starts[s], ends[s] + 1):
                if ch == 0xFFFF:
                    continue
                if roffs[s] == 0:
                    g = (ch + deltas[s]) & 0xFFFF
                else:
                    p = rpos + 2 * s + roffs[s] + 2 * (ch - starts[s])
                    g = struct.unpack(">H", c[p : p + 2])[0]
                    g = (g + deltas[s]) & 0xFFFF if g else 0
                if g:
                    m.setdefault(ch, g)
    return m


class Font:
    def __init__(self, data):
        self.t = read_tables(data)
        head = self.t["head"]
        self.upm = struct.unpack(">H", head[18:20])[0]
        long_loca = struct.unpack(">h", head[50:52])[0] == 1
        self.num = struct.unpack(">H", self.t["maxp"][4:6])[0]
        loca = self.t["loca"]
        if long_loca:
            self.loca = list(struct.unpack(">%dI" % (self.num + 1), loca[: 4 * (self.num + 1)]))
        else:
            self.loca = [2 * x for x in struct.unpack(">%dH" % (self.num + 1), loca[: 2 * (self.num + 1)])]
        nh = struct.unpack(">H", self.t["hhea"][34:36])[0]
        hm = self.t["hmtx"]
        self.metrics = []
        for g in range(self.num):
            if g < nh:
                self.metrics.append(struct.unpack(">Hh", hm[4 * g : 4 * g + 4]))
            else:
                lsb = struct.unpack(">h", hm[4 * nh + 2 * (g - nh) : 4 * nh + 2 * (g - nh) + 2])[0]
                self.metrics.append((self.metrics[nh - 1][0], lsb))
        self.cmap = read_cmap(self.t["cmap"])

    def glyph(self, g):
        return self.t["glyf"][self.loca[g] : self.loca[g + 1]]

    def bbox(self, g):
        b = self.glyph(g)
        return struct.unpack(">4h", b[2:10]) if b else (0, 0, 0, 0)

    def components(self, g):
        """Component glyph ids of a composite, with the byte offsets of their ids."""
        b = self.glyph(g)
        if not b or struct.unpack(">h", b[:2])[0] >= 0:
            return []
        out, p = [], 10
        while True:
            flags, gid = struct.unpack(">HH", b[p : p + 4])
            out.append((gid, p + 2))
            p += 4 + (4 if flags & 1 else 2)
            p += 2 if flags & 8 else 4 if flags & 0x40 else 8 if flags & 0x80 else 0
            if not flags & 0x20:
                return out


def simple_rects(rects):
    """A simple glyph of axis-aligned rectangles (clockwise, on-curve points only)."""
    pts, ends = [], []
    for x0, y0, x1, y1 in rects:
        pts += [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
        ends.append(len(pts) - 1)
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    out = struct.pack(">h4h", len(rects), min(xs), min(ys), max(xs), max(ys))
    out += struct.pack(">%dH" % len(ends), *ends) + struct.pack(">H", 0)
    out += bytes([1] * len(pts))
    px = py = 0
    dx = b"".join(struct.pack(">h", x - px) for x, px in zip(xs, [0] + xs[:-1]))
    dy = b"".join(struct.pack(">h", y - py) for y, py in zip(ys, [0] + ys[:-1]))
    return out + dx + dy


def composite(parts, bbox):
    """parts: (glyph id, dx, dy, scale or None); the first part's metrics are used."""
    out = struct.pack(">h4h", -1, *bbox)
    for i, (gid, dx, dy, scale) in enumerate(parts):
        flags = 0x1 | 0x2 | 0x4
        if i < len(parts) - 1:
            flags |= 0x20
        if i == 0:
            flags |= 0x200
        if scale is not None:
            flags |= 0x8
        out += struct.pack(">HHhh", flags, gid, dx, dy)
        if scale is not None:
            out += struct.pack(">h", int(round(scale * 16384)))
    return out


def cmap4(mapping):
    chars = sorted(mapping)
    segs = []
    for ch in chars:
        if segs and segs[-1][1] == ch - 1 and mapping[ch] == mapping[segs[-1][1]] + 1:
            segs[-1][1] = ch
        else:
            segs.append([ch, ch])
    segs.append([0xFFFF, 0xFFFF])
    n = len(segs)
    ends = [s[1] for s in segs]
    starts = [s[0] for s in segs]
    deltas = [((mapping[s[0]] - s[0]) & 0xFFFF) if s[0] != 0xFFFF else 1 for s in segs]
    search = 2 * 2 ** (n.bit_length() - 1)
    sub = struct.pack(">HHHHHHH", 4, 0, 0, 2 * n, search, (n.bit_length() - 1), 2 * n - search)
    sub += struct.pack(">%dH" % n, *ends) + b"\0\0" + struct.pack(">%dH" % n, *starts)
    sub += struct.pack(">%dH" % n, *deltas) + struct.pack(">%dH" % n, *([0] * n))
    sub = sub[:2] + struct.pack(">H", len(sub)) + sub[4:]
    return struct.pack(">HHHHI", 0, 1, 3, 1, 12) + sub


def name_table(copyright_text, licence_text):
    records = [
        (0, copyright_text),
        (1, "Vorlan Symbols"),
        (2, "Regular"),
        (3, "Vorlan Symbols Regular"),
        (4, "Vorlan Symbols"),
        (5, "Version 1.0; symbols of DejaVu Sans Mono"),
        (6, "VorlanSymbols"),
        (13, licence_text),
    ]
    strings = b""
    recs = b""
    for nid, text in records:
        raw = text.encode("utf-16-be")
        recs += struct.pack(">6H", 3, 1, 0x409, nid, len(raw), len(strings))
        strings += raw
    return struct.pack(">HHH", 0, len(records), 6 + 12 * len(records)) + recs + strings


def read_name(t, nid):
    n = t["name"]
    count, off = struct.unpack(">HH", n[2:6])
    for i in range(count):
        pid, eid, lang, rid, length, so = struct.unpack(">6H", n[6 + 12 * i : 18 + 12 * i])
        if rid == nid and pid == 3:
            return n[off + so : off + so + length].decode("utf-16-be")
    return ""


def checksum(b):
    b += b"\0" * (-len(b) % 4)
    return sum(struct.unpack(">%dI" % (len(b) // 4), b)) & 0xFFFFFFFF


def build(src_path, out_path):
    f = Font(open(src_path, "rb").read())
    wanted = {ord(c) for c in SYMBOLS if c != " "}
    missing = [hex(c) for c in wanted if c not in f.cmap]
    if missing:
        sys.exit("the source font lacks " + ", ".join(missing))
    order = [0]
    def keep(g):
        if g in order:
            return
        for comp, _ in f.components(g):
            keep(comp)
        order.append(g)
    for ch in sorted(wanted):
        keep(f.cmap[ch])
    for ch in (ord("B"), ord("z"), 0x25CB, ord("+")):
        keep(f.cmap[ch])
    new_id = {g: i for i, g in enumerate(order)}
    glyphs, metrics = [], []
    for g in order:
        b = bytearray(f.glyph(g))
        for comp, pos in f.components(g):
            b[pos : pos + 2] = struct.pack(">H", new_id[comp])
        glyphs.append(bytes(b))
        metrics.append(f.metrics[g])

    # Bitcoin sign: B with two short strokes through its top and bottom.
    b_id = new_id[f.cmap[ord("B")]]
    bx0, by0, bx1, by1 = f.bbox(f.cmap[ord("B")])
    w = max(60, (bx1 - bx0) // 12)
    xa = bx0 + (bx1 - bx0) * 3 // 10
    xb = bx0 + (bx1 - bx0) * 6 // 10
    ext = (by1 - by0) // 7
    bars = simple_rects([(xa, by1 - 10, xa + w, by1 + ext), (xb, by1 - 10, xb + w, by1 + ext),
                         (xa, by0 - ext, xa + w, by0 + 10), (xb, by0 - ext, xb + w, by0 + 10)])
    bars_id = len(glyphs)
    glyphs.append(bars)
    metrics.append((f.metrics[f.cmap[ord("B")]][0], xa))
    btc_id = len(glyphs)
    glyphs.append(composite([(b_id, 0, 0, None), (bars_id, 0, 0, None)], (bx0, by0 - ext, bx1, by1 + ext)))
    metrics.append(f.metrics[f.cmap[ord("B")]])

    # Circled z: the white circle with a z scaled into its middle.
    ring = f.cmap[0x25CB]
    rx0, ry0, rx1, ry1 = f.bbox(ring)
    zx0, zy0, zx1, zy1 = f.bbox(f.cmap[ord("z")])
    s = 0.5 * (ry1 - ry0) / max(1, zy1 - zy0)
    dx = int((rx0 + rx1) / 2 - s * (zx0 + zx1) / 2)
    dy = int((ry0 + ry1) / 2 - s * (zy0 + zy1) / 2)
    cz_id = len(glyphs)
    glyphs.append(composite([(new_id[ring], 0, 0, None), (new_id[f.cmap[ord("z")]], dx, dy, s)], (rx0, ry0, rx1, ry1)))
    metrics.append(f.metrics[ring])

    mapping = {ch: new_id[f.cmap[ch]] for ch in wanted}
    mapping[BITCOIN] = btc_id
    mapping[CIRCLED_Z] = cz_id
    mapping[FULLWIDTH_PLUS] = new_id[f.cmap[ord("+")]]
    n = len(glyphs)

    glyf = b""
    loca = []
    for b in glyphs:
        loca.append(len(glyf))
        glyf += b + b"\0" * (-len(b) % 4)
    loca.append(len(glyf))
    t = f.t
    head = bytearray(t["head"])
    head[8:12] = b"\0\0\0\0"
    head[50:52] = struct.pack(">h", 1)
    maxp = bytearray(t["maxp"])
    maxp[4:6] = struct.pack(">H", n)
    hhea = bytearray(t["hhea"])
    hhea[34:36] = struct.pack(">H", n)
    hhea[10:12] = struct.pack(">H", max(m[0] for m in metrics))
    tables = {
        "head": bytes(head),
        "hhea": bytes(hhea),
        "maxp": bytes(maxp),
        "OS/2": t["OS/2"],
        "hmtx": b"".join(struct.pack(">Hh", a, l) for a, l in metrics),
        "cmap": cmap4(mapping),
        "loca": struct.pack(">%dI" % len(loca), *loca),
        "glyf": glyf,
        "name": name_table(read_name(t, 0), read_name(t, 13)),
        "post": struct.pack(">I", 0x00030000) + t["post"][4:32],
    }
    for tag in ("cvt ", "fpgm", "prep", "gasp"):
        if tag in t:
            tables[tag] = t[tag]
    # The sfnt first, for the head checksum; then the same tables compressed into WOFF.
    tags = sorted(tables)
    num = len(tags)
    sfnt_dir = struct.pack(">IHHHH", 0x00010000, num, 16 * 2 ** (num.bit_length() - 1), num.bit_length() - 1,
                           16 * num - 16 * 2 ** (num.bit_length() - 1))
    off = 12 + 16 * num
    body = b""
    for tag in tags:
        data = tables[tag]
        sfnt_dir += struct.pack(">4sIII", tag.encode("latin-1"), checksum(data), off + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    adjust = (0xB1B0AFBA - checksum(sfnt_dir + body)) & 0xFFFFFFFF
    tables["head"] = tables["head"][:8] + struct.pack(">I", adjust) + tables["head"][12:]
    sfnt_size = 12 + 16 * num + sum(len(tables[x]) + (-len(tables[x]) % 4) for x in tags)
    entries = b""
    data_out = b""
    off = 44 + 20 * num
    for tag in tags:
        raw = tables[tag]
        comp = zlib.compress(raw, 9)
        if len(comp) >= len(raw):
            comp = raw
        entries += struct.pack(">4sIIII", tag.encode("latin-1"), off + len(data_out), len(comp), len(raw), checksum(raw))
        data_out += comp + b"\0" * (-len(comp) % 4)
    total = 44 + 20 * num + len(data_out)
    header = struct.pack(">4sIIHHIHHIIIII", b"wOFF", 0x00010000, total, num, 0, sfnt_size, 1, 0, 0, 0, 0, 0, 0)
    with open(out_path + ".tmp", "wb") as out:
        out.write(header + entries + data_out)
    import os
    os.replace(out_path + ".tmp", out_path)
    print(f"{out_path}: {n} glyphs, {len(mapping)} characters, {total} bytes")
    print("unicode-range: " + ",".join(f"U+{c:04X}" for c in sorted(mapping)))


if __name__ == "__main__":
    build(sys.argv[1], sys.argv[2])
