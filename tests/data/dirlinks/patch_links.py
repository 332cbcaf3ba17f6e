#!/usr/bin/env python3
"""Turns the files recipe.sh marked (creator "dlnk", type = folder number)
into HFS Plus folder links, and gives the linked folders, their store and the
links' parents the flags and counts Apple's fsck_hfs checks. Patches catalog
records in place; the volume must be HFS Plus and not journaled."""
import struct
import sys

STORE = ".HFS+ Private Directory Data\r"
HAS_LINK_CHAIN = 0x0020
HAS_CHILD_LINK = 0x0040
IMMUTABLE = 0x02  # owner flags
STICKY = 0o1000  # file mode
IS_ALIAS = 0x8000  # Finder flags
INVISIBLE_NAME_LOCKED = 0x5000


def u16(b, o):
    return struct.unpack_from(">H", b, o)[0]


def u32(b, o):
    return struct.unpack_from(">I", b, o)[0]


class Volume:
    def __init__(self, path):
        self.f = open(path, "r+b")
        self.f.seek(1024)
        vh = self.f.read(512)
        if vh[0:2] != b"H+":
            sys.exit("not an HFS Plus volume")
        if u32(vh, 4) & 0x2000:
            sys.exit("journaled volumes are not patched")
        self.block = u32(vh, 40)
        self.extents = [(u32(vh, 0x110 + 16 + 8 * i), u32(vh, 0x110 + 20 + 8 * i)) for i in range(8)]
        self.node_size = u16(self.read_fork(0, 512), 32)

    def offset(self, pos):
        block = pos // self.block
        for start, count in self.extents:
            if block < count:
                return (start + block) * self.block + pos % self.block
            block -= count
        sys.exit("catalog beyond its first extents")

    def read_fork(self, pos, size):
        self.f.seek(self.offset(pos))
        return self.f.read(size)

    def records(self):
        header = self.read_fork(0, 512)
        node = u32(header, 24)  # first leaf
        while node:
            data = self.read_fork(node * self.node_size, self.node_size)
            for i in range(u16(data, 10)):
                start = u16(data, self.node_size - 2 - 2 * i)
                end = u16(data, self.node_size - 4 - 2 * i)
                key_length = u16(data, start)
                length = u16(data, start + 6)
                body = start + 2 + key_length
                yield {
                    "parent": u32(data, start + 2),
                    "name": data[start + 8:start + 8 + 2 * length].decode("utf-16-be"),
                    "type": u16(data, body),
                    "pos": self.offset(node * self.node_size + body),
                    "data": bytearray(data[body:end]),
                }
            node = u32(data, 0)

    def write(self, record):
        self.f.seek(record["pos"])
        self.f.write(record["data"])


def main(path):
    volume = Volume(path)
    records = list(volume.records())
    folders = {u32(r["data"], 8): r for r in records if r["type"] == 1}
    parents = {u32(r["data"], 8): r["parent"] for r in records if r["type"] in (1, 2)}
    store = next((r for r in records if r["type"] == 1 and r["parent"] == 2 and r["name"] == STORE), None)
    links = [r for r in records if r["type"] == 2 and r["data"][52:56] == b"dlnk"]
    counts = {}
    for link in links:
        d = link["data"]
        number = u32(d, 48)
        counts[number] = counts.get(number, 0) + 1
        d[48:56] = b"fdrpMACS"
        struct.pack_into(">I", d, 44, number)  # BSD special field
        struct.pack_into(">H", d, 2, u16(d, 2) | HAS_LINK_CHAIN)
        d[41] |= IMMUTABLE
        struct.pack_into(">H", d, 56, IS_ALIAS)
        volume.write(link)
        folder = link["parent"]
        while folder > 2 and folder in folders:
            f = folders[folder]
            struct.pack_into(">H", f["data"], 2, u16(f["data"], 2) | HAS_CHILD_LINK)
            folder = parents.get(folder, 0)
    if store is not None:
        d = store["data"]
        struct.pack_into(">H", d, 42, u16(d, 42) | STICKY)
        d[41] |= IMMUTABLE
        struct.pack_into(">H", d, 56, INVISIBLE_NAME_LOCKED)
        volume.write(store)
        store_id = u32(d, 8)
        for r in records:
            if r["type"] != 1 or r["parent"] != store_id or not r["name"].startswith("dir_"):
                continue
            number = u32(r["data"], 8)
            struct.pack_into(">H", r["data"], 2, u16(r["data"], 2) | HAS_LINK_CHAIN)
            struct.pack_into(">I", r["data"], 44, counts.get(number, 0))  # link count
    for f in folders.values():
        volume.write(f)


if __name__ == "__main__":
    main(sys.argv[1])
