#!/usr/bin/env python3
"""Writes the fixed files of the Android app for the launcher's tests: the
compiled manifest (Android's binary XML), a resource table with one empty
package, and a small res tree.

usage: apk_files.py OUT_DIR PACKAGE

The manifest declares a native activity that loads libmain.so, minSdkVersion
29 and targetSdkVersion 33. Everything is written from the published binary
formats with Python's standard library alone.
"""
import os
import struct
import sys
import zlib

# Chunk types.
RES_STRING_POOL = 0x0001
RES_TABLE = 0x0002
RES_XML = 0x0003
RES_XML_START_NAMESPACE = 0x0100
RES_XML_END_NAMESPACE = 0x0101
RES_XML_START_ELEMENT = 0x0102
RES_XML_END_ELEMENT = 0x0103
RES_XML_RESOURCE_MAP = 0x0180
RES_TABLE_PACKAGE = 0x0200

# Value types.
TYPE_STRING = 0x03
TYPE_INT_DEC = 0x10
TYPE_INT_BOOLEAN = 0x12

ANDROID_NS = "http://schemas.android.com/apk/res/android"

# The framework's attribute resource ids.
ATTR_IDS = {
    "label": 0x01010001,
    "name": 0x01010003,
    "hasCode": 0x0101000C,
    "exported": 0x01010010,
    "value": 0x01010024,
    "minSdkVersion": 0x0101020C,
    "versionCode": 0x0101021B,
    "versionName": 0x0101021C,
    "targetSdkVersion": 0x01010270,
}


def chunk(kind, header, body):
    """A chunk: type, header size, total size, then the rest of the header and
    the body."""
    return struct.pack("<HHI", kind, 8 + len(header), 8 + len(header) + len(body)) + header + body


def string_pool(strings):
    """A UTF-16 string pool."""
    offsets, data = [], b""
    for s in strings:
        offsets.append(len(data))
        u = s.encode("utf-16-le")
        data += struct.pack("<H", len(s)) + u + b"\0\0"
    data += b"\0" * (-len(data) % 4)
    starts = 28 + 4 * len(strings)
    header = struct.pack("<IIIII", len(strings), 0, 0, starts, 0)
    return chunk(RES_STRING_POOL, header, b"".join(struct.pack("<I", o) for o in offsets) + data)


def manifest(package):
    # (depth-first) elements: (name, [(ns?, attr, type, value)], children)
    A = True
    tree = ("manifest", [(False, "package", TYPE_STRING, package),
                         (A, "versionCode", TYPE_INT_DEC, 1),
                         (A, "versionName", TYPE_STRING, "1.0")], [
        ("uses-sdk", [(A, "minSdkVersion", TYPE_INT_DEC, 29),
                      (A, "targetSdkVersion", TYPE_INT_DEC, 33)], []),
        ("uses-permission", [(A, "name", TYPE_STRING, "android.permission.READ_EXTERNAL_STORAGE")], []),
        ("uses-permission", [(A, "name", TYPE_STRING, "android.permission.MANAGE_EXTERNAL_STORAGE")], []),
        ("application", [(A, "label", TYPE_STRING, "Corvanthile"),
                         (A, "hasCode", TYPE_INT_BOOLEAN, False)], [
            ("activity", [(A, "name", TYPE_STRING, "android.app.NativeActivity"),
                          (A, "exported", TYPE_INT_BOOLEAN, True)], [
                ("meta-data", [(A, "name", TYPE_STRING, "android.app.lib_name"),
                               (A, "value", TYPE_STRING, "main")], []),
                ("intent-filter", [], [
                    ("action", [(A, "name", TYPE_STRING, "android.intent.action.MAIN")], []),
                    ("category", [(A, "name", TYPE_STRING, "android.intent.category.LAUNCHER")], []),
                ]),
            ]),
        ]),
    ])

    # Attribute names with resource ids come first in the pool, in the order
    # of the resource map.
    strings = sorted(ATTR_IDS, key=lambda k: ATTR_IDS[k])
    index = {s: i for i, s in enumerate(strings)}

    def intern(s):
        if s not in index:
            index[s] = len(strings)
            strings.append(s)
        return index[s]

    for s in ("android", ANDROID_NS):
        intern(s)

    def collect(node):
        name, attrs, children = node
        intern(name)
        for ns, attr, kind, value in attrs:
            intern(attr)
            if kind == TYPE_STRING:
                intern(value)
        for c in children:
            collect(c)

    collect(tree)
    ns_uri, ns_prefix = index[ANDROID_NS], index["android"]
    NONE = 0xFFFFFFFF
    line = struct.pack("<II", 1, NONE)  # line number, no comment

    body = []

    def emit(node):
        name, attrs, children = node
        encoded = []
        for ns, attr, kind, value in attrs:
            if kind == TYPE_STRING:
                raw, data = index[value], index[value]
            elif kind == TYPE_INT_BOOLEAN:
                raw, data = NONE, 0xFFFFFFFF if value else 0
            else:
                raw, data = NONE, value
            key = ATTR_IDS.get(attr, 0) if ns else 0
            encoded.append((key, struct.pack("<IIIHBBI", ns_uri if ns else NONE, index[attr], raw, 8, 0, kind, data)))
        # Attributes in the order of their resource ids: the system looks
        # them up by binary search.
        encoded.sort(key=lambda e: e[0])
        ext = struct.pack("<IIHHHHHH", NONE, index[name], 20, 20, len(encoded), 0, 0, 0)
        body.append(chunk(RES_XML_START_ELEMENT, line, ext + b"".join(e[1] for e in encoded)))
        for c in children:
            emit(c)
        body.append(chunk(RES_XML_END_ELEMENT, line, struct.pack("<II", NONE, index[name])))

    body.append(chunk(RES_XML_START_NAMESPACE, line, struct.pack("<II", ns_prefix, ns_uri)))
    emit(tree)
    body.append(chunk(RES_XML_END_NAMESPACE, line, struct.pack("<II", ns_prefix, ns_uri)))

    resmap = chunk(RES_XML_RESOURCE_MAP, b"", b"".join(struct.pack("<I", ATTR_IDS[s]) for s in strings[:len(ATTR_IDS)]))
    return chunk(RES_XML, b"", string_pool(strings) + resmap + b"".join(body))


def resource_table(package):
    """A resource table with no global strings and one package (id 0x7f)
    that has no types and no keys."""
    name = package.encode("utf-16-le")[:254].ljust(256, b"\0")
    header_size = 8 + 4 + 256 + 4 * 5
    type_strings = string_pool([])
    key_strings = string_pool([])
    pkg_header = struct.pack("<I", 0x7F) + name + struct.pack(
        "<IIIII", header_size, 0, header_size + len(type_strings), 0, 0)
    pkg = chunk(RES_TABLE_PACKAGE, pkg_header, type_strings + key_strings)
    return chunk(RES_TABLE, struct.pack("<I", 1), string_pool([]) + pkg)


def png(width, height, rgba):
    def part(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + part(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            part(b"IDAT", zlib.compress(rows, 9)) + part(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out, package = sys.argv[1], sys.argv[2]
    files = {
        "AndroidManifest.xml": manifest(package),
        "resources.arsc": resource_table(package),
        "res/mipmap-mdpi-v4/ic_launcher.png": png(48, 48, (0x2A, 0x4D, 0x7A, 0xFF)),
        "res/mipmap-xxxhdpi-v4/ic_launcher.png": png(192, 192, (0x2A, 0x4D, 0x7A, 0xFF)),
    }
    for rel, data in files.items():
        path = os.path.join(out, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
