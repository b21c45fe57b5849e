#!/usr/bin/env python3
# Broken: a watchdog ends it with exit 0 after a second, whatever part of its answer the reader has
# taken by then; it waits for a pipe that is full, so a reader that comes at once gets it all.
import os, select, threading
threading.Timer(1, os._exit, [0]).start()
answer = b'Content-Type: text/html\r\n\r\n<!DOCTYPE html>\n' + b'<p>page</p>\n' * 9000
while answer:
    try:
        answer = answer[os.write(1, answer):]
    except BlockingIOError:
        select.select([], [1], [])
os._exit(0)
