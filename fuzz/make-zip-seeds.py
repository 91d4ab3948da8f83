#!/usr/bin/env python3
"""Writes the seed archives of the zip fuzz target into corpus/zip (run from anywhere)."""
import os
import stat
import zipfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "zip")


def entry(name, mode, method):
    info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
    info.compress_type = method
    info.create_system = 3  # Unix, so that the mode below is read
    info.external_attr = mode << 16
    return info


def archive(file_name, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(os.path.join(HERE, file_name), "w", method) as z:
        for name, mode, data in entries:
            z.writestr(entry(name, mode, method), data)


os.makedirs(HERE, exist_ok=True)
archive("package.zip", [
    ("res/", stat.S_IFDIR | 0o755, b""),
    ("res/en_US.dat", stat.S_IFREG | 0o644, b"resource data " * 8),
    ("bin/tool", stat.S_IFREG | 0o4755, b"#!/bin/sh\n"),
    ("lib/libreco.so", stat.S_IFLNK | 0o777, b"libreco.so.1"),
    ("lib/libreco.so.1", stat.S_IFREG | 0o666, b"ELF"),
])
archive("stored.zip", [("a.txt", stat.S_IFREG | 0o600, b"stored as it is")], zipfile.ZIP_STORED)
archive("hostile.zip", [
    ("harmless.txt", stat.S_IFREG | 0o644, b"x"),
    ("../evil", stat.S_IFREG | 0o644, b"y"),
])
archive("links.zip", [
    ("current", stat.S_IFLNK | 0o777, b"res"),
    ("res/x", stat.S_IFREG | 0o644, b"z"),
    ("up", stat.S_IFLNK | 0o777, b"../.."),
])
archive("zeros.zip", [("zeros.bin", stat.S_IFREG | 0o644, bytes(64 * 1024))])
