#!/usr/bin/env python3
"""A Redis server that misbehaves on purpose, for the link's tests.

It answers the link's handshake as a real server does (CONFIG GET says the
notifications are on, PSUBSCRIBE is confirmed), then, at the first command
a board sends, does the one bad thing its mode names:

  garbage     answers with bytes that are no reply at all
  huge        answers with the head of a 300 MB string and streams it
  half        answers with half a reply, then nothing more
  unasked     answers, and a moment later sends a reply nothing asked for
  badmessage  sends the subscriber connection a message of no known shape
  flap        closes the connection

Usage: fake_redis.py MODE SOCKET_PATH (stopped by a signal)
"""
import os
import socket
import sys
import threading

HUGE = 300_000_000
CHUNK = 64 * 1024

subscribers = []
lock = threading.Lock()


def read_command(f):
    """One command as a list of bytes, or None at the end."""
    head = f.readline()
    if not head.startswith(b"*"):
        return None
    words = []
    for _ in range(int(head[1:])):
        size = f.readline()
        if not size.startswith(b"$"):
            return None
        words.append(f.read(int(size[1:]) + 2)[:-2])
    return words


def bulk(b):
    return b"$%d\r\n%s\r\n" % (len(b), b)


def normal(name):
    if name == b"HGETALL":
        return b"*0\r\n"
    if name == b"PING":
        return b"+PONG\r\n"
    return b":1\r\n"


def misbehave(mode, conn, name):
    """Does the mode's bad thing; False when the connection is done with."""
    if mode == "flap":
        conn.close()
        return False
    if mode == "garbage":
        conn.sendall(b"!this is no reply\r\n")
    elif mode == "huge":
        conn.sendall(b"$%d\r\n" % HUGE)
        sent = 0
        try:
            while sent < HUGE:
                conn.sendall(b"x" * CHUNK)
                sent += CHUNK
        except OSError:
            return False
    elif mode == "half":
        conn.sendall(b"$10\r\nabc")
    elif mode == "unasked":
        threading.Timer(0.2, lambda: conn.sendall(b"+OK\r\n")).start()
    elif mode == "badmessage":
        conn.sendall(normal(name))
        with lock:
            for s in subscribers:
                s.sendall(b"*1\r\n$7\r\nmessage\r\n")
    return True


def serve(conn, mode):
    f = conn.makefile("rb")
    done = False  # misbehaved: takes commands, answers none
    misbehaved = False
    try:
        while True:
            command = read_command(f)
            if command is None:
                return
            name = command[0].upper()
            if done:
                continue
            if name == b"CONFIG":
                conn.sendall(b"*2\r\n" + bulk(b"notify-keyspace-events") + bulk(b"Khg"))
            elif name == b"PSUBSCRIBE":
                with lock:
                    subscribers.append(conn)
                conn.sendall(b"*3\r\n" + bulk(b"psubscribe") + bulk(command[1]) + b":1\r\n")
            elif name in (b"SELECT", b"AUTH"):
                conn.sendall(b"+OK\r\n")
            elif name == b"PING":
                conn.sendall(b"+PONG\r\n")
            elif mode == "unasked":
                conn.sendall(normal(name))
                if not misbehaved:
                    misbehaved = True
                    misbehave(mode, conn, name)
            else:
                done = True
                if not misbehave(mode, conn, name):
                    return
    except OSError:
        return
    finally:
        with lock:
            if conn in subscribers:
                subscribers.remove(conn)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path + ".new")
    server.listen(16)
    os.rename(path + ".new", path)  # there only once it listens
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, mode), daemon=True).start()


if __name__ == "__main__":
    main()
