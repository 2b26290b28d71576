#!/usr/bin/env python3
"""One request to HearthwallHelper's control socket, as a given user, for the system test.

The socket lives in a container's /run; the host reaches it through /proc/<pid>/root. The client
enters the socket's folder as root, then becomes the user (numeric ids, which need not exist on the
host) and connects by the relative name, so the folder's and the socket's permissions decide as
they would for that user inside.

  helper-client.py --folder DIR --uid U --gids G[,G...] status
  helper-client.py --folder DIR --uid U --gids G[,G...] apply FILE

Prints the reply's JSON; exits 3 when the connection is refused, 4 when no reply comes.
"""
import argparse
import os
import socket
import struct
import sys

OPERATIONS = {"status": 1, "apply": 2}


def receive(connection, size):
    data = b""
    while len(data) < size:
        chunk = connection.recv(size - len(data))
        if not chunk:
            raise EOFError("the daemon closed the connection")
        data += chunk
    return data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--uid", type=int, required=True)
    parser.add_argument("--gids", required=True)
    parser.add_argument("operation", choices=OPERATIONS)
    parser.add_argument("body", nargs="?")
    arguments = parser.parse_args()

    body = b""
    if arguments.body:
        with open(arguments.body, "rb") as source:
            body = source.read()
    gids = [int(g) for g in arguments.gids.split(",")]
    os.chdir(arguments.folder)
    os.setgroups(gids)
    os.setgid(gids[0])
    os.setuid(arguments.uid)

    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.settimeout(15)
    try:
        connection.connect("helper.sock")
    except OSError as error:
        print(f"refused: {error.strerror}")
        return 3
    try:
        connection.sendall(bytes([OPERATIONS[arguments.operation]]) + struct.pack(">I", len(body)) + body)
        (length,) = struct.unpack(">I", receive(connection, 4))
        print(receive(connection, length).decode("utf-8", "replace"))
    except (OSError, EOFError) as error:
        print(f"no reply: {error}")
        return 4
    return 0


if __name__ == "__main__":
    sys.exit(main())
