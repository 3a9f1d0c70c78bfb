"""Writes the hostile files bench/hostile.sh measures the tool on.

    python3 bench/make_hostile.py KIND SIZE OUT

KIND is one of:
  nodes       a .gltf of SIZE empty nodes
  coincident  a model file of SIZE triangles in one place, each with its own
              u, v (OUT.mod), for a .glb of it to be written over it
  image       a .glb of one triangle whose 8 materials share one PNG of
              SIZE by SIZE pixels, of one colour
  views       a .glb of SIZE images on one view of 4 MiB
  empty       a model file of one triangle and 20,000 sections without one
  shared      the .glb of `empty` (as ulvtool writes it, read from OUT) with
              its mesh used by SIZE nodes: its extras list every section
  sparse      a .gltf whose 48-byte buffer is the start of a sparse file of
              SIZE GiB beside it
"""

import json
import os
import struct
import sys
import zlib


def glb(document, binary):
    text = json.dumps(document, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    binary += b"\0" * (-len(binary) % 4)
    out = struct.pack("<4sII", b"glTF", 2, 12 + 8 + len(text) + 8 + len(binary))
    out += struct.pack("<I4s", len(text), b"JSON") + text
    out += struct.pack("<I4s", len(binary), b"BIN\0") + binary
    return out


def triangle(document, binary, materials=0):
    """Adds one triangle's arrays to BINARY and a primitive to DOCUMENT."""
    at = len(binary)
    binary += struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)
    binary += struct.pack("<6f", 0, 0, 1, 0, 0, 1)
    document.setdefault("bufferViews", []).extend([
        {"buffer": 0, "byteOffset": at, "byteLength": 36},
        {"buffer": 0, "byteOffset": at + 36, "byteLength": 24}])
    document.setdefault("accessors", []).extend([
        {"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
         "min": [0, 0, 0], "max": [1, 1, 0]},
        {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC2"}])
    primitives = [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "material": m}
                  for m in range(materials)] or [{"attributes": {"POSITION": 0}}]
    document["meshes"] = [{"primitives": primitives}]
    return binary


def png(side):
    """A PNG of SIDE by SIDE pixels of one grey, compressed a row at a time."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    packer = zlib.compressobj(9)
    row = b"\0" + b"\x80" * (3 * side)
    data = b"".join(packer.compress(row) for _ in range(side)) + packer.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def main():
    kind, size, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    asset = {"version": "2.0"}
    if kind == "nodes":
        document = {"asset": asset, "scenes": [{"nodes": []}], "nodes": [{}] * size}
        with open(out, "w") as file:
            json.dump(document, file, separators=(",", ":"))
    elif kind == "coincident":
        # Sections of 20,000 triangles, each its own three vertices.
        model = bytearray(b"ULVM") + struct.pack("<BBH4I", 0, 2, 0, 1, 0, 0, 0)
        sections = []
        for first in range(0, size, 20000):
            count = min(20000, size - first)
            s = bytearray(b"PRGM") + b"wood".ljust(32, b"\0")
            s += struct.pack("<6I", 0, count, 3 * count, count, 1, 0)
            s += struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0) * count
            s += struct.pack("<9f", 0, 0, 1, 0, 0, 1, 0, 0, 1) * count
            for t in range(count):
                u = (first + t) / size
                s += struct.pack("<6f", u, 0, u, 0.5, u, 1)
            for t in range(count):
                s += struct.pack("<4H", 3 * t, 3 * t + 1, 3 * t + 2, 0)
            sections.append(bytes(s))
        model += b"HSEM" + struct.pack("<12f", 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0)
        model += struct.pack("<7I", len(sections), 0, 0, 0, 0, 0, 0)
        for s in sections:
            model += s
        with open(out, "wb") as file:
            file.write(model)
    elif kind in ("image", "views"):
        document = {"asset": asset, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}]}
        binary = triangle(document, bytearray(), 8 if kind == "image" else 1)
        image = png(size) if kind == "image" else b"\x89PNG\r\n\x1a\n" + b"\0" * (4 << 20)
        document["bufferViews"].append({"buffer": 0, "byteOffset": len(binary),
                                        "byteLength": len(image)})
        binary += image
        count = 1 if kind == "image" else size
        document["images"] = [{"bufferView": 2, "mimeType": "image/png"}] * count
        document["textures"] = [{"source": i} for i in range(count)]
        materials = 8 if kind == "image" else size
        document["materials"] = [{"name": "m%d" % m, "pbrMetallicRoughness": {
            "baseColorTexture": {"index": 0 if kind == "image" else m}}} for m in range(materials)]
        document["buffers"] = [{"byteLength": len(binary)}]
        with open(out, "wb") as file:
            file.write(glb(document, bytes(binary)))
    elif kind == "empty":
        model = bytearray(b"ULVM") + struct.pack("<BBH4I", 0, 2, 0, 1, 0, 0, 0)
        model += b"HSEM" + struct.pack("<12f", 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0)
        model += struct.pack("<7I", 20001, 0, 0, 0, 0, 0, 0)
        one = bytearray(b"PRGM") + b"wood".ljust(32, b"\0") + struct.pack("<6I", 0, 1, 3, 1, 1, 0)
        one += struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)
        one += struct.pack("<9f", 0, 0, 1, 0, 0, 1, 0, 0, 1) + struct.pack("<6f", 0, 0, 1, 0, 0, 1)
        one += struct.pack("<4H", 0, 1, 2, 0)
        model += one
        empty = b"PRGM" + b"wood".ljust(32, b"\0") + struct.pack("<6I", 0, 0, 0, 0, 1, 0)
        model += empty * 20000
        with open(out, "wb") as file:
            file.write(model)
    elif kind == "shared":
        with open(out, "rb") as file:
            data = file.read()
        length = struct.unpack_from("<I", data, 12)[0]
        document = json.loads(data[20:20 + length])
        binary = data[20 + length + 8:]
        document["nodes"] = [dict(document["nodes"][0])] * size
        document["scenes"][0]["nodes"] = list(range(size))
        with open(out, "wb") as file:
            file.write(glb(document, bytes(binary)))
    elif kind == "sparse":
        folder = os.path.dirname(os.path.abspath(out))
        data = os.path.join(folder, "sparse.bin")
        with open(data, "wb") as file:
            file.write(struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0) + b"\0" * 12)
            file.truncate(size << 30)
        document = {"asset": asset, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}]}
        triangle(document, bytearray())
        document["accessors"] = document["accessors"][:1]
        document["bufferViews"] = [{"buffer": 0, "byteLength": 36}]
        document["buffers"] = [{"uri": "sparse.bin", "byteLength": 48}]
        with open(out, "w") as file:
            json.dump(document, file)
    else:
        sys.exit("unknown kind " + kind)


main()
