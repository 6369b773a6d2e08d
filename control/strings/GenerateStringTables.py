#!/usr/bin/env python3
"""Writes the resource script of the string tables from the source table Messages.txt.

Each table becomes one LANGUAGE block with one STRINGTABLE; the script is UTF-8 and says so, so every
text reaches the module as the UTF-16 it was written in.
"""
import re
import sys

LINE = re.compile(r'^(\d+) (\d+) "((?:[^"\\]|\\[rn"\\])*)"$')


def read_tables(path):
    tables = {}
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            match = LINE.match(line)
            if not match:
                sys.exit(f"{path}:{number}: expected: language id, message id, quoted text")
            language, message, text = int(match.group(1)), int(match.group(2)), match.group(3)
            if not 0 < language < 0x10000 or not 0 < message < 0x10000:
                sys.exit(f"{path}:{number}: id out of range")
            table = tables.setdefault(language, {})
            if message in table:
                sys.exit(f"{path}:{number}: message {message} given twice for language {language}")
            table[message] = text
    ids = None
    for language, table in tables.items():
        if ids is None:
            ids = set(table)
        elif set(table) != ids:
            sys.exit(f"{path}: language {language} does not hold the same message ids as the others")
    return tables


def main():
    table_path, script_path = sys.argv[1], sys.argv[2]
    out = ["// Generated from Messages.txt at build time: edit that file, not this one.",
           "#pragma code_page(65001)", ""]
    for language, table in read_tables(table_path).items():
        out.append(f"LANGUAGE {language & 0x3FF:#04x}, {language >> 10:#04x}")
        out.append("STRINGTABLE")
        out.append("BEGIN")
        for message, text in sorted(table.items()):
            # The resource compiler writes a quote inside a string as two quotes.
            out.append(f'  {message}, "{text.replace(chr(92) + chr(34), chr(34) * 2)}"')
        out.append("END")
        out.append("")
    with open(script_path, "w", encoding="utf-8", newline="\n") as script:
        script.write("\n".join(out))


if __name__ == "__main__":
    main()
