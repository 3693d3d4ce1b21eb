#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus: small valid sample files in every format, for D = 3 and 4,
with faces, an element to step over and lists of several types. Run from any directory; the files go to
corpus/ beside this script."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
CODES = {"char": "b", "uchar": "B", "short": "h", "ushort": "H", "int": "i", "uint": "I",
         "float": "f", "double": "d", "int64": "q", "uint64": "Q"}


def sample_properties(d, kind):
    names = ["x", "y", "z", "w"][:d] + [f"skew_{i}_{j}" for i in range(d) for j in range(d)]
    return [(kind, n, None) for n in names]


def write(name, fmt, elements, comments=()):
    header = ["ply", f"format {fmt} 1.0"] + [f"comment {c}" for c in comments]
    for ename, props, rows in elements:
        header.append(f"element {ename} {len(rows)}")
        for kind, pname, count in props:
            header.append(f"property list {count} {kind} {pname}" if count else f"property {kind} {pname}")
    header.append("end_header")
    body = b""
    order = ">" if fmt == "binary_big_endian" else "<"
    for ename, props, rows in elements:
        for row in rows:
            values = list(row)
            words = []
            for kind, pname, count in props:
                if count:
                    n = values.pop(0)
                    items = [values.pop(0) for _ in range(n)]
                    if fmt == "ascii":
                        words += [str(n)] + [str(v) for v in items]
                    else:
                        body += struct.pack(order + CODES[count], n)
                        body += b"".join(struct.pack(order + CODES[kind], v) for v in items)
                else:
                    v = values.pop(0)
                    if fmt == "ascii":
                        words.append(repr(float(v)) if kind in ("float", "double") else str(v))
                    else:
                        body += struct.pack(order + CODES[kind], v)
            if fmt == "ascii":
                body += (" ".join(words) + "\n").encode()
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(("\n".join(header) + "\n").encode() + body)


def vertices(d, n, kind="double"):
    rows = []
    for v in range(n):
        position = [0.125 * (v + k) for k in range(d)]
        matrix = [float((i * d + j + v) % 5 - 2) for i in range(d) for j in range(d)]
        rows.append(position + matrix)
    return ("vertex", sample_properties(d, kind), rows)


def faces(d, n, count="uchar", kind="int"):
    return ("face", [(kind, "vertex_indices", count)], [[d - 1] + [(v + k) % n for k in range(d - 1)] for v in range(n)])


os.makedirs(HERE, exist_ok=True)
edge = ("edge", [("int", "a", None), ("short", "b", "uchar"), ("double", "c", None)], [[1, 2, 3, 4, 0.5], [2, 0, 1.5]])
for fmt, tag in (("ascii", "ascii"), ("binary_little_endian", "le"), ("binary_big_endian", "be")):
    write(f"samples3-{tag}.ply", fmt, [vertices(3, 4), edge, faces(3, 4)], comments=("made by make_corpus.py",))
    write(f"samples4-{tag}.ply", fmt, [vertices(4, 3, "float"), faces(4, 3, "int", "uint")])
write("face-first.ply", "ascii", [faces(3, 2), vertices(3, 2)])
write("no-faces.ply", "binary_little_endian", [vertices(3, 2, "float")])
