#!/usr/bin/python3
"""Prints each binary's FileVersion, ProductVersion, ProductName, CompanyName
and LegalCopyright from its version resource, one line each: path, then the
five."""
import sys

import pefile

for path in sys.argv[1:]:
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    strings = {}
    for info in getattr(pe, "FileInfo", []) or []:
        for entry in info:
            if getattr(entry, "Key", b"") == b"StringFileInfo":
                for table in entry.StringTable:
                    strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    print("\t".join([path] + [strings.get(key, "-") for key in
                              ("FileVersion", "ProductVersion", "ProductName", "CompanyName",
                               "LegalCopyright")]))
