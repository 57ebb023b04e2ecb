#!/usr/bin/python3
# One SSH caller through paramiko, for what OpenSSH's client cannot be told
# from a script: his window changes size while he is logged on.  Prints one
# "key=value" line per finding for the test to check.
#   ssh_resize.py PORT USER PASSWORD
import re
import socket
import sys
import time

import paramiko

port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
seen = b""


def until(channel, text, seconds=10):
    global seen
    end = time.time() + seconds
    while text.encode() not in seen:
        if time.time() > end or channel.closed:
            raise SystemExit("waited for %r; came: %r" % (text, seen[-400:]))
        if channel.recv_ready():
            seen += channel.recv(65536)
        else:
            time.sleep(0.01)
    at = seen.index(text.encode()) + len(text)
    got, seen = seen[:at], seen[at:]
    return got.decode("utf-8", "replace")


def lines_before_more(text):
    return len(re.findall(r"line \d{3}", text))


transport = paramiko.Transport(socket.create_connection(("127.0.0.1", port)))
transport.start_client(timeout=10)
transport.auth_password(user, password)
channel = transport.open_session()
channel.get_pty(term="vt100", width=100, height=10)
channel.invoke_shell()
until(channel, "Your choice")
channel.send(b"termtest\r")
until(channel, "TermTest ready.")
channel.send(b"lines 40\r")
print("before=%d" % lines_before_more(until(channel, "-- More")))
channel.send(b"N")
until(channel, "end of lines")
channel.resize_pty(width=132, height=20)
channel.send(b"width\r")
until(channel, "screen ")
print("screen=%s" % until(channel, "\r\n").strip())
channel.send(b"lines 40\r")
print("after=%d" % lines_before_more(until(channel, "-- More")))
channel.close()
transport.close()
