#!/usr/bin/env python3
"""lnkinfo.py FILE.lnk: prints the target path and the working folder of a
Windows shell link, one per line ("target=...", "workdir=..."), as the
Shell Link binary format stores them. Exit status 1 when FILE is no link."""
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH = 0x1, 0x2, 0x4, 0x8
HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION, IS_UNICODE = 0x10, 0x20, 0x40, 0x80


def c_string(data, offset, wide):
    if wide:
        end = offset
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[offset:end].decode("utf-16-le")
    return data[offset:data.index(b"\0", offset)].decode("latin-1")


def main():
    data = open(sys.argv[1], "rb").read()
    if len(data) < 76 or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        print("lnkinfo: not a shell link", file=sys.stderr)
        return 1
    flags = struct.unpack_from("<I", data, 0x14)[0]
    pos = 76
    if flags & HAS_ID_LIST:
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = ""
    if flags & HAS_LINK_INFO:
        size, header = struct.unpack_from("<II", data, pos)
        base = struct.unpack_from("<I", data, pos + 16)[0]
        if header >= 0x24:
            unicode_base = struct.unpack_from("<I", data, pos + 28)[0]
            target = c_string(data, pos + unicode_base, True)
        elif base:
            target = c_string(data, pos + base, False)
        pos += size
    strings = {}
    for flag, name in ((HAS_NAME, "name"), (HAS_RELATIVE_PATH, "relative"), (HAS_WORKING_DIR, "workdir"),
                       (HAS_ARGUMENTS, "arguments"), (HAS_ICON_LOCATION, "icon")):
        if flags & flag:
            count = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            width = 2 if flags & IS_UNICODE else 1
            raw = data[pos:pos + count * width]
            # Some writers count the terminating null as well.
            strings[name] = raw.decode("utf-16-le" if width == 2 else "latin-1").rstrip("\0")
            pos += count * width
    print("target=" + target)
    print("workdir=" + strings.get("workdir", ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
