#!/usr/bin/env python3
"""Sets the library id of a widl-made type library to the one its IDL names.

widl 7.0 writes the last byte of the library's own GUID wrong in the type library (the header
and the interface ids are right); every other GUID comes out as written. The id is read from the
IDL's library attributes, found in the type library by its first twelve bytes and written whole.

Usage: FixTypeLibId.py file.idl file.tlb
"""
import re
import sys
import uuid

idl_path, tlb_path = sys.argv[1], sys.argv[2]
idl = open(idl_path, encoding="utf-8").read()
# The attribute block right before `library NAME` holds the library's uuid.
match = re.search(r"uuid\(([0-9A-Fa-f-]{36})\)[^\[\]]*\]\s*library\s+\w+", idl)
if not match:
    sys.exit(f"{idl_path}: no library with a uuid attribute")
libid = uuid.UUID(match.group(1)).bytes_le
data = bytearray(open(tlb_path, "rb").read())
at = data.find(libid[:12])
if at < 0:
    sys.exit(f"{tlb_path}: library id {match.group(1)} not found")
data[at:at + 16] = libid
open(tlb_path, "wb").write(data)
