#!/usr/bin/python3
"""Writes the seeds with deep nesting and long key paths into fuzz/corpus/ for
every target that reads JSON (run from anywhere; the files are kept in git).

Per target, inside a message that target reads:
  deep_limit       a value nested to the reader's limit (512 levels in all)
  deep_over        one level more
  deep_nested      arrays and objects 60,000 levels deep (about 240 KB)
  deep_duplicates  a 100 KB key over 3,500 objects that each repeat six keys
                   (about 360 KB): a reader that names each repeat by its
                   object's whole JSON Pointer needs 2 GB for it
The "file" target takes messages of at most 65,535 bytes, so its large seeds
are cut to that size."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT = 512  # src/util/json.hpp kMaxDepth


def nested(levels, inner="1"):
    """Arrays and objects in turn, `levels` deep, the deepest holding `inner`."""
    opening = "".join('{"a":' if i % 2 else "[" for i in range(levels))
    closing = "".join("}" if i % 2 else "]" for i in reversed(range(levels)))
    return opening + inner + closing


def duplicates(key_bytes, objects):
    repeated = "{" + ",".join(f'"{k}":0,"{k}":1' for k in "abcdef") + "}"
    return '"' + "k" * key_bytes + '":[' + ",".join([repeated] * objects) + "]"


def cases(budget):
    """(name, text to put under a key of a one-level message)."""
    deep = 60_000 if budget is None else 15_000  # about 240 KB, or under 64 KB
    key, count = (100_000, 3_500) if budget is None else (30_000, 420)
    return {
        "deep_limit": ("value", nested(LIMIT - 1)),
        "deep_over": ("value", nested(LIMIT)),
        "deep_nested": ("value", nested(deep)),
        "deep_duplicates": ("members", duplicates(key, count)),
    }


def message(head, kind, text):
    """`head` is an object's members; the case goes in as another member."""
    if kind == "value":
        return "{" + head + ',"x":' + text + "}"
    return "{" + head + "," + text + "}"


def file_records(*texts):
    out = b""
    for text in texts:
        data = text.encode()
        assert len(data) <= 0xFFFF, len(data)
        out += struct.pack("<BH", 0, len(data)) + data
    return out


def main():
    for name, (kind, text) in cases(None).items():
        seeds = {
            "signaling": message('"t":"connect","sid":"s","password":"p","ice":'
                                 '[{"urls":["stun:a"],"urls":["stun:b"]},["turn:t","u","c"]]',
                                 kind, text).encode(),
            "identity": message('"id":"123456789","secret":"s"', kind, text).encode(),
            # Monitor 0, then the message and a monitor choice after it.
            "input": b"\x02" + message('"t":"txt","text":"a"', kind, text).encode()
            + b'\0{"t":"screen","i":0}',
            # A command from an allowed frame, not focused: notify.
            "console": b"\x03https://velmar.app/\0notify\0"
            + message('"title":"t","body":"b"', kind, text).encode(),
        }
        for target, data in seeds.items():
            with open(os.path.join(HERE, "corpus", target, name), "wb") as f:
                f.write(data)
    for name, (kind, text) in cases(65_535).items():
        data = file_records(message('"t":"put","id":"1","name":"a","size":1', kind, text),
                            '{"t":"batch-end"}')
        with open(os.path.join(HERE, "corpus", "file", name), "wb") as f:
            f.write(data)


main()
