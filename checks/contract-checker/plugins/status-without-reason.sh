#!/bin/sh
# Broken, where a should-rule asks: a Status line with its code and no reason phrase.
printf 'Status: 200\r\nContent-Type: text/html\r\n\r\n<p>page</p>\n'
