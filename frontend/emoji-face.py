#!/usr/bin/python3
"""Cuts a colour emoji font down to the given characters, as WOFF2.

Usage: emoji-face.py SOURCE OUTPUT HEX[,HEX...]

The variation selector U+FE0F (the emoji form of the character before it) is mapped to the font's
blank zero-width glyph (that of U+200D): WebKit draws a character with its selector from a face only
when the face maps both.
"""
import sys

from fontTools import subset

VS16 = 0xFE0F
ZWJ = 0x200D


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    source, output, listed = argv[1], argv[2], argv[3]
    unicodes = {int(u, 16) for u in listed.split(",") if u}
    options = subset.Options()
    options.flavor = "woff2"
    font = subset.load_font(source, options)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=sorted(unicodes | {ZWJ}))
    subsetter.subset(font)
    blank = font.getBestCmap().get(ZWJ)
    if blank is None:
        sys.stderr.write(f"{source} has no glyph for U+200D\n")
        return 1
    for table in font["cmap"].tables:
        if table.isUnicode() and table.format in (4, 12):
            table.cmap[VS16] = blank
    subset.save_font(font, output, options)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
