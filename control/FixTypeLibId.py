#!/usr/bin/env python3
"""Sets the library id of a widl-made type library to the one its IDL names.

widl 7.0 writes the last byte of the library's own GUID wrong in the type library (the header
and the interface ids are right); every other GUID comes out as written. The library id is found
by its first twelve bytes and written whole.
"""
import sys
import uuid

path, libid = sys.argv[1], uuid.UUID(sys.argv[2]).bytes_le
data = bytearray(open(path, "rb").read())
at = data.find(libid[:12])
if at < 0:
    sys.exit(f"{path}: library id {sys.argv[2]} not found")
data[at:at + 16] = libid
open(path, "wb").write(data)
