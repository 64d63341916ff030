#!/usr/bin/python3
"""Stores a permanent-access password in the agent's identity file, as the
agent's own settings would, for trials without the customer window:

    /usr/bin/python3 tools/set_access_password.py 'the password'

Uses $HOME like the agent. Keeps the file's other entries. Trial tooling, not
part of the product. Stop the agent first: it reads the file at start-up."""
import hashlib
import json
import os
import sys

KEYS = ["id", "secret", "access_salt", "access_hash", "company", "contact"]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: set_access_password.py PASSWORD")
    folder = os.path.join(os.environ["HOME"], "Library", "Application Support", "Velmar")
    path = os.path.join(folder, "agent.json")
    try:
        with open(path, encoding="utf-8") as f:
            identity = json.load(f)
    except (OSError, ValueError):
        identity = {}
    salt = os.urandom(16)
    identity["access_salt"] = salt.hex()
    identity["access_hash"] = hashlib.pbkdf2_hmac(
        "sha256", sys.argv[1].encode(), salt, 120000, 32).hex()
    entries = []
    for key in KEYS:
        value = identity.get(key)
        if value is None and key not in ("id", "secret"):
            continue
        entries.append(f"  {json.dumps(key)}: {json.dumps(value, ensure_ascii=False)}")
    os.makedirs(folder, exist_ok=True)
    temp = path + ".tmp"
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write("{\n" + ",\n".join(entries) + "\n}")
    os.replace(temp, path)
    print(f"permanent-access password stored in {path}")


if __name__ == "__main__":
    main()
